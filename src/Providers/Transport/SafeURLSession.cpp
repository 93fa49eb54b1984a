#include "SafeURLSession.h"

#include "NetworkConnectionError.h"
#include "ToolExecutionError.h"

namespace tessary {

namespace {

QCoro::Task<PinnedGatewayResponse> fetchFromVettedAddresses(std::shared_ptr<PinnedGatewayTransporting> transport,
                                                            VettedRequest hop, qint64 byteLimit,
                                                            CancellationToken cancellation)
{
    if (hop.addresses.isEmpty())
        throw ToolExecutionError::insecureEndpoint();
    // The name the certificate must carry and the Host header: the URL's own host, the
    // trailing dot of a fully qualified name aside.
    const QString serverName = URLSafetyValidator::withoutOuterDots(hop.request.url.host(QUrl::FullyEncoded));
    for (qsizetype i = 0;; ++i) {
        try {
            co_return co_await transport->fetch(hop.request, hop.addresses[i], serverName, byteLimit, cancellation);
        } catch (const NetworkConnectionError &error) {
            // An address of the other family on a machine without it, or a host down: when
            // nothing reached the server, the next vetted address may still answer.
            if (error.reachedServer() || i + 1 == hop.addresses.size())
                throw;
        }
        cancellation.throwIfCancelled();
    }
}

QCoro::Task<PinnedGatewayResponse> fetchFollowingRedirects(SafeURLSession session, VettedRequest request,
                                                           qint64 byteLimit, CancellationToken cancellation)
{
    VettedRequest hop = std::move(request);
    for (int redirects = 0;; ++redirects) {
        PinnedGatewayResponse response =
            co_await fetchFromVettedAddresses(session.transport(), hop, byteLimit, cancellation);
        if (redirects == SafeURLSession::maximumRedirects)
            co_return response;
        std::optional<VettedRequest> next =
            co_await session.redirectDelegate().nextHop(hop.request, response, cancellation);
        if (!next)
            co_return response;
        hop = std::move(*next);
    }
}

} // namespace

QCoro::Task<PinnedGatewayResponse> SafeURLSession::fetch(VettedRequest request, qint64 byteLimit,
                                                         CancellationToken cancellation) const
{
    return fetchFollowingRedirects(*this, std::move(request), byteLimit, std::move(cancellation));
}

} // namespace tessary
