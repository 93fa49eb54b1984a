#pragma once

#include "Cancellation.h"
#include "IndexedToolCallAccumulator.h"
#include "InferenceEvent.h"
#include "ProviderChatChunk.h"
#include "ProviderID.h"
#include "ServerSentEventDecoder.h"
#include "StreamedTextJoiner.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

// The reading side of one stream of the shared OpenAI-style engine, without the network:
// body chunks in, events out, with the engine's rules for finish reasons, in-band errors,
// usage, grounding and the end of the stream. Failures are thrown (ProviderTransportError or
// ProviderError); events handed to the sink before a failure stay delivered.
class OpenAIStyleStreamReader {
public:
    using EventSink = std::function<void(InferenceEvent &&)>;

    struct Options {
        ProviderID provider = ProviderID::openAICompatible;
        bool includeGrounding = false;
        bool completesOnTerminalFinishReasonAtEOF = false;
        // Scrubbed from in-band error messages.
        std::optional<QString> credential;
        // How a delta's "content" is read; a string or null when not set.
        DeltaContentReader readDeltaContent;
    };

    explicit OpenAIStyleStreamReader(Options options);

    // Handles one body chunk; true once "[DONE]" completed the stream (what follows it is not
    // read). Throws CancelledError when `cancellation` is cancelled between two events.
    bool append(QByteArrayView chunk, const EventSink &sink, const CancellationToken &cancellation = {});

    // The body ended: yields `completed` when the end-of-stream rule allows it, else throws
    // ProviderTransportError::malformedFrame (also for bytes or an event left unfinished).
    void endOfBody(const EventSink &sink);

    bool isDone() const { return m_done; }

private:
    void handlePayload(const QByteArray &payload, const EventSink &sink);
    void complete(const EventSink &sink);

    Options m_options;
    ServerSentEventDecoder m_decoder;
    IndexedToolCallAccumulator m_accumulator;
    StreamedReplyText m_text;
    // Per choice key: whether its latest chunk carried a terminal finish reason.
    QHash<std::int64_t, bool> m_terminalMarks;
    bool m_sawChoiceWithoutIndex = false;
    bool m_done = false;
};

} // namespace tessary
