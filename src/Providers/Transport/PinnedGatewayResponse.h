#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

namespace tessary {

// A whole answer read from a pinned connection: the request's URL, the status, the header
// fields (names as sent, values trimmed) and the body, de-chunked.
struct PinnedGatewayResponse {
    QUrl url;
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of the header of that name, compared case-insensitively; null when absent.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }

    friend bool operator==(const PinnedGatewayResponse &, const PinnedGatewayResponse &) = default;
};

} // namespace tessary
