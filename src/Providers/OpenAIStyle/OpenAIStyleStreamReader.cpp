/*
 * Turns the body bytes of one streamed chat reply into inference events. Bytes pass through the
 * event decoder in append, each payload is decoded and emitted by handlePayload, and complete
 * closes the stream. Partial events, tool-call fragments, text and the finish marks of choices
 * carry over between chunks, so a reader serves a single stream and needs its chunks in order. The
 * caller feeds append until it returns true, or calls endOfBody if the body ends first.
 */
#include "OpenAIStyleStreamReader.h"

#include "ChatCompletionWire.h"
#include "JsonCodingError.h"
#include "OpenAIChatStreamReader.h"
#include "OpenAIStyleChatEngine.h"
#include "ProviderChatChunk.h"
#include "ProviderTransportError.h"

#include <algorithm>

namespace tessary {

namespace {

// Counts below 1 are reported as 0.
std::int64_t positiveOrZero(std::int64_t value)
{
    return value < 1 ? 0 : value;
}

} // namespace

OpenAIStyleStreamReader::OpenAIStyleStreamReader(Options options)
    : m_options(std::move(options))
{}

bool OpenAIStyleStreamReader::append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation)
{
    // Bytes that arrive after completion are dropped, so completed cannot be sent twice.
    if (m_done)
        return true;
    const QList<QByteArray> payloads = m_decoder.append(chunk);
    for (const QByteArray &payload : payloads) {
        cancellation.throwIfCancelled();
        if (isDoneSentinel(payload)) {
            // Fragments still waiting here belong to a call that no "tool_calls" finish reason
            // closed, so the reply counts as cut off.
            if (!m_accumulator.isEmpty())
                throw ProviderTransportError::malformedFrame();
            complete(sink);
            return true;
        }
        handlePayload(payload, sink);
    }
    return false;
}

void OpenAIStyleStreamReader::endOfBody(const EventSink &sink)
{
    if (m_done)
        return;
    if (m_decoder.hasUnfinishedInput())
        throw ProviderTransportError::malformedFrame();
    // The emptiness test is needed because all_of is true for an empty range: a body without any
    // choice must not pass as finished.
    const bool everyChoiceEnded =
        !m_terminalMarks.isEmpty()
        && std::all_of(m_terminalMarks.cbegin(), m_terminalMarks.cend(), [](bool terminal) { return terminal; });
    // Without "[DONE]", a choice that had no index rules out completion, since its key is only a
    // position and may mix up choices.
    if (m_options.completesOnTerminalFinishReasonAtEOF && !m_sawChoiceWithoutIndex && everyChoiceEnded
        && m_accumulator.isEmpty()) {
        complete(sink);
        return;
    }
    throw ProviderTransportError::malformedFrame();
}

void OpenAIStyleStreamReader::complete(const EventSink &sink)
{
    // The text joiner is flushed first so that its events come before completed.
    m_text.finish(sink);
    sink(InferenceEvent::completed());
    m_done = true;
}

void OpenAIStyleStreamReader::handlePayload(const QByteArray &payload, const EventSink &sink)
{
    ProviderChatChunk chunk;
    try {
        chunk = ProviderChatChunk::decode(payload, m_options.readDeltaContent);
    } catch (const json::JsonCodingError &) {
        throw ProviderTransportError::malformedFrame();
    }

    // Tested before the choices, so a chunk that carries both an error and text delivers none of
    // that text.
    if (chunk.error)
        throw OpenAIStyleChatEngine::mapWireError(chunk.error->message, chunk.error->code, m_options.credential,
                                                  m_options.provider);

    if (chunk.choices) {
        for (qsizetype position = 0; position < chunk.choices->size(); ++position) {
            auto &choice = (*chunk.choices)[position];
            if (!choice.index)
                m_sawChoiceWithoutIndex = true;
            // A choice without an index is keyed by its place in the chunk: the second one gets
            // key 1.
            const std::int64_t key = choice.index.value_or(position);

            auto &delta = choice.delta;
            if (delta.content)
                m_text.token(std::move(*delta.content), sink);
            if (delta.toolCalls) {
                for (auto &fragment : *delta.toolCalls) {
                    ToolCallDelta toolDelta = takeToolCallDelta(fragment);
                    m_accumulator.append(toolDelta.index, toolDelta.id, toolDelta.name, toolDelta.arguments);
                    sink(InferenceEvent::toolCallDelta(std::move(toolDelta)));
                }
            }

            if (!choice.finishReason) {
                // The latest chunk decides: a choice that said "stop" and then sends a chunk
                // without a reason counts as open again.
                m_terminalMarks[key] = false;
                continue;
            }
            const QString &reason = *choice.finishReason;
            if (reason == u"tool_calls") {
                // The accumulator is shared by all choices, so this completes the calls gathered
                // so far, whichever choice they came from.
                const QList<ToolCall> calls = m_accumulator.finish();
                for (const ToolCall &call : calls)
                    sink(InferenceEvent::toolCallCompleted(call));
                // Not terminal: a body that ends right after "tool_calls", without "[DONE]", is
                // malformed.
                m_terminalMarks[key] = false;
            } else if (reason == u"stop" || reason == u"length" || reason == u"model_length") {
                m_terminalMarks[key] = true;
            } else {
                throw ProviderTransportError::malformedFrame();
            }
        }
    }

    if (chunk.usage) {
        const auto &usage = *chunk.usage;
        const std::int64_t prompt = positiveOrZero(usage.promptTokens.value_or(0));
        const std::int64_t completion = positiveOrZero(usage.completionTokens.value_or(0));
        // A reported total wins over the sum, even a negative one, which becomes 0. With 10 prompt
        // and 5 completion tokens and no total, the result is 15.
        const std::int64_t total = usage.totalTokens ? positiveOrZero(*usage.totalTokens)
                                                     : positiveOrZero(saturatingTokenSum(prompt, completion));
        sink(InferenceEvent::usage(ChatUsage(prompt, completion, total)));
    }

    if (m_options.includeGrounding) {
        if (auto grounding = OpenAIStyleChatEngine::groundingMetadata(chunk))
            sink(InferenceEvent::grounding(std::move(*grounding)));
    }
}

} // namespace tessary
