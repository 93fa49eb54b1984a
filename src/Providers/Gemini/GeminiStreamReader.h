#pragma once

#include "GeminiStreamResponse.h"
#include "ServerSentEventStreamReader.h"
#include "StreamedTextJoiner.h"

#include <QString>

#include <cstdint>

namespace tessary {

// The read loop of one streamed Gemini reply: text and thought parts, function calls with
// their thought signatures, usage, in-stream errors, blocked prompts and finish reasons, in
// either payload family. The reply ends only at a normal finish reason or
// "interaction.completed".
class GeminiStreamReader final : public ServerSentEventStreamReader {
public:
    // `apiKey` is scrubbed from in-stream error messages.
    explicit GeminiStreamReader(QString apiKey = {});

private:
    // True once the reply is finished.
    bool handlePayload(QByteArrayView payload, const EventSink &sink) override;
    bool handleInteraction(const GeminiInteractionEvent &event, const EventSink &sink);
    bool handleResponse(const GeminiStreamResponse &response, const EventSink &sink);
    void complete(const EventSink &sink);
    void handleFunctionCall(const GeminiStreamResponse::Part &part, const EventSink &sink);

    QString m_apiKey;
    StreamedReplyText m_text;
    // Calls of the whole reply so far: names those the service sent without an id.
    std::int64_t m_toolCalls = 0;
};

} // namespace tessary
