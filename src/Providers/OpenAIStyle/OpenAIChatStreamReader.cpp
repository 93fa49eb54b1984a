/*
 * Turns the body bytes of a streamed chat reply into inference events. append feeds the event
 * decoder, which can yield no payload, one or several for a chunk; a payload is either the
 * sentinel, which flushes what is pending and completes the reply, or JSON for handlePayload. The
 * decoder, the tool-call accumulator and the text joiner keep state between calls, so a reader
 * serves one reply and needs its chunks in order.
 */
#include "OpenAIChatStreamReader.h"

#include "ChatCompletionWire.h"
#include "JsonCodingError.h"
#include "OpenAIStreamResponse.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"

#include <limits>

namespace tessary {

bool isDoneSentinel(QByteArrayView payload)
{
    if (payload == QByteArrayView("[DONE]"))
        return true;
    // Only text that starts with "[" after ASCII blanks, or with a non-ASCII byte (which may
    // be Unicode white space), can trim to the sentinel; JSON payloads start with "{".
    qsizetype first = 0;
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    // For " [DONE]" the scan stops at index 1.
    while (first < payload.size() && (payload[first] == ' ' || (payload[first] >= '\t' && payload[first] <= '\r')))
        ++first;
    if (first == payload.size())
        return false;
    // Where char is signed, a byte such as 0xC2 would be negative and pass as less than 0x80; the
    // cast keeps non-ASCII leads on the slow path.
    const auto lead = static_cast<unsigned char>(payload[first]);
    if (lead != '[' && lead < 0x80)
        return false;
    return QString::fromUtf8(payload).trimmed() == u"[DONE]";
}

OpenAIChatStreamReader::OpenAIChatStreamReader(std::optional<QString> apiKey)
    : m_apiKey(std::move(apiKey))
{}

bool OpenAIChatStreamReader::append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation)
{
    if (m_done)
        return true;
    const QList<QByteArray> payloads = m_decoder.append(chunk);
    for (const QByteArray &payload : payloads) {
        cancellation.throwIfCancelled();
        if (isDoneSentinel(payload)) {
            // The order matters to the receiver: remaining text, then tool calls still open, and
            // the completed event last.
            finishText(sink);
            finishToolCalls(sink);
            sink(InferenceEvent::completed());
            m_done = true;
            return true;
        }
        handlePayload(payload, sink);
    }
    return false;
}

void OpenAIChatStreamReader::endOfBodyWithoutDone() const
{
    throw ProviderTransportError::malformedFrame();
}

void OpenAIChatStreamReader::finishText(const EventSink &sink)
{
    m_text.finish(sink);
}

void OpenAIChatStreamReader::finishToolCalls(const EventSink &sink)
{
    // This runs at a "tool_calls" finish reason and again at the sentinel; with nothing
    // accumulated, the call emits nothing.
    if (m_accumulator.isEmpty())
        return;
    const QList<ToolCall> calls = m_accumulator.finish();
    for (const ToolCall &call : calls)
        sink(InferenceEvent::toolCallCompleted(call));
}

void OpenAIChatStreamReader::handlePayload(const QByteArray &payload, const EventSink &sink)
{
    OpenAIStreamResponse response;
    try {
        response = OpenAIStreamResponse::decode(payload);
    } catch (const json::JsonCodingError &) {
        // A chunk that is not JSON of the expected shape is a malformed reply, not a
        // connection problem.
        throw ProviderTransportError::malformedFrame();
    }

    // Checked before the choices, so text or usage in the same payload as an error is not
    // delivered.
    if (response.error) {
        const QStringList secrets = m_apiKey && !m_apiKey->isEmpty() ? QStringList{*m_apiKey} : QStringList{};
        throw ProviderError::providerMessage(ProviderID::openAI,
                                             RedactedProviderMessage(response.error->message, secrets));
    }

    for (OpenAIStreamResponse::Choice &choice : response.choices) {
        auto &delta = choice.delta;
        if (delta.reasoningContent)
            m_text.thinking(std::move(*delta.reasoningContent), sink);
        if (delta.content)
            m_text.token(std::move(*delta.content), sink);
        if (delta.toolCalls) {
            for (auto &fragment : *delta.toolCalls) {
                ToolCallDelta toolDelta = takeToolCallDelta(fragment);
                // The accumulator must read the fragment first, because the next line moves it
                // into the event.
                m_accumulator.append(toolDelta.index, toolDelta.id, toolDelta.name, toolDelta.arguments);
                sink(InferenceEvent::toolCallDelta(std::move(toolDelta)));
            }
        }
        // Completes the calls as soon as the server says they are whole, without waiting for the
        // sentinel.
        if (choice.finishReason && *choice.finishReason == u"tool_calls")
            finishToolCalls(sink);
    }

    // Stands outside the loop over choices, so a chunk with usage and an empty choices list still
    // reports it. Missing counts become 0: with 12 prompt tokens and nothing else, the result is
    // ChatUsage(12, 0).
    if (response.usage) {
        const auto &usage = *response.usage;
        const std::int64_t prompt = usage.promptTokens.value_or(0);
        const std::int64_t completion = usage.completionTokens.value_or(0);
        sink(InferenceEvent::usage(usage.totalTokens ? ChatUsage(prompt, completion, *usage.totalTokens)
                                                     : ChatUsage(prompt, completion)));
    }
}

} // namespace tessary
