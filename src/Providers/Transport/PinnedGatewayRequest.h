#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

namespace tessary {

// An HTTP request for a connection pinned to one address: what goes on the wire is built
// from these fields alone.
struct PinnedGatewayRequest {
    QUrl url;
    QByteArray method;                            // empty: GET
    QList<QPair<QByteArray, QByteArray>> headers; // sent in this order
    QByteArray body;

    friend bool operator==(const PinnedGatewayRequest &, const PinnedGatewayRequest &) = default;
};

} // namespace tessary
