#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace tessary::test {

// One HTTP request as a LoopbackServer read it off the wire.
struct ReceivedRequest {
    QByteArray method;                            // "GET", "POST", ...
    QByteArray target;                            // the request-target as sent: "/v1/chat?x=1"
    QByteArray version;                           // "HTTP/1.1"
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
    QByteArray body;                              // a chunked upload is joined
    QByteArray raw;                               // head and body exactly as received
    int connection = 0;                           // index of the connection it came on (see LoopbackServer)

    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // Every value of that name, in order.
    QList<QByteArray> headerValues(QByteArrayView name) const;

    // The decoded path of the target, without its query.
    QString path() const;
    QUrlQuery query() const;
    // "POST /v1/chat HTTP/1.1"
    QByteArray requestLine() const;
};

} // namespace tessary::test
