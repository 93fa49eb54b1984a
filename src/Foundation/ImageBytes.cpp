/*
 * Tells image formats apart by their first bytes, without decoding them, and makes and checks job
 * ids.
 */
#include "ImageBytes.h"

#include <QUuid>

namespace tessary {

std::optional<QString> imageMIMEType(QByteArrayView data)
{
    const QByteArrayView head = data.first(qMin<qsizetype>(12, data.size()));
    if (head.startsWith(QByteArrayView("\x89PNG\r\n\x1a\n", 8)))
        return QStringLiteral("image/png");
    if (head.startsWith(QByteArrayView("\xff\xd8\xff", 3)))
        return QStringLiteral("image/jpeg");
    // RIFF also holds other formats, so the type at offset 8 decides; the four bytes between are
    // not compared.
    if (head.size() == 12 && head.first(4) == "RIFF" && head.sliced(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return std::nullopt;
}

bool isValidImageJobID(QStringView text)
{
    // Every allowed character is one UTF-8 byte, so characters and bytes count alike.
    if (text.size() < 8 || text.size() > 32)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

QString newImageJobID()
{
    // Id128 leaves out braces and hyphens, so the result passes isValidImageJobID().
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

} // namespace tessary
