#include "mapProviderError.h"

#include "Cancellation.h"
#include "ProviderTransportError.h"

namespace tessary {

namespace {

ProviderError fromStatus(const ProviderHTTPError &http, ProviderID provider)
{
    const int status = http.statusCode();
    const auto &body = http.body();
    switch (status) {
    case 400:
        if (provider == ProviderID::xAI && body) {
            const QString lowered = body->description().toLower();
            if (lowered.contains(u"incorrect api key") || lowered.contains(u"invalid api key"))
                return ProviderError::authentication(provider);
        }
        return ProviderError::invalidRequest(provider, body);
    case 401:
    case 498:
        return ProviderError::authentication(provider);
    case 402:
        return ProviderError::quota(provider);
    case 403:
        return ProviderError::permission(provider);
    case 404:
    case 409:
    case 422:
        return ProviderError::invalidRequest(provider, body);
    case 429:
        return ProviderError::rateLimit(provider, http.retryAfter());
    default:
        break;
    }
    if (status >= 500 && status <= 599)
        return ProviderError::unavailable(provider);
    if (body)
        return ProviderError::providerMessage(provider, *body);
    return ProviderError::providerMessage(provider, RedactedProviderMessage(QStringLiteral("HTTP %1").arg(status)));
}

ProviderError fromTransport(const ProviderTransportError &error, ProviderID provider)
{
    switch (error.errorCase()) {
    case ProviderTransportError::Case::network:
        return error.requestNeverSent() ? ProviderError::networkBeforeSending(provider, error.networkMessage())
                                        : ProviderError::network(provider, error.networkMessage());
    case ProviderTransportError::Case::http:
        return fromStatus(*error.httpError(), provider);
    case ProviderTransportError::Case::insecureEndpoint:
    case ProviderTransportError::Case::insecureRedirect:
        return ProviderError::invalidRequest(provider);
    case ProviderTransportError::Case::invalidResponse:
    case ProviderTransportError::Case::responseTooLarge:
    case ProviderTransportError::Case::lineTooLarge:
    case ProviderTransportError::Case::malformedFrame:
        break;
    }
    return ProviderError::malformedResponse(provider);
}

} // namespace

ProviderError mapProviderError(const std::exception_ptr &error, ProviderID provider)
{
    if (!error)
        return ProviderError::network(provider);
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return ProviderError::cancellation(provider);
    } catch (const ProviderError &providerError) {
        return providerError;
    } catch (const ProviderTransportError &transportError) {
        return fromTransport(transportError, provider);
    } catch (...) {
        // Anything else (a decoding failure, an endpoint error, an error of the adapter's
        // own) reaches the user only as redacted text.
        return ProviderError::network(provider, RedactedProviderMessage(errorMessage(std::current_exception())));
    }
}

} // namespace tessary
