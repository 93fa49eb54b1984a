#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace tessary {

// The head of one HTTP/1.1 message as it came off the wire: a request line or a status line,
// and the header fields in arrival order with their names as sent.
struct HTTPHead {
    // Requests.
    QByteArray method;
    QByteArray target;
    // Responses.
    int status = 0;
    QByteArray reason;
    // Both.
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;

    // The first field of that name (case-insensitive), trimmed; empty when absent.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // How many fields carry that name.
    int headerCount(QByteArrayView name) const;

    // The percent-decoded path of a request target, without its query; empty when the
    // target is no origin-form path.
    QString path() const;
    QUrlQuery query() const;
    // Whether the peer asked to keep the connection open after this message.
    bool keepsAlive() const;
};

} // namespace tessary
