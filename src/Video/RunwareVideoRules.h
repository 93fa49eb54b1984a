#pragma once

#include "RunwareTaskWire.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <functional>

namespace tessary {

// The host Runware serves finished clips from, an https origin without a path; made once.
// Tests hand the adapter and the library origins of their own.
const QUrl &runwareVideoOrigin();

// The catalogue id of the video model; Runware knows it without the "runware:" part.
inline constexpr QLatin1StringView runwareVideoModelID("runware:bytedance:2@2");

// Whether a result address is a clip on the clip host: https, that host, its port, no user
// information, a path under "/video/" ending in ".mp4" (either case), no fragment.
bool isRunwareVideoURL(const QUrl &url, const QUrl &videoOrigin = runwareVideoOrigin());

// Whether bytes hold an MP4 file as far as its top-level boxes show: 24 bytes to 32 MiB, an
// "ftyp" box first, "moov" and "mdat" boxes among them, and boxes that end exactly at the end.
bool isValidMP4Data(QByteArrayView data);
// The same for a file of `size` bytes, its box headers read through `readAt` (the bytes from
// an offset, at most `count` of them), so a clip on disk is checked without reading it whole.
bool isValidMP4Layout(qint64 size, const std::function<QByteArray(qint64 offset, qsizetype count)> &readAt);

inline constexpr qint64 maximumVideoClipBytes = 33'554'432;

} // namespace tessary
