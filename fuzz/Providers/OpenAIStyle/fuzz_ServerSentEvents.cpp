// Feeds arbitrary bytes to the event-stream decoder twice: whole, and cut into chunks whose
// sizes come from the input. Where both succeed they must agree; every payload must be UTF-8
// and the decoder must stay within its limits.
#include "ProviderTransportError.h"
#include "ServerSentEventDecoder.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

struct Run {
    QList<QByteArray> payloads;
    bool failed = false;
    QByteArray buffer;
    QList<QByteArray> pending;
};

void checkLimits(const ServerSentEventDecoder &decoder)
{
    // A carriage return held at the end may be the first half of the line's end, not part of it.
    const QByteArray &held = decoder.buffer();
    const qsizetype line = held.size() - (held.endsWith('\r') ? 1 : 0);
    if (line > decoder.maximumLineBytes() || decoder.pendingEventBytes() > decoder.maximumEventBytes())
        std::abort();
}

Run decode(QByteArrayView body, const QList<qsizetype> &cuts, qint64 lineLimit, qint64 eventLimit)
{
    Run run;
    ServerSentEventDecoder decoder(lineLimit, eventLimit);
    qsizetype at = 0;
    try {
        for (qsizetype cut : cuts) {
            run.payloads += decoder.append(body.sliced(at, cut - at));
            checkLimits(decoder);
            at = cut;
        }
        run.payloads += decoder.append(body.sliced(at));
        checkLimits(decoder);
    } catch (const ProviderTransportError &) {
        run.failed = true;
        return run;
    }
    for (const QByteArray &payload : run.payloads) {
        if (!payload.isValidUtf8())
            std::abort();
    }
    run.buffer = decoder.buffer();
    run.pending = decoder.pendingDataLines();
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
        at += 1 + qsizetype((state >> 16) % 17);
        if (at >= body.size())
            break;
        cuts.append(at);
    }

    // Small limits so the fuzzer reaches them; large ones where chunking cannot matter.
    for (const auto &[lineLimit, eventLimit] :
         {std::pair<qint64, qint64>{48, 160}, std::pair<qint64, qint64>{1 << 20, 1 << 22}}) {
        const Run whole = decode(body, {}, lineLimit, eventLimit);
        const Run chunked = decode(body, cuts, lineLimit, eventLimit);
        if (!whole.failed && !chunked.failed
            && (whole.payloads != chunked.payloads || whole.buffer != chunked.buffer
                || whole.pending != chunked.pending))
            std::abort();
        // Without a limit in reach, chunking cannot change the outcome.
        if (lineLimit > body.size() && whole.failed != chunked.failed)
            std::abort();
    }
    return 0;
}
