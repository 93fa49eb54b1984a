#include "VideoClipBytes.h"

#include "StoredFileReading.h"

namespace tessary {

QCoro::Task<QByteArray> loadClipBytes(VideoClip clip)
{
    if (!clip.data.isEmpty() || !clip.dataFile)
        co_return std::move(clip.data);
    QByteArray bytes = co_await readStoredFileInBackground(std::move(*clip.dataFile));
    co_return bytes;
}

} // namespace tessary
