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

    // Replaces every header of that name (compared case-insensitively) by one with this value.
    void setHeader(const QByteArray &name, const QByteArray &value)
    {
        headers.removeIf([&name](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
        headers.append({name, value});
    }

    friend bool operator==(const PinnedGatewayRequest &, const PinnedGatewayRequest &) = default;
};

} // namespace tessary
