/*
 * Words a failed bridge request for the user and picks out the network errors that count as an
 * absent bridge.
 */
#include "KelvoTransportError.h"

namespace tessary {

bool KelvoTransportError::meansUnreachable() const
{
    switch (m_code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return true;
    default:
        return false;
    }
}

QString KelvoTransportError::message() const
{
    // Tested first, since such an error also carries ProtocolFailure, whose number would otherwise
    // be shown.
    if (m_notHTTP)
        return QStringLiteral("The local bridge answered with something that is not HTTP.");
    return QStringLiteral("The connection to the local bridge failed (code %1).").arg(int(m_code));
}

} // namespace tessary
