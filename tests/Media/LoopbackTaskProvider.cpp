/*
 * Sends image tasks as JSON POSTs to one HTTP origin and reads each answer as finished images,
 * still running, or an error. submit and poll choose the path and body, and both hand the request
 * to exchange. A submission is counted and, if asked for, held before its request is built, so a
 * held one has sent nothing.
 */
#include "LoopbackTaskProvider.h"

#include "MediaRemoteTaskError.h"
#include "ProviderError.h"

#include <QCoro/QCoroSignal>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <memory>

namespace tessary::test {

namespace {

// Returns nullopt while the task runs; failures are thrown. The parameters are taken by value, so
// the coroutine still has them after poll has returned. Locals go in reverse order: the abort
// registration, then the reply it points to, then the manager.
QCoro::Task<std::optional<QList<GeneratedImage>>> exchange(QUrl url, QJsonObject body, CancellationToken cancellation)
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(manager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    QNetworkReply *pending = reply.get();
    const CancellationRegistration abort = cancellation.onCancel([pending] { pending->abort(); });
    // A reply that has already finished will not emit the signal again, so awaiting it would never
    // end.
    if (!reply->isFinished())
        co_await qCoro(pending, &QNetworkReply::finished);
    // An aborted reply can lack an HTTP status, which toInt reads as 0; checking first reports a
    // cancellation instead of a network error.
    cancellation.throwIfCancelled();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 404)
        throw MediaRemoteTaskError(ProviderID::runware, MediaRemoteTaskError::Case::unknownTask);
    if (status != 200)
        throw ProviderError::network(ProviderID::runware);
    // Text that is not a JSON object becomes an empty object, matches neither status and ends as a
    // malformed response.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    if (answer.value(u"status").toString() == u"processing")
        co_return std::nullopt;
    if (answer.value(u"status").toString() != u"success")
        throw ProviderError::malformedResponse(ProviderID::runware);
    QList<GeneratedImage> images;
    // A success without images gives an empty list, which stays distinct from the nullopt of a
    // running task.
    for (const QJsonValue &image : answer.value(u"images").toArray())
        images << GeneratedImage{QUuid::createUuid(), std::nullopt, QByteArray::fromBase64(image.toString().toLatin1()),
                                 std::nullopt};
    co_return images;
}

} // namespace

QCoro::Task<QList<ModelDescriptor>> LoopbackTaskProvider::imageModels()
{
    co_return QList<ModelDescriptor>();
}

// Streaming is refused: the returned stream has already failed.
AsyncStream<ImageGenerationEvent> LoopbackTaskProvider::generate(ImageGenerationRequest, ModelDescriptor,
                                                                 GenerationContext)
{
    auto [stream, continuation] = AsyncStream<ImageGenerationEvent>::make();
    continuation.fail(ProviderError::invalidRequest(ProviderID::runware));
    return std::move(stream);
}

QCoro::Task<std::optional<QList<GeneratedImage>>> LoopbackTaskProvider::submit(ImageGenerationRequest request,
                                                                               ModelDescriptor, QUuid taskID,
                                                                               CancellationToken cancellation)
{
    // Counting starts at 1, so the default of 0 holds nothing; with 2, the first submission goes
    // out and the second waits here.
    if (++m_submissions == heldBeforeSending && holdBeforeSending)
        co_await holdBeforeSending();
    QUrl url = m_origin;
    url.setPath(QStringLiteral("/tasks"));
    const QJsonObject body{{QStringLiteral("taskUUID"), taskID.toString(QUuid::WithoutBraces)},
                           {QStringLiteral("prompt"), request.prompt},
                           {QStringLiteral("count"), request.count}};
    QCoro::Task<std::optional<QList<GeneratedImage>>> sending = exchange(url, body, std::move(cancellation));
    co_return co_await std::move(sending);
}

QCoro::Task<std::optional<QList<GeneratedImage>>> LoopbackTaskProvider::poll(QUuid taskID, int,
                                                                             CancellationToken cancellation)
{
    QUrl url = m_origin;
    url.setPath(QStringLiteral("/tasks/lookup"));
    const QJsonObject body{{QStringLiteral("taskUUID"), taskID.toString(QUuid::WithoutBraces)}};
    // Not a coroutine itself: it passes on the task of exchange, which owns its arguments.
    return exchange(url, body, std::move(cancellation));
}

} // namespace tessary::test
