// Reads arbitrary bytes as a Runware reply about one task, and checks that what it accepts
// keeps the reply rules: a progress of 0 to 100, a clip address on the clip host, a cost that
// is finite and not negative. The same bytes go through the MP4 check.
#include "RunwareVideoAdapter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    static const QUuid task(QStringLiteral("7c1f3e2a-9b4d-4e8f-a6b1-0d2c3e4f5a6b"));
    static const QUrl origin(QStringLiteral("https://clips.test.invalid"));
    (void)isValidMP4Data(bytes);
    VideoTaskResult result;
    try {
        result = RunwareVideoAdapter::parseTaskResponse(bytes, task, origin);
    } catch (const TessaryError &) {
        return 0;
    }
    if (result.state == VideoTaskResult::Case::processing) {
        if (result.progress && (*result.progress < 0 || *result.progress > 100))
            std::abort();
    } else if (!isRunwareVideoURL(result.url, origin)
               || (result.cost && (!std::isfinite(*result.cost) || *result.cost < 0))) {
        std::abort();
    }
    return 0;
}
