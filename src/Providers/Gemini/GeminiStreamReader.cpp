/*
 * Turns classified stream payloads into inference events on the sink. handlePayload sends each
 * classified item to the handler of its family, and both handlers feed text and thoughts through
 * the shared m_text joiner. A true result means the completed event has been sent; failures leave
 * by exception. The tool call counter runs across payloads, so one reader serves one reply.
 */
#include "GeminiStreamReader.h"

#include "GeminiAdapter.h"
#include "ProviderTransportError.h"
#include "ToolCallProviderMetadata.h"

namespace tessary {

GeminiStreamReader::GeminiStreamReader(QString apiKey)
    : m_apiKey(std::move(apiKey))
{}

// The joiner is finished first, so that whatever it still emits reaches the sink before the
// completed event.
void GeminiStreamReader::complete(const EventSink &sink)
{
    m_text.finish(sink);
    sink(InferenceEvent::completed());
}

bool GeminiStreamReader::handlePayload(QByteArrayView payload, const EventSink &sink)
{
    // A payload may classify to several items, or to none for the "[DONE]" marker. The marker thus
    // returns false and does not complete the reply by itself.
    const QList<GeminiStreamPayload> classified = GeminiAdapter::classifyPayload(payload);
    for (const GeminiStreamPayload &one : classified) {
        const bool finished = std::holds_alternative<GeminiInteractionEvent>(one)
                                  ? handleInteraction(std::get<GeminiInteractionEvent>(one), sink)
                                  : handleResponse(std::get<GeminiStreamResponse>(one), sink);
        if (finished)
            return true;
    }
    return false;
}

bool GeminiStreamReader::handleInteraction(const GeminiInteractionEvent &event, const EventSink &sink)
{
    if (!event.eventType)
        return false;
    const QString &type = *event.eventType;
    if (type == u"interaction.completed") {
        complete(sink);
        return true;
    }
    if ((type != u"step.delta" && type != u"content.delta") || !event.delta)
        return false;
    const GeminiInteractionEvent::Delta &delta = *event.delta;
    // A present `text` wins even when it is empty: with text "" and contentText "hi" nothing is
    // sent.
    const std::optional<QString> &text = delta.text ? delta.text : delta.contentText;
    if (!text || text->isEmpty())
        return false;
    const bool thought = delta.type && (*delta.type == u"thought" || *delta.type == u"thought_summary");
    if (thought)
        m_text.thinking(*text, sink);
    else
        m_text.token(*text, sink);
    return false;
}

bool GeminiStreamReader::handleResponse(const GeminiStreamResponse &response, const EventSink &sink)
{
    // Errors and blocked prompts throw before any part is handled, so text in the same payload is
    // not delivered.
    if (response.error)
        throw GeminiAdapter::mapStatusError(*response.error, m_apiKey);
    if (response.promptFeedback && response.promptFeedback->blockReason)
        throw GeminiAdapter::blockedPrompt(*response.promptFeedback->blockReason, m_apiKey);

    bool finished = false;
    for (const GeminiStreamResponse::Candidate &candidate : response.candidates) {
        for (const GeminiStreamResponse::Part &part : candidate.parts) {
            if (part.text && !part.text->isEmpty()) {
                if (part.thought.value_or(false))
                    m_text.thinking(*part.text, sink);
                else
                    m_text.token(*part.text, sink);
            }
            if (part.functionCall)
                handleFunctionCall(part, sink);
        }
        if (candidate.finishReason) {
            // The result is not used, so only an exception from this call keeps the reply from
            // counting as finished.
            GeminiAdapter::finishReasonMessage(*candidate.finishReason);
            // Completion waits until the remaining candidates and the usage below have been sent,
            // which keeps the completed event last.
            finished = true;
        }
    }
    if (response.usageMetadata) {
        const GeminiStreamResponse::Usage &usage = *response.usageMetadata;
        // Missing counts become 0, while a total sent by the service is passed on as it is: 12
        // prompt tokens, no candidate count and a total of 20 give (12, 0, 20).
        const std::int64_t prompt = usage.promptTokenCount.value_or(0);
        const std::int64_t completion = usage.candidatesTokenCount.value_or(0);
        sink(InferenceEvent::usage(usage.totalTokenCount ? ChatUsage(prompt, completion, *usage.totalTokenCount)
                                                         : ChatUsage(prompt, completion)));
    }
    if (finished)
        complete(sink);
    return finished;
}

void GeminiStreamReader::handleFunctionCall(const GeminiStreamResponse::Part &part, const EventSink &sink)
{
    const GeminiStreamResponse::FunctionCall &call = *part.functionCall;
    const QString arguments = GeminiAdapter::functionArgumentsText(call.args);
    // The number is the call's position in the whole reply, counting calls that had their own id.
    // If the first call has an id and the second has none, the second becomes
    // "gemini-tool-call-1".
    const QString id = call.id ? *call.id : QStringLiteral("gemini-tool-call-%1").arg(m_toolCalls);
    sink(InferenceEvent::toolCallDelta(ToolCallDelta{m_toolCalls, id, call.name, arguments}));

    std::optional<ToolCallProviderMetadata> metadata;
    if (part.thoughtSignature) {
        // The limit is in UTF-8 bytes, which can exceed the QString length. An empty signature is
        // refused as well, with the same error. The delta has already been sent by then, but no
        // completed call follows.
        const qsizetype bytes = part.thoughtSignature->toUtf8().size();
        if (bytes < 1 || bytes > ToolCallProviderMetadata::maximumSignatureBytes)
            throw ProviderTransportError::responseTooLarge();
        metadata = ToolCallProviderMetadata{ProviderID::gemini, *part.thoughtSignature};
    }
    sink(InferenceEvent::toolCallCompleted(ToolCall{id, call.name, arguments, std::move(metadata)}));
    // Raised last, because the index and the fallback id of this call both use the old value.
    ++m_toolCalls;
}

} // namespace tessary
