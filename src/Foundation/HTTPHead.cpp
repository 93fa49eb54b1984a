/*
 * Answers questions about a parsed head by scanning its fields and target anew on each call.
 */
#include "HTTPHead.h"

#include <QUrl>

namespace tessary {

QByteArray HTTPHead::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HTTPHead::hasHeader(QByteArrayView name) const
{
    return headerCount(name) > 0;
}

int HTTPHead::headerCount(QByteArrayView name) const
{
    int count = 0;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            ++count;
    }
    return count;
}

QString HTTPHead::path() const
{
    if (!target.startsWith('/'))
        return {};
    // The query is cut off before decoding: "/a%3Fb?x=1" gives "/a?b". Decoded first, the %3F
    // would pass for the start of the query.
    const qsizetype queryStart = target.indexOf('?');
    const QByteArray encoded = queryStart < 0 ? target : target.left(queryStart);
    return QUrl::fromPercentEncoding(encoded);
}

QUrlQuery HTTPHead::query() const
{
    const qsizetype queryStart = target.indexOf('?');
    if (queryStart < 0)
        return {};
    return QUrlQuery(QString::fromUtf8(target.mid(queryStart + 1)));
}

bool HTTPHead::keepsAlive() const
{
    // An absent field reads as empty and leaves the version's default: HTTP/1.0 closes, HTTP/1.1
    // stays open.
    const QByteArray connection = header("Connection").toLower();
    if (version == "HTTP/1.0")
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

} // namespace tessary
