/*
 * Answers lookups from the request's stored fields on each call, scanning the headers in order or
 * cutting the target at its first '?', with nothing cached.
 */
#include "ReceivedRequest.h"

#include <QUrl>

namespace tessary::test {

QByteArray ReceivedRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Tells an absent header from one sent with an empty value, which header() returns alike.
bool ReceivedRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<QByteArray> ReceivedRequest::headerValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

QString ReceivedRequest::path() const
{
    const qsizetype query = target.indexOf('?');
    // Cutting before decoding keeps an encoded '?' in the path: "/a%3Fb?x=1" gives "/a?b".
    return QUrl::fromPercentEncoding(query < 0 ? target : target.left(query));
}

QUrlQuery ReceivedRequest::query() const
{
    const qsizetype query = target.indexOf('?');
    if (query < 0)
        return {};
    // Later '?' characters stay in the query: "/p?a=1?b" passes on "a=1?b".
    return QUrlQuery(QString::fromLatin1(target.mid(query + 1)));
}

QByteArray ReceivedRequest::requestLine() const
{
    return method + ' ' + target + ' ' + version;
}

} // namespace tessary::test
