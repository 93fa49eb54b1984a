/*
 * Turns the socket error of a failed connection into a text for the user, wording timeouts and TLS
 * failures apart from the rest.
 */
#include "NetworkConnectionError.h"

namespace tessary {

bool NetworkConnectionError::isSecureChannelFailure() const
{
    return m_code == QAbstractSocket::SslHandshakeFailedError || m_code == QAbstractSocket::SslInternalError
           || m_code == QAbstractSocket::SslInvalidUserDataError;
}

QString NetworkConnectionError::message() const
{
    if (m_code == QAbstractSocket::SocketTimeoutError)
        return QStringLiteral("The request timed out.");
    // The number stays in the text because three different TLS errors share this wording.
    if (isSecureChannelFailure())
        return QStringLiteral("A secure connection to the remote service could not be established (error %1).")
            .arg(int(m_code));
    return QStringLiteral("The remote service could not be reached (error %1).").arg(int(m_code));
}

} // namespace tessary
