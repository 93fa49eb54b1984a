#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tessary {

// Writes `bytes` to `path` through a temporary file in the same folder that is renamed over it,
// so a failure (a full disk included) leaves the old file whole. Returns why it failed, or
// nothing when the whole file was written. The file keeps the permissions a new file gets.
std::optional<QString> replaceFile(const QString &path, QByteArrayView bytes);

} // namespace tessary
