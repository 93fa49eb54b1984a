#pragma once

#include "TessaryError.h"

#include <QAbstractSocket>

namespace tessary {

// A pinned connection that failed on the network: it could not be opened, the TLS handshake
// or the certificate check failed, or the connection broke before the answer was complete.
class NetworkConnectionError : public TessaryError {
public:
    NetworkConnectionError(QAbstractSocket::SocketError code, bool reachedServer)
        : m_code(code)
        , m_reachedServer(reachedServer)
    {}

    QAbstractSocket::SocketError code() const { return m_code; }
    // False when not even the TCP connection was established, so nothing was sent; another
    // vetted address of the same host may then be tried.
    bool reachedServer() const { return m_reachedServer; }
    bool isSecureChannelFailure() const;

    QString message() const override;

private:
    QAbstractSocket::SocketError m_code;
    bool m_reachedServer;
};

} // namespace tessary
