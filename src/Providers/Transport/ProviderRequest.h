#pragma once

#include <QByteArray>
#include <QNetworkRequest>

namespace tessary {

// An HTTP request exactly as a provider adapter builds it; the transport adds nothing. The
// QNetworkRequest carries the URL and the headers (credentials included) and, through its
// transfer time-out, the request's idle time-out (0: the transport configuration's).
struct ProviderRequest {
    QNetworkRequest request;
    QByteArray method = QByteArrayLiteral("GET");
    QByteArray body;
};

} // namespace tessary
