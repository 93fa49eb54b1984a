#include "SafeRedirectDelegate.h"

namespace tessary {

namespace {

QCoro::Task<std::optional<VettedRequest>> decideHop(RedirectPolicy policy, PinnedGatewayRequest request,
                                                    PinnedGatewayResponse response, CancellationToken cancellation)
{
    std::optional<PinnedGatewayRequest> proposed = SafeRedirectDelegate::proposedRequest(request, response);
    if (!proposed)
        co_return std::nullopt;
    co_return co_await policy.redirectedRequest(std::move(*proposed), response.url, std::move(cancellation));
}

} // namespace

QCoro::Task<std::optional<VettedRequest>> SafeRedirectDelegate::nextHop(PinnedGatewayRequest request,
                                                                        PinnedGatewayResponse response,
                                                                        CancellationToken cancellation) const
{
    return decideHop(m_policy, std::move(request), std::move(response), std::move(cancellation));
}

std::optional<PinnedGatewayRequest> SafeRedirectDelegate::proposedRequest(const PinnedGatewayRequest &request,
                                                                          const PinnedGatewayResponse &response)
{
    const int status = response.statusCode;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    const QByteArray location = response.header("Location");
    if (location.isEmpty())
        return std::nullopt;
    const QUrl relative = QUrl::fromEncoded(location, QUrl::StrictMode);
    if (!relative.isValid())
        return std::nullopt;
    QUrl target = response.url.resolved(relative);
    target.setFragment(QString());
    if (!target.isValid())
        return std::nullopt;

    PinnedGatewayRequest next = request;
    next.url = target;
    const QByteArray method = request.method.isEmpty() ? QByteArrayLiteral("GET") : request.method;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
        next.method = QByteArrayLiteral("GET");
        next.body.clear();
        next.headers.removeIf(
            [](const auto &header) { return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
    }
    return next;
}

} // namespace tessary
