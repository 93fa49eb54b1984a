#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// Bytes that stay in a file of one of the app's stores until they are needed (a gallery
// image, a video clip): the file's path and the size the store found it at. Stores write such
// files once and never change them, so the value names the same bytes as long as it exists.
struct StoredFile {
    QString path;
    qint64 size = 0;

    // The whole file: a regular file, not reached through a symbolic link at its own name,
    // still of `size` bytes. It blocks: off the interface thread. Throws FileSystemError with
    // the system's reason.
    QByteArray read() const;
    // At most the first `count` bytes, under the same rules but for the size.
    QByteArray readHead(qsizetype count) const;

    friend bool operator==(const StoredFile &, const StoredFile &) = default;
};

} // namespace tessary
