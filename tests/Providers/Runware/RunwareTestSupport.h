#pragma once

#include "AsyncStream.h"
#include "LoopbackServer.h"
#include "ProviderHTTPTransport.h"
#include "ProviderTransport.h"
#include "ProviderTransportError.h"
#include "RunwareServiceStandIn.h"
#include "resolveProviderCredential.h"

#include <functional>

namespace tessary::test {

// Answers every buffered request with its script and records it; a thrown script stands for a
// refusal of the transport.
class ScriptedRunwareTransport final : public ProviderTransport {
public:
    std::function<QByteArray(const ProviderRequest &)> script;
    QList<ProviderRequest> requests;

    QCoro::Task<ProviderDataResponse> data(ProviderRequest request, ResponsePolicy,
                                           CancellationToken cancellation) override
    {
        cancellation.throwIfCancelled();
        requests.append(request);
        ProviderDataResponse response;
        response.body = script(request);
        response.response.statusCode = 200;
        co_return response;
    }
    AsyncStream<QByteArray> stream(ProviderRequest, StreamPolicy, GenerationContext) override
    {
        auto [stream, continuation] = AsyncStream<QByteArray>::make();
        continuation.fail(std::make_exception_ptr(ProviderTransportError::invalidResponse()));
        return std::move(stream);
    }
};

inline ProviderCredentialSource storedKey(std::optional<QString> key)
{
    // A copy: QCoro moves from what `co_return` names.
    return [key]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(key); };
}

// The real transport trusting the stand-in's test authority.
inline std::shared_ptr<ProviderTransport> standInTransport()
{
    ProviderHTTPTransport::Configuration tls;
    tls.sslConfiguration = LoopbackServer::clientConfiguration();
    return std::make_shared<ProviderHTTPTransport>(tls);
}

// The error of type E the call threw; nothing when it threw another or returned.
template <class E>
std::optional<E> failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const E &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tessary::test
