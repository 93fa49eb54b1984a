// Reads arbitrary bytes as Runware's reply about an image task of three images (the first byte
// chooses the answer to a submission or to a look-up, and the HTTP status it came with), and
// checks that what it accepts keeps the reply rules: nothing while running, else exactly three
// https images; a task that partly failed keeps one to two of them; and that the key never
// reaches an error's text.
#include "MediaRemoteTaskError.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"
#include "RunwareImageAdapter.h"
#include "RunwareTaskWire.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

const QString key = QStringLiteral("rw-fuzz-key");

void checkRedacted(const ProviderError &error)
{
    if (error.message().contains(key) || (error.providerText() && error.providerText()->description().contains(key)))
        std::abort();
}

void checkImages(const QList<GeneratedImage> &images)
{
    for (const GeneratedImage &image : images) {
        if (!image.url || image.url->scheme() != QStringLiteral("https") || image.data)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const QUuid task(QStringLiteral("7c1f3e2a-9b4d-4e8f-a6b1-0d2c3e4f5a6b"));
    static const int statuses[] = {200, 200, 400, 401, 402, 403, 404, 429, 500, 503};
    const auto kind = (data[0] & 1) ? RunwareImageAdapter::Reply::submission : RunwareImageAdapter::Reply::lookUp;
    const int status = statuses[(data[0] >> 1) % std::size(statuses)];
    const QByteArrayView bytes(data + 1, qsizetype(size - 1));
    std::optional<QList<GeneratedImage>> images;
    try {
        ProviderDataResponse response;
        response.body = bytes.toByteArray();
        response.response.statusCode = status;
        RunwareTaskWire::checkReplyStatus(response, task, key, kind);
        images = RunwareImageAdapter::parseTaskResponse(bytes, task, 3, key, kind);
    } catch (const ProviderError &error) {
        checkRedacted(error);
        return 0;
    } catch (const ProviderTransportError &error) {
        if (error.message().contains(key))
            std::abort();
        return 0;
    } catch (const MediaRemoteTaskError &error) {
        if (error.reason())
            checkRedacted(*error.reason());
        if (error.message().contains(key))
            std::abort();
        if (error.errorCase() == MediaRemoteTaskError::Case::partlyFailed) {
            const qsizetype kept = error.finishedImages().size();
            if (kept < 1 || kept + error.failedCount() != 3)
                std::abort();
            checkImages(error.finishedImages());
        }
        return 0;
    }
    if (!images)
        return 0;
    if (images->size() != 3)
        std::abort();
    checkImages(*images);
    return 0;
}
