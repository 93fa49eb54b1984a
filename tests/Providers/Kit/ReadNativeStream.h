#pragma once

#include "Cancellation.h"
#include "GroundingMetadata.h"
#include "InferenceEvent.h"
#include "NativeStreamReader.h"
#include "ProviderError.h"
#include "ProviderStreams.h"
#include "ProviderTransportError.h"

#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessary::test {

// How a stream reader read one body: the events it gave (described), the groundings among
// them, and how it ended.
struct ReadOutcome {
    QStringList events;
    QList<GroundingMetadata> groundings;
    std::optional<ProviderTransportError::Case> transportError;
    std::optional<ProviderError> providerError;
    bool done = false;

    friend bool operator==(const ReadOutcome &, const ReadOutcome &) = default;
};

using EventDescriber = std::function<QString(const InferenceEvent &)>;

// Feeds a stream reader the chunks as the transport would, then the end of the body unless
// the reader said it was done, and records how the read ended. `endOfBody` ends the body for
// readers that name it otherwise.
template <typename Reader>
ReadOutcome readStream(
    Reader &reader, const QList<QByteArrayView> &chunks,
    const EventDescriber &describeEvent = [](const InferenceEvent &e) { return describe(e); },
    const std::function<void(Reader &, const NativeStreamReader::EventSink &)> &endOfBody = {})
{
    ReadOutcome outcome;
    const NativeStreamReader::EventSink sink = [&](InferenceEvent &&event) {
        outcome.events.append(describeEvent(event));
        if (event.kind() == InferenceEvent::Kind::grounding)
            outcome.groundings.append(event.groundingPayload());
    };
    try {
        for (QByteArrayView chunk : chunks) {
            if (reader.append(chunk, sink, {})) {
                outcome.done = true;
                break;
            }
        }
        if (!outcome.done) {
            if (endOfBody) {
                endOfBody(reader, sink);
            } else {
                if constexpr (requires { reader.endOfBody(sink); })
                    reader.endOfBody(sink);
            }
        }
    } catch (const ProviderTransportError &error) {
        outcome.transportError = error.errorCase();
    } catch (const ProviderError &error) {
        outcome.providerError = error;
    }
    return outcome;
}

using ChunkReader = std::function<ReadOutcome(const QList<QByteArrayView> &chunks)>;

// Where reading the body in two pieces (cut at every byte) or byte by byte gives another
// outcome than reading it whole: a description of the first such cut, or empty.
QString firstDifferentCut(const ChunkReader &read, const QByteArray &body);

// How a read that must fail with `failure` after `delivered` events went otherwise, or empty
// when it went so (and no `completed` came).
QString faultMismatch(const ReadOutcome &outcome, int delivered, ProviderTransportError::Case failure);

// The events a reader gives for one chunk when the reply is stopped at its first event: the
// stop must take effect before the next event, as CancelledError. Empty when it did not throw.
template <typename Reader>
std::optional<QStringList> eventsUntilStopped(Reader &reader, QByteArrayView chunk)
{
    CancellationSource stop;
    QStringList events;
    const NativeStreamReader::EventSink sink = [&](InferenceEvent &&event) {
        events.append(describe(event));
        stop.cancel();
    };
    try {
        reader.append(chunk, sink, stop.token());
    } catch (const CancelledError &) {
        return events;
    }
    return std::nullopt;
}

} // namespace tessary::test
