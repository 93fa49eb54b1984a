#include "ProviderTransportError.h"

namespace tessary {

ProviderTransportError ProviderTransportError::network(RedactedProviderMessage message)
{
    ProviderTransportError error(Case::network);
    error.m_networkMessage = std::move(message);
    return error;
}

ProviderTransportError ProviderTransportError::networkBeforeSending(RedactedProviderMessage message)
{
    ProviderTransportError error = network(std::move(message));
    error.m_requestNeverSent = true;
    return error;
}

ProviderTransportError ProviderTransportError::http(ProviderHTTPError httpError)
{
    ProviderTransportError error(Case::http);
    error.m_httpError = std::move(httpError);
    return error;
}

QString ProviderTransportError::message() const
{
    switch (m_case) {
    case Case::network:
        return m_networkMessage ? m_networkMessage->description() : QString();
    case Case::http:
        return m_httpError ? m_httpError->message() : QString();
    case Case::insecureEndpoint:
        return QStringLiteral("The provider endpoint is not an exact secure origin.");
    case Case::insecureRedirect:
        return QStringLiteral("The provider redirected outside its exact secure origin.");
    case Case::invalidResponse:
        return QStringLiteral("The provider returned an invalid response.");
    case Case::responseTooLarge:
        return QStringLiteral("The provider response exceeded the configured limit.");
    case Case::lineTooLarge:
        return QStringLiteral("The provider response line exceeded the configured limit.");
    case Case::malformedFrame:
        return QStringLiteral("The provider returned a malformed streaming frame.");
    }
    return {};
}

} // namespace tessary
