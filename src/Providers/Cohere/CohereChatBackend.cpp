/*
 * Serves both chat calls through the one CohereAdapter held here: listing awaits the adapter's
 * descriptors and rewraps them, while streaming moves its arguments on and returns the adapter's
 * stream as it is.
 */
#include "CohereChatBackend.h"

namespace tessary {

QCoro::Task<QList<LocalModel>> CohereChatBackend::listModels()
{
    // A copy: the work below must not depend on this backend staying alive.
    const CohereAdapter adapter = m_adapter;
    const QList<ModelDescriptor> descriptors = co_await adapter.fetchModelNames({});
    QList<LocalModel> models;
    // Keeps the adapter's order. A failure in the await above leaves as its exception, so a caller
    // gets no partial list.
    for (const ModelDescriptor &descriptor : descriptors)
        models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    co_return models;
}

AsyncStream<InferenceEvent> CohereChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                               QList<ToolDefinition> tools,
                                                               std::optional<ToolChoice> toolChoice,
                                                               GenerationContext context)
{
    return m_adapter.makeStream(std::move(messages), std::move(model), std::move(tools), std::move(toolChoice),
                                std::move(context));
}

} // namespace tessary
