#include "ReplaceFile.h"

#include "FileSystemError.h"
#include "PrivateFiles.h"

#include <QSaveFile>

namespace tessary {

std::optional<QString> replaceFile(const QString &path, QByteArrayView bytes)
{
    QSaveFile file(path);
    // Unbuffered, so every write is checked as it happens: a buffered write that the disk cut
    // short at the final flush was still renamed over the old file as if whole. Written by the
    // descriptor: Qt reports a write the disk cut short as done, without the system's reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    try {
        PrivateFiles::writeAll(file.handle(), bytes, path);
    } catch (const FileSystemError &error) {
        file.cancelWriting();
        return error.reason();
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace tessary
