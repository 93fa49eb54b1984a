#include "RedirectPolicy.h"

#include "ToolExecutionError.h"

namespace tessary {

namespace {

int effectivePort(const QUrl &url, const QString &scheme)
{
    if (url.port() != -1)
        return url.port();
    if (scheme == u"https")
        return 443;
    if (scheme == u"http")
        return 80;
    return -1;
}

QCoro::Task<std::optional<VettedRequest>> redirectIfAllowed(RedirectPolicy policy, PinnedGatewayRequest proposed,
                                                            QUrl responseURL, CancellationToken cancellation)
{
    if (proposed.url.isEmpty())
        co_return std::nullopt;
    // The origin rule needs no lookup, so it comes first: a hop to another host is refused
    // without its name ever being resolved.
    if (!RedirectPolicy::allows(responseURL, proposed.url))
        co_return std::nullopt;
    QStringList addresses;
    try {
        addresses = co_await policy.validator.validate(proposed.url, cancellation);
    } catch (const ToolExecutionError &) {
        co_return std::nullopt;
    }
    co_return VettedRequest{std::move(proposed), std::move(addresses)};
}

} // namespace

bool RedirectPolicy::allows(const QUrl &from, const QUrl &to)
{
    if (from.isEmpty() || from.scheme().isEmpty() || to.scheme().isEmpty() || from.host().isEmpty()
        || to.host().isEmpty())
        return false;
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    if (fromScheme != toScheme)
        return false;
    const QString fromHost = URLSafetyValidator::withoutOuterDots(from.host(QUrl::FullyEncoded).toLower());
    const QString toHost = URLSafetyValidator::withoutOuterDots(to.host(QUrl::FullyEncoded).toLower());
    return fromHost == toHost && effectivePort(from, fromScheme) == effectivePort(to, toScheme);
}

QCoro::Task<std::optional<VettedRequest>>
RedirectPolicy::redirectedRequest(PinnedGatewayRequest proposed, QUrl responseURL, CancellationToken cancellation) const
{
    return redirectIfAllowed(*this, std::move(proposed), std::move(responseURL), std::move(cancellation));
}

} // namespace tessary
