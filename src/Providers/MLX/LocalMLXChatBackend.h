#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "InferenceBackend.h"
#include "OwnedMLXConfiguration.h"

#include <functional>

namespace tessary {

// The chat backend of Managed MLX: each reply is one job of an owned worker, the pilot model
// only, text only, without extended thinking. The reply is the worker's tokens then
// `completed`; a stop is confirmed once the worker has cleaned up and exited, and the
// stream's cleanup (in the generation's registry) reports a stop that is not confirmed yet.
class LocalMLXChatBackend final : public ToolSupportingInferenceBackend {
public:
    // Makes the worker configuration for each reply.
    using ConfigurationAction = std::function<QCoro::Task<OwnedMLXConfiguration>()>;

    explicit LocalMLXChatBackend(ConfigurationAction configuration, AsyncClock &clock = SystemClock::shared());

    QCoro::Task<QList<LocalModel>> listModels() override;
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

    // The refusal of every request the pilot cannot serve.
    static QString unsupportedRequestMessage();

private:
    ConfigurationAction m_configuration;
    AsyncClock &m_clock;
};

} // namespace tessary
