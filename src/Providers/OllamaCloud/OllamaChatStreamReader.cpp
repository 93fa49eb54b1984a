/*
 * Turns the chunks of one reply body into inference events. append and endOfBody feed the line
 * buffer, which calls handleLine for each framed line; that decodes it and passes it to handle,
 * which sends the events. m_done stops the framing as soon as a line completes the reply, and
 * m_toolCalls counts across lines, so an instance serves a single reply. endOfBody belongs after
 * the last append.
 */
#include "OllamaChatStreamReader.h"

#include "JsonCodingError.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"

#include <optional>

namespace tessary {

OllamaChatStreamReader::OllamaChatStreamReader(QString apiKey)
    : m_apiKey(std::move(apiKey))
{}

bool OllamaChatStreamReader::handleLine(QByteArrayView line, const EventSink &sink,
                                        const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    // Decoding checks the line as strictly as framing would, so it is read once; only a line
    // that fails is looked at again, since one that is no JSON object or array at all is a
    // malformed frame rather than a wrong reply line.
    std::optional<OllamaChatResponse> decoded;
    try {
        decoded = OllamaChatResponse::decode(line);
    } catch (const json::JsonCodingError &) {
        NDJSONLineBuffer::checkJSONLine(line);
        throw;
    }
    // The sense is inverted: the line buffer wants false to stop, while handle returns true on
    // completion.
    return !handle(std::move(*decoded), sink);
}

bool OllamaChatStreamReader::append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation)
{
    const NDJSONLineBuffer::LineHandler onLine = [&](QByteArrayView line) {
        return handleLine(line, sink, cancellation);
    };
    // A chunk of two slices and ten bytes is read in three steps, the last of ten bytes. m_done is
    // tested between slices, so nothing past the slice with the completing line is framed.
    for (qsizetype offset = 0; offset < chunk.size() && !m_done; offset += NDJSONLineBuffer::sliceBytes)
        m_lines.readUnchecked(chunk.sliced(offset, qMin(NDJSONLineBuffer::sliceBytes, chunk.size() - offset)), onLine);
    return m_done;
}

void OllamaChatStreamReader::endOfBody(const EventSink &sink)
{
    if (m_done)
        return;
    // No cancellation token reaches this method, so the last line is handled with a default one.
    m_lines.finishUnchecked([&](QByteArrayView line) { return handleLine(line, sink, {}); });
    if (!m_done)
        throw ProviderTransportError::malformedFrame();
}

bool OllamaChatStreamReader::handle(OllamaChatResponse line, const EventSink &sink)
{
    // Tested before the message, so a line carrying both sends none of its text or tool calls.
    if (line.error) {
        const QStringList secrets = m_apiKey.isEmpty() ? QStringList() : QStringList{m_apiKey};
        throw ProviderError::providerMessage(ProviderID::ollamaCloud, RedactedProviderMessage(*line.error, secrets));
    }

    if (line.message) {
        OllamaChatResponse::Message &message = *line.message;
        if (message.thinking && !message.thinking->isEmpty())
            m_text.thinking(std::move(*message.thinking), sink);
        if (message.content && !message.content->isEmpty())
            m_text.token(std::move(*message.content), sink);
        if (message.toolCalls) {
            for (OllamaChatResponse::Message::WireToolCall &call : *message.toolCalls) {
                // Counts the bytes of the compacted JSON; exactly the maximum still passes. Calls
                // before this one have already gone to the sink.
                if (call.function.arguments.size() > maximumArgumentsBytes)
                    throw ProviderTransportError::responseTooLarge();
                // Calls with their own id advance the counter too: after two calls on one line, a
                // later call without an id is index 2 and becomes "tool-call-2".
                const qint64 index = m_toolCalls++;
                const QString arguments = QString::fromUtf8(call.function.arguments);
                // A call arrives whole, so one delta carries all its arguments and completion
                // follows at once. The delta needs the name before it is moved out below.
                sink(InferenceEvent::toolCallDelta(ToolCallDelta{index, call.id, call.function.name, arguments}));
                ToolCall completed;
                completed.id = call.id ? *call.id : QStringLiteral("tool-call-%1").arg(index);
                completed.name = std::move(call.function.name);
                completed.arguments = arguments;
                sink(InferenceEvent::toolCallCompleted(std::move(completed)));
            }
        }
    }

    if (line.done.value_or(false)) {
        m_text.finish(sink);
        // A single missing count is taken as 0, so a line with only eval_count 42 gives
        // ChatUsage(0, 42). With neither count no usage event is sent.
        if (line.promptEvalCount || line.evalCount)
            sink(InferenceEvent::usage(ChatUsage(line.promptEvalCount.value_or(0), line.evalCount.value_or(0))));
        sink(InferenceEvent::completed());
        m_done = true;
    }
    return m_done;
}

} // namespace tessary
