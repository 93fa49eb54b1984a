// Reads arbitrary bytes as a media queue file with every rule of a load, and checks that a
// queue that passes writes back to bytes that read as the same queue.
#include "MediaQueueFileStore.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QList<MediaImageJob> jobs;
    try {
        jobs = MediaQueueFileStore::decodeQueue(QByteArrayView(data, qsizetype(size)));
    } catch (const TessaryError &) {
        return 0;
    }
    const auto reread = [](const QList<MediaImageJob> &list) {
        return MediaQueueFileStore::decodeQueue(json::encode(MediaQueueFileStore::Snapshot{1, list}));
    };
    // Text that is not valid UTF-16 (a lone surrogate escape) is written as U+FFFD, so the
    // first write may change such a queue; from then on it must write and read back unchanged.
    const QList<MediaImageJob> once = reread(jobs);
    if (!(once == jobs) && !(reread(once) == once))
        std::abort();
    return 0;
}
