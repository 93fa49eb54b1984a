#include "ProviderText.h"

#include <QTextBoundaryFinder>

namespace tessary::providertext {

qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            // Other BMP characters, and lone surrogates written as U+FFFD.
            bytes += 3;
        }
    }
    return bytes;
}

QString truncatedUTF8(const QString &text, qsizetype limit)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= limit)
        return text;
    const QByteArrayView head = QByteArrayView(utf8).first(qMax<qsizetype>(limit, 0));
    // The sequence the cut runs through, if any, becomes one replacement character (Qt's
    // decoder would give one per byte).
    qsizetype lead = head.size();
    while (lead > 0 && head.size() - lead < 4 && (quint8(head[lead - 1]) & 0xc0) == 0x80)
        --lead;
    if (lead > 0) {
        const quint8 first = quint8(head[lead - 1]);
        const qsizetype length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc0 ? 2 : 1;
        if (head.size() - (lead - 1) < length)
            return QString::fromUtf8(head.first(lead - 1)) + QChar(QChar::ReplacementCharacter);
    }
    return QString::fromUtf8(head);
}

QString prefixWithinUtf8Bytes(QStringView text, qsizetype maximumBytes)
{
    if (maximumBytes <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype start = 0;
    qsizetype bytes = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const qsizetype clusterBytes = utf8Length(text.sliced(start, end - start));
        if (bytes + clusterBytes > maximumBytes)
            break;
        bytes += clusterBytes;
        start = end;
    }
    return text.first(start).toString();
}

int compareCodePoints(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // Surrogates encode code points above U+FFFF: move them above U+E000 ... U+FFFF.
        if (x >= 0xD800 && y >= 0xD800) {
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        }
        return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace tessary::providertext
