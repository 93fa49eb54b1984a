#pragma once

#include "Cancellation.h"
#include "IndexedToolCallAccumulator.h"
#include "InferenceEvent.h"
#include "ServerSentEventDecoder.h"
#include "StreamedTextJoiner.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

// The read loop of one streamed OpenAI chat reply, without the network: body chunks in,
// events out. Reasoning text, text tokens, tool-call fragments and completed calls, usage,
// in-band errors, and the end at "[DONE]". Failures are thrown (ProviderTransportError or
// ProviderError); events handed to the sink before a failure stay delivered.
class OpenAIChatStreamReader {
public:
    using EventSink = std::function<void(InferenceEvent &&)>;

    // `apiKey` is scrubbed from in-band error messages.
    explicit OpenAIChatStreamReader(std::optional<QString> apiKey = std::nullopt);

    // Handles one body chunk; true once "[DONE]" ended the reply (what follows it is not
    // read). Throws CancelledError when `cancellation` is cancelled between two events.
    bool append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation = {});

    // The body ended without "[DONE]": always throws ProviderTransportError::malformedFrame.
    [[noreturn]] void endOfBodyWithoutDone() const;

    bool isDone() const { return m_done; }

private:
    void handlePayload(const QByteArray &payload, const EventSink &sink);
    void finishToolCalls(const EventSink &sink);
    void finishText(const EventSink &sink);

    ServerSentEventDecoder m_decoder;
    IndexedToolCallAccumulator m_accumulator;
    StreamedReplyText m_text;
    std::optional<QString> m_apiKey;
    bool m_done = false;
};

// The sentinel that ends an OpenAI-style reply, white space around it allowed (a server that
// writes "data:  [DONE]" sends " [DONE]"). Cheap for the JSON payloads that make up nearly all
// events.
bool isDoneSentinel(QByteArrayView payload);

} // namespace tessary
