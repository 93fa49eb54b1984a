#pragma once

#include "TessaryError.h"

#include <QNetworkReply>

namespace tessary {

// A request to the local bridge that failed below HTTP: the connection could not be made, it
// broke, the request timed out, or what came back was not an HTTP reply at all.
class KelvoTransportError : public TessaryError {
public:
    KelvoTransportError(QNetworkReply::NetworkError code, bool statusReceived)
        : m_code(code)
        , m_statusReceived(statusReceived)
    {}

    static KelvoTransportError notHTTP() { return KelvoTransportError(QNetworkReply::ProtocolFailure, false, true); }

    QNetworkReply::NetworkError code() const { return m_code; }
    // The reply's status had arrived before the failure.
    bool statusReceived() const { return m_statusReceived; }
    // What came back was not an HTTP reply.
    bool isNotHTTP() const { return m_notHTTP; }
    // The failures that mean the bridge is not there: no connection, no such host, the
    // connection lost, no network, or no answer in time.
    bool meansUnreachable() const;

    QString message() const override;

private:
    KelvoTransportError(QNetworkReply::NetworkError code, bool statusReceived, bool notHTTP)
        : m_code(code)
        , m_statusReceived(statusReceived)
        , m_notHTTP(notHTTP)
    {}

    QNetworkReply::NetworkError m_code;
    bool m_statusReceived;
    bool m_notHTTP = false;
};

} // namespace tessary
