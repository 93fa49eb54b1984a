#include "OpenAICompatibleEndpointError.h"

namespace tessary {

QString OpenAICompatibleEndpointError::message() const
{
    switch (m_case) {
    case Case::empty:
        return QStringLiteral("Enter a base URL.");
    case Case::tooLong:
        return QStringLiteral("That base URL is too long.");
    case Case::invalidURL:
        return QStringLiteral("Enter an absolute http or https URL.");
    case Case::credentialsInURL:
        return QStringLiteral("Do not put credentials in the URL. Use the optional API key field.");
    case Case::fragmentNotAllowed:
        return QStringLiteral("Remove the fragment from the base URL.");
    case Case::queryNotAllowed:
        return QStringLiteral("Remove query parameters from the base URL.");
    case Case::invalidPath:
        return QStringLiteral("That API path is not allowed.");
    case Case::publicHTTPNotAllowed:
        return QStringLiteral("HTTP is only allowed for this computer or a private LAN address (RFC1918). Use HTTPS "
                              "for public hosts and never target link-local/metadata addresses over HTTP.");
    }
    return {};
}

} // namespace tessary
