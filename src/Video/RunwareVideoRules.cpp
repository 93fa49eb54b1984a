#include "RunwareVideoRules.h"

#include <QSet>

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
    if (data.size() < 24 || data.size() > maximumVideoClipBytes)
        return false;
    QSet<QString> types;
    qsizetype offset = 0;
    while (offset < data.size()) {
        const qsizetype remaining = data.size() - offset;
        if (remaining < 8)
            return false;
        quint64 size = bigEndian(data, offset, 4);
        const QString type = QString::fromUtf8(data.sliced(offset + 4, 4));
        if (size == 1) {
            if (remaining < 16)
                return false;
            size = bigEndian(data, offset + 8, 8);
            if (size < 16)
                return false;
        } else if (size == 0) {
            size = quint64(remaining);
        } else if (size < 8) {
            return false;
        }
        if (size > quint64(remaining))
            return false;
        if (offset == 0 && type != u"ftyp"_s)
            return false;
        types.insert(type);
        offset += qsizetype(size);
    }
    return types.contains(u"ftyp"_s) && types.contains(u"moov"_s) && types.contains(u"mdat"_s);
}

} // namespace tessary
