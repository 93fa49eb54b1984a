#include "FileNameBytes.h"

#include "isValidUtf8.h"

namespace tessary {

namespace {

constexpr char16_t escapedByteBase = 0xDC00;

bool isEscapedByte(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

bool hasEscapedBytes(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (isEscapedByte(unit))
            return true;
    }
    return false;
}

} // namespace

QString decodedFileName(QByteArrayView bytes)
{
    if (isValidUtf8(bytes))
        return QString::fromUtf8(bytes);
    QString text;
    text.reserve(bytes.size());
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    qsizetype start = 0; // of the valid run not yet appended
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        const qsizetype length = utf8SequenceLength(data + i, bytes.size() - i);
        if (length > 0) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(bytes.sliced(start, i - start));
        text += QChar(char16_t(escapedByteBase + data[i]));
        start = ++i;
    }
    text += QString::fromUtf8(bytes.sliced(start));
    return text;
}

QByteArray encodedFileName(QStringView path)
{
    if (!hasEscapedBytes(path))
        return path.toUtf8();
    QByteArray bytes;
    bytes.reserve(path.size() * 3);
    qsizetype start = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() && QChar::isLowSurrogate(path[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (!isEscapedByte(unit))
            continue;
        bytes += path.sliced(start, i - start).toUtf8();
        bytes += char(unit - escapedByteBase);
        start = i + 1;
    }
    bytes += path.sliced(start).toUtf8();
    return bytes;
}

QString displayedFileName(QStringView path)
{
    if (!hasEscapedBytes(path))
        return path.toString();
    QString shown;
    shown.reserve(path.size() + 16);
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        const bool pair =
            QChar::isHighSurrogate(unit) && i + 1 < path.size() && QChar::isLowSurrogate(path[i + 1].unicode());
        if (!pair && isEscapedByte(unit)) {
            shown += QStringLiteral("\\x") + QString::number(unit - escapedByteBase, 16).toUpper();
            continue;
        }
        shown += path[i];
        if (pair)
            shown += path[++i];
    }
    return shown;
}

QUrl fileURLOfPath(const QString &path)
{
    if (!hasEscapedBytes(path))
        return QUrl::fromLocalFile(path);
    QUrl url;
    url.setScheme(QStringLiteral("file"));
    url.setPath(QString::fromLatin1(encodedFileName(path).toPercentEncoding("/")), QUrl::TolerantMode);
    return url;
}

QString pathOfFileURL(const QUrl &url)
{
    const QString encoded = url.path(QUrl::FullyEncoded);
    // Only a byte that is no UTF-8 stays percent-encoded in the decoded form.
    if (!encoded.contains(u'%'))
        return url.toLocalFile();
    return decodedFileName(QByteArray::fromPercentEncoding(encoded.toLatin1()));
}

} // namespace tessary
