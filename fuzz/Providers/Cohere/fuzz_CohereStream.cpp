// Feeds arbitrary bytes to the Cohere stream reader (event framing, event decoding with its
// object-or-array members, the event table, tool-call merging, citations, usage and the
// wire-error table) twice: whole, and cut into chunks whose sizes come from the input. A
// reply read whole must read the same in chunks; a reply completes at most once and only as
// its last event; grounding never holds more than 32 links; nothing but the reader's own
// errors may escape, and the key never reaches a message.
#include "CohereStreamReader.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

struct Run {
    QList<InferenceEvent> events;
    int failure = 0; // 0: none, 1: transport, 2: provider
    bool done = false;
};

Run readAll(QByteArrayView body, const QList<qsizetype> &cuts)
{
    Run run;
    CohereStreamReader reader(QStringLiteral("co-fuzz-key"));
    const NativeStreamReader::EventSink sink = [&run](InferenceEvent &&event) {
        if (!run.events.isEmpty() && run.events.last().kind() == InferenceEvent::Kind::completed)
            std::abort();
        if (event.kind() == InferenceEvent::Kind::grounding
            && event.groundingPayload().citations().size() > GroundingMetadata::maximumEntries)
            std::abort();
        run.events.append(std::move(event));
    };
    qsizetype at = 0;
    try {
        for (qsizetype cut : cuts) {
            if (reader.append(body.sliced(at, cut - at), sink, {})) {
                run.done = true;
                break;
            }
            at = cut;
        }
        if (!run.done)
            run.done = reader.append(body.sliced(at), sink, {});
        if (!run.done)
            reader.endOfBody(sink);
    } catch (const ProviderTransportError &) {
        run.failure = 1;
    } catch (const ProviderError &error) {
        if (error.provider() != ProviderID::cohere || error.message().contains(QStringLiteral("co-fuzz-key")))
            std::abort();
        run.failure = 2;
    }
    const bool completed = !run.events.isEmpty() && run.events.last().kind() == InferenceEvent::Kind::completed;
    if (completed != run.done)
        std::abort();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the chunk sizes; the rest is the body.
    const unsigned seed = data[0];
    const QByteArrayView body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QList<qsizetype> cuts;
    unsigned state = seed * 2654435761u + 1;
    for (qsizetype at = 0;;) {
        state = state * 1103515245u + 12345u;
        at += 1 + qsizetype((state >> 16) % 23);
        if (at >= body.size())
            break;
        cuts.append(at);
    }

    const Run whole = readAll(body, {});
    const Run chunked = readAll(body, cuts);
    // A body read whole gives the same reply in chunks. Framing checks a whole chunk before
    // any of its events is read, so only chunks can reach the end event ahead of a fault
    // that lies after it.
    if (whole.failure == 0 && (whole.events != chunked.events || chunked.failure != 0 || whole.done != chunked.done))
        std::abort();
    if (whole.failure != 0 && chunked.failure == 0 && !chunked.done)
        std::abort();
    return 0;
}
