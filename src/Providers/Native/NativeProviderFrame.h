#pragma once

#include "AsyncStream.h"
#include "GenerationContext.h"
#include "InferenceEvent.h"
#include "NativeProviderConnection.h"
#include "NativeStreamReader.h"
#include "ProviderID.h"
#include "ProviderRequest.h"
#include "ResponsePolicy.h"
#include "StreamPolicy.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace tessary {

// What a native provider sends for one reply and how it reads the answer; made once the key
// is known.
struct NativeReplyPlan {
    ProviderRequest request;
    std::unique_ptr<NativeStreamReader> reader;
};

// Builds a reply's plan from the resolved key. It may throw (a history that cannot be sent);
// the reply then ends with that error, mapped.
using NativeReplyPlanner = std::function<NativeReplyPlan(const QString &apiKey)>;

// The frame shared by the chat backends that speak a protocol of their own: one producer task
// per reply, started at once, that resolves the key, sends the request, reads the body into
// events and ends the stream exactly once.
class NativeProviderFrame {
public:
    // Returns at once. The stream ends after the reader's `completed`; quietly (no error, no
    // `completed`) when the consumer stops listening or the context is cancelled, which also
    // stops the transfer; otherwise with the error as the provider's ProviderError. Cancellation
    // is checked before the request, before each chunk and event, after the end event and at
    // the end of the body. The context's cleanup registry waits for the producer.
    static AsyncStream<InferenceEvent> streamReply(ProviderID provider, NativeProviderConnection connection,
                                                   NativeReplyPlanner planner, GenerationContext context);

    // The key from `credential`, cleaned; ProviderError::authentication when there is none.
    // An error of the source itself passes through.
    static QCoro::Task<QString> requireCredential(ProviderCredentialSource credential, ProviderID provider);

    // `origin` with `relativePath` appended to its path, taken as decoded text.
    static QUrl endpoint(const QUrl &origin, const QString &relativePath);

    static StreamPolicy streamPolicy(ProviderID provider, const NativeProviderConnection &connection);
    static ResponsePolicy responsePolicy(ProviderID provider, const NativeProviderConnection &connection,
                                         qint64 maximumResponseBytes);
};

} // namespace tessary
