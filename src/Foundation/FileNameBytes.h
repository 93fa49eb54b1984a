#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QUrl>

namespace tessary {

// File names on Linux are bytes, not text, and need not be UTF-8. The cleanup keeps paths as
// text so that they compare and join like any other, so a byte that is no part of a valid
// UTF-8 sequence becomes the lone surrogate U+DC80..U+DCFF of its value. Valid UTF-8 never
// decodes to one, so every name read from a folder leads back to the same entry.
QString decodedFileName(QByteArrayView bytes);
QByteArray encodedFileName(QStringView path);

// A name or path as the user reads it: each byte that is not UTF-8 shown as "\xNN".
QString displayedFileName(QStringView path);

// The file URL of a path, not marked as a folder, its bytes kept exactly: those that are not
// UTF-8 stay percent-encoded as they are.
QUrl fileURLOfPath(const QString &path);
// The path of a file URL, each byte as the URL holds it.
QString pathOfFileURL(const QUrl &url);

} // namespace tessary
