/*
 * Runs an OpenAI chat reply as a stream of events. streamWithTools makes the stream and starts
 * runReply through startReplyTask; runReply resolves the key, posts the body built by chatRequest
 * and feeds the reply's chunks to an OpenAIChatStreamReader, whose sink yields into the
 * continuation. The stream is closed in one place, after the try block, as failed or as finished.
 * listModels takes a separate path through the adapter's discovery and keeps the models that can
 * chat.
 */
#include "OpenAIChatBackend.h"

#include "OpenAIChatStreamReader.h"
#include "OpenAIStyleChatEngine.h"
#include "ProviderError.h"
#include "openAIRequestMessages.h"
#include "startReplyTask.h"

namespace tessary {

namespace {

using Continuation = AsyncStream<InferenceEvent>::Continuation;

// The arguments are taken by value because a coroutine keeps its parameters in its own frame;
// references could dangle after the first suspension.
QCoro::Task<> runReply(std::shared_ptr<const OpenAIAdapter::Configuration> config, Continuation continuation,
                       QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                       std::optional<ToolChoice> toolChoice, GenerationContext context, CancellationToken token)
{
    // Holds the failure until the try block is left, so the reader, the sink and the chunk stream
    // are already destroyed when the reply stream is ended.
    std::exception_ptr failure;
    try {
        const std::optional<QString> key = co_await resolveProviderCredential(config->credential);
        if (!key)
            throw ProviderError::authentication(ProviderID::openAI);
        // Resolving the key can suspend; a cancel that arrived meanwhile stops the reply before
        // anything is sent.
        token.throwIfCancelled();

        ProviderRequest request;
        request.method = QByteArrayLiteral("POST");
        request.request.setUrl(
            OpenAIStyleChatEngine::appendingPath(config->origin, QStringLiteral("v1/chat/completions")));
        request.request.setTransferTimeout(int(config->requestTimeout.count()));
        request.request.setRawHeader("Authorization", "Bearer " + key->toUtf8());
        request.request.setRawHeader("Content-Type", "application/json");
        request.body = json::encode(
            OpenAIChatBackend::chatRequest(messages, model, tools, toolChoice, context.extendedThinkingRequested));

        const StreamPolicy policy{ProviderID::openAI, config->origin, config->maximumStreamBytes, false};
        // The copy gets the task's own token in place of the caller's, so cancelling the reply
        // task also reaches the transport.
        GenerationContext transportContext = context;
        transportContext.cancellation = token;
        AsyncStream<QByteArray> chunks = config->transport->stream(std::move(request), policy, transportContext);

        OpenAIChatStreamReader reader(key);
        const OpenAIChatStreamReader::EventSink sink = [&continuation](InferenceEvent &&event) {
            continuation.yield(std::move(event));
        };
        bool done = false;
        // The loop ends when the reader has seen the sentinel (done is true) or when the body has
        // no more chunks. Only the second case, with done still false, counts as a cut-off reply.
        while (!done) {
            std::optional<QByteArray> chunk = co_await chunks.next(token);
            if (!chunk)
                break;
            token.throwIfCancelled();
            done = reader.append(*chunk, sink, token);
        }
        // Must come before the check for a missing sentinel: a cancelled reply whose body simply
        // stops would otherwise be reported as malformed.
        token.throwIfCancelled();
        if (!done)
            reader.endOfBodyWithoutDone();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure)
        endReplyStream(continuation, failure, ProviderID::openAI);
    else
        continuation.finish();
}

} // namespace

OpenAIChatRequest OpenAIChatBackend::chatRequest(const QList<ChatMessage> &messages, const QString &model,
                                                 const QList<ToolDefinition> &tools,
                                                 const std::optional<ToolChoice> &toolChoice,
                                                 bool extendedThinkingRequested)
{
    OpenAIChatRequest request;
    request.model = model;
    request.messages = openAIRequestMessages(messages);
    request.stream = true;
    if (!tools.isEmpty()) {
        request.tools = tools;
        // Servers reject a tool choice without tools; without tools, none is the default.
        request.toolChoice = toolChoice;
    }
    // When not requested, the effort stays unset and the field is left out of the body.
    if (extendedThinkingRequested)
        request.reasoningEffort = QStringLiteral("high");
    return request;
}

QCoro::Task<QList<LocalModel>> OpenAIChatBackend::listModels()
{
    const QList<ModelDescriptor> descriptors = co_await m_adapter.discoverModels({});
    QList<LocalModel> models;
    for (const ModelDescriptor &descriptor : descriptors) {
        if (descriptor.capabilities.contains(ModelCapability::chat))
            models.append(LocalModel{descriptor.id.modelIdentifier(), std::nullopt});
    }
    co_return models;
}

AsyncStream<InferenceEvent> OpenAIChatBackend::streamWithTools(QList<ChatMessage> messages, QString model,
                                                               QList<ToolDefinition> tools,
                                                               std::optional<ToolChoice> toolChoice,
                                                               GenerationContext context)
{
    auto made = AsyncStream<InferenceEvent>::make();
    const AsyncStream<InferenceEvent>::Continuation continuation = made.second;
    // The lambda owns all that the reply needs, with the configuration held by shared pointer, so
    // the backend may go away while the reply runs. runReply then takes copies and does not refer
    // back to the captures.
    startReplyTask(continuation, context,
                   [config = m_adapter.sharedConfiguration(), continuation, messages = std::move(messages),
                    model = std::move(model), tools = std::move(tools), toolChoice = std::move(toolChoice),
                    context](CancellationToken token) {
                       return runReply(config, continuation, messages, model, tools, toolChoice, context, token);
                   });
    // A return statement does not move a pair's member implicitly, so the move is written out.
    return std::move(made.first);
}

} // namespace tessary
