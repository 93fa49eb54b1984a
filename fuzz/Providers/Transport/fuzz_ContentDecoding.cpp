// Feeds arbitrary bytes to the reply-body decoder as gzip, whole and cut into chunks whose
// sizes come from the input, under a limit. It must never crash or pass the limit, and both
// runs must fail alike or give the same bytes and agree on whether the body ended.
#include "HTTPContentDecoder.h"
#include "ProviderTransportError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

constexpr qint64 limit = 1 << 20;

struct Run {
    QByteArray decoded;
    bool failed = false;
    bool complete = false;
};

Run decode(QByteArrayView body, qsizetype chunkBytes)
{
    Run run;
    auto decoder = HTTPContentDecoder::forContentEncoding("gzip");
    try {
        for (qsizetype at = 0; at < body.size(); at += chunkBytes) {
            run.decoded +=
                decoder->decode(body.sliced(at, qMin(chunkBytes, body.size() - at)), limit - run.decoded.size());
            if (run.decoded.size() > limit)
                std::abort();
        }
    } catch (const ProviderTransportError &) {
        run.failed = true;
        return run;
    }
    run.complete = decoder->isComplete();
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype chunkBytes = 1 + data[0] % 64;
    const QByteArrayView body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const Run whole = decode(body, qMax<qsizetype>(body.size(), 1));
    const Run chunked = decode(body, chunkBytes);
    // Inflating does not depend on where the input is cut.
    if (whole.failed != chunked.failed)
        std::abort();
    if (!whole.failed && (whole.decoded != chunked.decoded || whole.complete != chunked.complete))
        std::abort();
    return 0;
}
