#include "ReplaceFile.h"

#include <QSaveFile>

namespace tessary {

std::optional<QString> replaceFile(const QString &path, QByteArrayView bytes)
{
    QSaveFile file(path);
    // Unbuffered, so every write is checked as it happens: a buffered write that the disk cut
    // short at the final flush was still renamed over the old file as if whole.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace tessary
