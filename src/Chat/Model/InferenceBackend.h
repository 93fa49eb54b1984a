#pragma once

#include "AsyncStream.h"
#include "ChatMessage.h"
#include "GenerationContext.h"
#include "InferenceEvent.h"
#include "LocalModel.h"
#include "ToolChoice.h"
#include "ToolDefinition.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace tessary {

// A chat backend: a message history and a model in, a stream of events out.
//
// What every stream guarantees: unbounded buffering; events in the order the reply is
// produced; fragments of a tool call followed by one toolCallCompleted for it; usage,
// grounding, metadata and turn state at any point; a successful reply ends with `completed`,
// a failed one with the error (ProviderError for cloud providers); the producer's work is
// cancelled when the consumer stops listening or the context is cancelled, and nothing is
// delivered after that.
//
// The context replaces task-scoped values: it carries the extended-thinking request and the
// cleanup registry in which the producer registers the work a stop must wait for.
class InferenceBackend {
public:
    virtual ~InferenceBackend() = default;

    // The models the backend offers.
    virtual QCoro::Task<QList<LocalModel>> listModels() = 0;

    // Returns at once; `model` is the backend's own model identifier.
    virtual AsyncStream<InferenceEvent> stream(QList<ChatMessage> messages, QString model,
                                               GenerationContext context) = 0;
};

class ToolSupportingInferenceBackend : public InferenceBackend {
public:
    // An absent choice leaves it to the provider's default; an empty list offers no tools.
    virtual AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model,
                                                        QList<ToolDefinition> tools,
                                                        std::optional<ToolChoice> toolChoice,
                                                        GenerationContext context) = 0;

    // Every chat backend streams plain replies as a tool stream with no tools.
    AsyncStream<InferenceEvent> stream(QList<ChatMessage> messages, QString model, GenerationContext context) final
    {
        return streamWithTools(std::move(messages), std::move(model), {}, std::nullopt, std::move(context));
    }
};

// streamWithTools when the backend supports tools; otherwise its plain stream, dropping the
// tools and the choice.
AsyncStream<InferenceEvent> streamPreferringTools(InferenceBackend &backend, QList<ChatMessage> messages, QString model,
                                                  QList<ToolDefinition> tools, std::optional<ToolChoice> toolChoice,
                                                  GenerationContext context);

} // namespace tessary
