#pragma once

#include "NDJSONLineBuffer.h"
#include "NativeStreamReader.h"
#include "OllamaChatResponse.h"
#include "StreamedTextJoiner.h"

#include <QByteArrayView>
#include <QString>

namespace tessary {

// The reading side of one Ollama chat reply, without the network: body chunks in, events out.
// Lines are framed under the chat stream's limits and decoded one by one; a line with "error"
// ends the reply with the provider's (redacted) text, a line with "done" true completes it,
// and a body that ends before that was cut off (a last line without its line feed is read).
// Failures are thrown; events handed to the sink before a failure stay delivered.
class OllamaChatStreamReader final : public NativeStreamReader {
public:
    // The most JSON text one tool call's arguments may hold.
    static constexpr qsizetype maximumArgumentsBytes = 262'144;

    // `apiKey` is scrubbed from error lines.
    explicit OllamaChatStreamReader(QString apiKey);

    // Handles one body chunk of any size, line by line; true once a line with "done" true
    // completed the reply (nothing after it is read, not even the rest of its chunk). Throws
    // CancelledError when `cancellation` is cancelled before a line, ProviderTransportError for a framing failure or oversized tool arguments,
    // json::JsonCodingError for a line that is not a reply line, and ProviderError
    // (providerMessage) for an error line.
    bool append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation) override;

    // The body ended cleanly: a last line left without its line feed is handled; a reply it
    // does not complete throws ProviderTransportError::malformedFrame.
    void endOfBody(const EventSink &sink) override;

    // The events of one decoded line; true when it completes the reply.
    bool handle(OllamaChatResponse line, const EventSink &sink);

    bool isDone() const { return m_done; }

private:
    // Decodes and handles one framed line; false once the reply is done.
    bool handleLine(QByteArrayView line, const EventSink &sink, const CancellationToken &cancellation);

    NDJSONLineBuffer m_lines;
    StreamedReplyText m_text;
    QString m_apiKey;
    // Calls of the whole reply so far: calls without an id of their own are named by their
    // place in the reply, so two lines' first calls never share one.
    qint64 m_toolCalls = 0;
    bool m_done = false;
};

} // namespace tessary
