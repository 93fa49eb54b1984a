#pragma once

#include <QCoro/QCoroTask>

#include "VideoLibrary.h"

namespace tessary {

// The clip's MP4: the bytes in memory, else its file in the library read on a pool thread.
// Throws FileSystemError when that file cannot be read.
QCoro::Task<QByteArray> loadClipBytes(VideoClip clip);

} // namespace tessary
