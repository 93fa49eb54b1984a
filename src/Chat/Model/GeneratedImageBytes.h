#pragma once

#include <QCoro/QCoroTask>

#include "GeneratedImage.h"

namespace tessary {

// The bytes an image carries: those in memory, else its file read on a pool thread; none when
// it has only a URL. Throws FileSystemError when the file cannot be read.
QCoro::Task<std::optional<QByteArray>> loadCarriedBytes(GeneratedImage image);

} // namespace tessary
