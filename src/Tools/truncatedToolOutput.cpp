#include "truncatedToolOutput.h"

namespace tessary {

QString truncatedToolOutput(const QString &text, qsizetype limit)
{
    // Every UTF-16 unit is at least one UTF-8 byte and at most three.
    if (text.size() * 3 <= limit)
        return text;
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() <= limit)
        return text;

    static const QString marker = QString::fromUtf16(toolOutputTruncationMarker);
    static const qsizetype markerBytes = marker.toUtf8().size();
    qsizetype keep = std::max<qsizetype>(0, limit - markerBytes);
    // The bytes come from valid UTF-8, so only a character cut in two can make the prefix
    // invalid: step back over its continuation bytes and drop its lead byte as well.
    while (keep > 0 && (static_cast<unsigned char>(utf8[keep]) & 0xC0) == 0x80)
        --keep;
    return QString::fromUtf8(utf8.constData(), keep) + marker;
}

} // namespace tessary
