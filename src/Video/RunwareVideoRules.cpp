#include "RunwareVideoRules.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary {

const QUrl &runwareVideoOrigin()
{
    static const QUrl origin(u"https://vm.runware.ai"_s);
    return origin;
}

bool isRunwareVideoURL(const QUrl &url, const QUrl &videoOrigin)
{
    if (!url.isValid() || url.scheme().toLower() != u"https"_s)
        return false;
    if (url.host().toLower() != videoOrigin.host().toLower() || url.host().isEmpty())
        return false;
    // The origin's own port: 443 for the real host.
    if (url.port(443) != videoOrigin.port(443))
        return false;
    if (url.authority(QUrl::FullyEncoded).contains(u'@'))
        return false;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(u"/video/"_s) || !path.toLower().endsWith(u".mp4"_s))
        return false;
    return !url.hasFragment();
}

namespace {

quint64 bigEndian(QByteArrayView data, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(data[at + i]);
    return value;
}

} // namespace

bool isValidMP4Data(QByteArrayView data)
{
    return isValidMP4Layout(data.size(), [data](qint64 offset, qsizetype count) {
        return data.sliced(qsizetype(offset), std::min<qsizetype>(count, data.size() - qsizetype(offset)))
            .toByteArray();
    });
}

bool isValidMP4Layout(qint64 size, const std::function<QByteArray(qint64 offset, qsizetype count)> &readAt)
{
    if (size < 24 || size > maximumVideoClipBytes)
        return false;
    QSet<QString> types;
    qint64 offset = 0;
    while (offset < size) {
        const qint64 remaining = size - offset;
        if (remaining < 8)
            return false;
        const QByteArray head = readAt(offset, 16);
        if (head.size() < std::min<qint64>(remaining, 16))
            return false;
        quint64 boxSize = bigEndian(head, 0, 4);
        const QString type = QString::fromUtf8(head.sliced(4, 4));
        if (boxSize == 1) {
            if (remaining < 16)
                return false;
            boxSize = bigEndian(head, 8, 8);
            if (boxSize < 16)
                return false;
        } else if (boxSize == 0) {
            boxSize = quint64(remaining);
        } else if (boxSize < 8) {
            return false;
        }
        if (boxSize > quint64(remaining))
            return false;
        if (offset == 0 && type != u"ftyp"_s)
            return false;
        types.insert(type);
        offset += qint64(boxSize);
    }
    return types.contains(u"ftyp"_s) && types.contains(u"moov"_s) && types.contains(u"mdat"_s);
}

} // namespace tessary
