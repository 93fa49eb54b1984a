#include "ProviderError.h"

#include <cmath>

namespace tessary {

ProviderError ProviderError::authentication(ProviderID provider)
{
    return {Case::authentication, provider};
}

ProviderError ProviderError::permission(ProviderID provider)
{
    return {Case::permission, provider};
}

ProviderError ProviderError::quota(ProviderID provider)
{
    return {Case::quota, provider};
}

ProviderError ProviderError::rateLimit(ProviderID provider, std::optional<NormalizedRetryAfter> retryAfter)
{
    ProviderError error(Case::rateLimit, provider);
    error.m_retryAfter = retryAfter;
    return error;
}

ProviderError ProviderError::invalidRequest(ProviderID provider, std::optional<RedactedProviderMessage> message)
{
    ProviderError error(Case::invalidRequest, provider);
    error.m_providerText = std::move(message);
    return error;
}

ProviderError ProviderError::unavailable(ProviderID provider)
{
    return {Case::unavailable, provider};
}

ProviderError ProviderError::network(ProviderID provider, std::optional<RedactedProviderMessage> message)
{
    ProviderError error(Case::network, provider);
    error.m_providerText = std::move(message);
    return error;
}

ProviderError ProviderError::networkBeforeSending(ProviderID provider, std::optional<RedactedProviderMessage> message)
{
    ProviderError error = network(provider, std::move(message));
    error.m_requestNeverSent = true;
    return error;
}

ProviderError ProviderError::malformedResponse(ProviderID provider)
{
    return {Case::malformedResponse, provider};
}

ProviderError ProviderError::contentPolicy(ProviderID provider, std::optional<RedactedProviderMessage> message)
{
    ProviderError error(Case::contentPolicy, provider);
    error.m_providerText = std::move(message);
    return error;
}

ProviderError ProviderError::cancellation(ProviderID provider)
{
    return {Case::cancellation, provider};
}

ProviderError ProviderError::providerMessage(ProviderID provider, RedactedProviderMessage message)
{
    ProviderError error(Case::providerMessage, provider);
    error.m_providerText = std::move(message);
    return error;
}

QString ProviderError::message() const
{
    const QString name = displayName(m_provider);
    const auto withText = [&](const QString &verbPhrase) {
        if (m_providerText && !m_providerText->isEmpty())
            return name + u' ' + verbPhrase + QStringLiteral(": ") + m_providerText->description();
        return name + u' ' + verbPhrase + u'.';
    };

    switch (m_case) {
    case Case::authentication:
        return name + QStringLiteral(" could not authenticate. Check its API key.");
    case Case::permission:
        return name + QStringLiteral(" denied permission for this request.");
    case Case::quota:
        return name + QStringLiteral(" reports that this account has no available quota.");
    case Case::rateLimit: {
        if (!m_retryAfter)
            return name + QStringLiteral(" is rate limiting requests. Try again shortly.");
        // Stored hints are read as they stand, so guard the rounding against odd values.
        const double rounded = std::ceil(m_retryAfter->seconds);
        const qint64 wait = std::isfinite(rounded) && rounded > 0 ? qint64(std::min(rounded, 1e15)) : 0;
        return name + QStringLiteral(" is rate limiting requests. Try again in ") + QString::number(wait)
               + (wait == 1 ? QStringLiteral(" second.") : QStringLiteral(" seconds."));
    }
    case Case::invalidRequest:
        return withText(QStringLiteral("rejected the request"));
    case Case::unavailable:
        return name + QStringLiteral(" is currently unavailable.");
    case Case::network:
        return withText(QStringLiteral("could not be reached"));
    case Case::malformedResponse:
        return name + QStringLiteral(" returned a response the app could not read.");
    case Case::contentPolicy:
        return withText(QStringLiteral("blocked the request under its content policy"));
    case Case::cancellation:
        return QStringLiteral("The ") + name + QStringLiteral(" request was cancelled.");
    case Case::providerMessage:
        return withText(QStringLiteral("reported an error"));
    }
    return name;
}

} // namespace tessary
