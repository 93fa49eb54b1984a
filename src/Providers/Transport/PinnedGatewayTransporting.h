#pragma once

#include "Cancellation.h"
#include "PinnedGatewayRequest.h"
#include "PinnedGatewayResponse.h"

#include <QCoro/QCoroTask>

namespace tessary {

// Sends one HTTP/1.1 request over TLS to exactly one numeric address, while the certificate
// is checked for `serverName`: the request, and any credential it carries, reaches only an
// address that was vetted before, however the name resolves by then.
class PinnedGatewayTransporting {
public:
    virtual ~PinnedGatewayTransporting() = default;

    // The whole answer, at most `byteLimit` bytes with its head. Fails with a
    // ToolExecutionError (insecureEndpoint: no URL, a bad port or an address that may not be
    // dialled; invalidArguments: a method or header that cannot be sent; invalidResponse: a
    // malformed or oversized answer), a NetworkConnectionError, or CancelledError. Any status
    // is returned; the caller judges it.
    virtual QCoro::Task<PinnedGatewayResponse> fetch(PinnedGatewayRequest request, QString address, QString serverName,
                                                     qint64 byteLimit, CancellationToken cancellation) = 0;
};

} // namespace tessary
