#pragma once

#include "AsyncStream.h"
#include "Cancellation.h"
#include "GenerationContext.h"
#include "ProviderHTTPResponse.h"
#include "ProviderRequest.h"
#include "ResponsePolicy.h"
#include "StreamPolicy.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

namespace tessary {

// A whole reply of a buffered provider request.
struct ProviderDataResponse {
    QByteArray body;
    ProviderHTTPResponse response;
};

// How provider adapters send their HTTP requests. Every request stays on its policy's one
// origin and reads at most its policy's byte limit; failures are ProviderTransportError, a
// cancelled request throws (or ends its stream with) CancelledError.
class ProviderTransport {
public:
    virtual ~ProviderTransport() = default;

    // The body and head of a reply with a status from 200 to 299. Cancelling `cancellation`
    // stops the transfer at once and throws CancelledError.
    virtual QCoro::Task<ProviderDataResponse> data(ProviderRequest request, ResponsePolicy policy,
                                                   CancellationToken cancellation = {}) = 0;

    // Returns at once; the body arrives chunk by chunk as it comes off the network. A reply
    // outside 200 to 299 yields nothing and ends the stream with ProviderTransportError::http;
    // set-up failures end the stream too. Dropping or cancelling the stream, or cancelling the
    // context, stops the transfer; the context's cleanup registry learns when it is gone.
    virtual AsyncStream<QByteArray> stream(ProviderRequest request, StreamPolicy policy,
                                           GenerationContext context = {}) = 0;
};

} // namespace tessary
