/*
 * Runs one chat reply from key to last event. `streamReply` hands back the stream while a producer
 * task resolves the key, asks the planner for a request and a reader, and feeds body chunks to
 * that reader, whose events go straight into the stream. Errors and cancellations both surface as
 * exceptions inside the producer and leave through one exit at its end.
 */
#include "NativeProviderFrame.h"

#include "ProviderError.h"
#include "startReplyTask.h"

namespace tessary {

namespace {

using Continuation = AsyncStream<InferenceEvent>::Continuation;

QCoro::Task<> produceNativeReply(ProviderID provider, NativeProviderConnection connection, NativeReplyPlanner planner,
                                 Continuation continuation, GenerationContext context, CancellationToken token)
{
    std::exception_ptr failure;
    try {
        const QString key = co_await NativeProviderFrame::requireCredential(connection.credential, provider);
        token.throwIfCancelled();
        NativeReplyPlan plan = planner(key);

        GenerationContext transportContext = context;
        // The task's own token replaces the context's, so stopping the task also reaches the
        // transfer.
        transportContext.cancellation = token;
        AsyncStream<QByteArray> chunks = connection.transport->stream(
            std::move(plan.request), NativeProviderFrame::streamPolicy(provider, connection), transportContext);

        // Captures the continuation by reference, so a reader must not keep the sink beyond this
        // coroutine.
        const NativeStreamReader::EventSink sink = [&continuation](InferenceEvent &&event) {
            continuation.yield(std::move(event));
        };
        bool done = false;
        while (!done) {
            std::optional<QByteArray> chunk = co_await chunks.next(token);
            if (!chunk)
                break;
            token.throwIfCancelled();
            done = plan.reader->append(*chunk, sink, token);
        }
        // A cancelled transfer may end like a finished body; without this check `endOfBody` could
        // report a cut reply as completed.
        token.throwIfCancelled();
        if (!done)
            plan.reader->endOfBody(sink);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        endReplyStream(continuation, failure, provider);
    else
        continuation.finish();
}

} // namespace

AsyncStream<InferenceEvent> NativeProviderFrame::streamReply(ProviderID provider, NativeProviderConnection connection,
                                                             NativeReplyPlanner planner, GenerationContext context)
{
    auto made = AsyncStream<InferenceEvent>::make();
    const Continuation continuation = made.second;
    startReplyTask(continuation, context,
                   [provider, connection = std::move(connection), planner = std::move(planner), continuation,
                    context](CancellationToken token) {
                       // Captures of a non-mutable lambda are const, so connection and planner are
                       // copied into the coroutine, which owns them across suspensions.
                       return produceNativeReply(provider, connection, planner, continuation, context,
                                                 std::move(token));
                   });
    return std::move(made.first);
}

QCoro::Task<QString> NativeProviderFrame::requireCredential(ProviderCredentialSource credential, ProviderID provider)
{
    const std::optional<QString> key = co_await resolveProviderCredential(std::move(credential));
    if (!key)
        throw ProviderError::authentication(provider);
    co_return QString(*key);
}

// An origin ending in "/base" and "v1/chat" give "/base/v1/chat". `relativePath` must come without
// a leading slash, or the slash doubles. Decoded mode takes a question mark literally, so a query
// cannot be passed this way.
QUrl NativeProviderFrame::endpoint(const QUrl &origin, const QString &relativePath)
{
    QUrl url = origin;
    QString path = origin.path(QUrl::FullyDecoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    path += relativePath;
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

StreamPolicy NativeProviderFrame::streamPolicy(ProviderID provider, const NativeProviderConnection &connection)
{
    return StreamPolicy{provider, connection.origin, connection.maximumStreamBytes, false};
}

ResponsePolicy NativeProviderFrame::responsePolicy(ProviderID provider, const NativeProviderConnection &connection,
                                                   qint64 maximumResponseBytes)
{
    return ResponsePolicy{provider, connection.origin, maximumResponseBytes, false};
}

} // namespace tessary
