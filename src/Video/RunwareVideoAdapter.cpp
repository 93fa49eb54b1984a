/*
 * Sends video tasks to Runware over HTTP, turns the replies into a VideoTaskResult, and fetches
 * the finished clip. Submitting, polling and posting a raw task all run through one coroutine,
 * which resolves the key, sends the task object and hands the reply to parseTaskResponse. A
 * completed result carries the clip's URL, which the caller passes to download; that path neither
 * resolves nor sends a key. The coroutines are free functions that share ownership of the
 * immutable configuration, so a running task does not depend on the adapter object staying alive.
 */
#include "RunwareVideoAdapter.h"

#include "JsonCoding.h"
#include "JsonWriter.h"
#include "ProviderError.h"
#include "VideoError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkRequest>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// Drops the prefix up to and including the first colon: "a:b:c" gives "b:c". An ID without a colon
// is sent whole.
QString wireModel()
{
    const QString model = runwareVideoModelID;
    const qsizetype colon = model.indexOf(u':');
    return colon < 0 ? model : model.mid(colon + 1);
}

[[noreturn]] void invalidResponse()
{
    throw VideoError(VideoError::Case::invalidResponse);
}

using RunwareTaskWire::objectsIn;

using json::wholeNumber;

// What one exchange needs, held by value or shared ownership because the coroutine uses it after
// suspending. `kind` stays lookUp unless submitShot changes it, and decides how a refusal is read.
struct TaskExchange {
    std::shared_ptr<const RunwareVideoAdapter::Configuration> configuration;
    QByteArray taskObject;
    QUuid taskUUID;
    CancellationToken cancellation;
    RunwareVideoAdapter::Reply kind = RunwareVideoAdapter::Reply::lookUp;
};

QCoro::Task<VideoTaskResult> exchangeTask(TaskExchange exchange)
{
    const std::optional<QString> key = co_await resolveProviderCredential(exchange.configuration->credential);
    if (!key)
        throw ProviderError::authentication(ProviderID::runware);
    // The credential lookup may have suspended for a while, so a cancellation made meanwhile is
    // caught here, before a task is sent.
    exchange.cancellation.throwIfCancelled();
    const ResponsePolicy policy =
        RunwareTaskWire::taskPolicy(exchange.configuration->apiOrigin, RunwareVideoAdapter::maximumTaskResponseBytes);
    const ProviderDataResponse response = co_await exchange.configuration->transport->data(
        RunwareVideoAdapter::taskRequest(exchange.configuration->apiOrigin, exchange.taskObject, *key), policy,
        exchange.cancellation);
    // Must come before parsing: parseTaskResponse takes the status to be 200 and passes that
    // number on to readTaskErrors.
    RunwareTaskWire::checkReplyStatus(response, exchange.taskUUID, *key, exchange.kind);
    co_return RunwareVideoAdapter::parseTaskResponse(response.body, exchange.taskUUID,
                                                     exchange.configuration->videoOrigin, exchange.kind, *key);
}

// Fills in the two fields that submit leaves at their defaults, then joins the path that polls
// take. The shot is validated before its image is encoded.
QCoro::Task<VideoTaskResult> submitShot(TaskExchange exchange, VideoShot shot)
{
    // Checked when the task runs, like every other failure of a submission.
    shot.validate();
    exchange.taskObject = RunwareVideoAdapter::videoInferenceTask(shot, exchange.taskUUID);
    exchange.kind = RunwareVideoAdapter::Reply::submission;
    co_return co_await exchangeTask(std::move(exchange));
}

QCoro::Task<QByteArray> downloadClip(std::shared_ptr<const RunwareVideoAdapter::Configuration> configuration, QUrl url,
                                     CancellationToken cancellation)
{
    // Checked before the request is built, so a URL outside the clip rule never reaches the
    // transport.
    if (!isRunwareVideoURL(url, configuration->videoOrigin))
        invalidResponse();
    ProviderRequest request;
    request.method = QByteArrayLiteral("GET");
    request.request.setUrl(url);
    request.request.setTransferTimeout(RunwareVideoAdapter::downloadTimeoutMilliseconds);
    request.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    const ResponsePolicy policy{ProviderID::runware, configuration->videoOrigin, maximumVideoClipBytes, false};
    const ProviderDataResponse response =
        co_await configuration->transport->data(std::move(request), policy, std::move(cancellation));
    // The media type without its parameters, as HTTP compares it.
    const QByteArray mediaType = response.response.header("Content-Type").split(';').value(0).trimmed().toLower();
    // "Video/MP4; x=1" has become "video/mp4" by now and passes. A missing header gives an empty
    // type and fails, as does a body that isn't MP4 data under the right type.
    if (mediaType != "video/mp4" || !isValidMP4Data(response.body))
        invalidResponse();
    co_return response.body;
}

} // namespace

RunwareVideoAdapter::RunwareVideoAdapter(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

QByteArray RunwareVideoAdapter::videoInferenceTask(const VideoShot &shot, const QUuid &taskUUID)
{
    json::JsonWriter w;
    w.beginObject();
    w.key("taskType");
    w.string(u"videoInference"_s);
    w.key("taskUUID");
    w.string(RunwareTaskWire::taskIDText(taskUUID));
    w.key("model");
    w.string(wireModel());
    w.key("deliveryMethod");
    w.string(u"async"_s);
    w.key("outputType");
    w.string(u"URL"_s);
    w.key("outputFormat");
    w.string(u"MP4"_s);
    w.key("numberResults");
    w.number(1);
    // Asks for the "cost" that parseTaskResponse reads from the result.
    w.key("includeCost");
    w.boolean(true);
    w.key("positivePrompt");
    w.string(shot.sentPrompt());
    w.key("duration");
    w.number(shot.duration);
    w.key("resolution");
    w.string(rawValue(shot.resolution));
    w.key("inputs");
    w.beginObject();
    w.key("frameImages");
    w.beginArray();
    // The image travels inside the JSON as a data URL, and Base64 turns 3 bytes into 4 characters.
    // `frame` has to be a named variable, because the string_view below only points into it.
    const QByteArray frame = "data:image/png;base64," + shot.image.toBase64();
    w.stringUtf8(std::string_view(frame.constData(), size_t(frame.size())));
    w.endArray();
    w.endObject();
    w.key("providerSettings");
    w.beginObject();
    w.key("bytedance");
    w.beginObject();
    w.key("cameraFixed");
    w.boolean(shot.cameraFixed);
    w.endObject();
    w.endObject();
    w.endObject();
    return w.take();
}

QByteArray RunwareVideoAdapter::getResponseTask(const QUuid &taskUUID)
{
    json::JsonWriter w;
    w.beginObject();
    w.key("taskType");
    w.string(u"getResponse"_s);
    w.key("taskUUID");
    w.string(RunwareTaskWire::taskIDText(taskUUID));
    w.endObject();
    return w.take();
}

ProviderRequest RunwareVideoAdapter::taskRequest(const QUrl &apiOrigin, const QByteArray &taskObject,
                                                 const QString &key)
{
    return RunwareTaskWire::taskRequest(apiOrigin, RunwareTaskWire::taskArray(taskObject), key,
                                        taskTimeoutMilliseconds);
}

QCoro::Task<VideoTaskResult> RunwareVideoAdapter::submit(VideoShot shot, QUuid taskUUID, CancellationToken cancellation)
{
    return submitShot({m_configuration, {}, taskUUID, std::move(cancellation)}, std::move(shot));
}

QCoro::Task<VideoTaskResult> RunwareVideoAdapter::poll(QUuid taskUUID, CancellationToken cancellation)
{
    // `kind` keeps its default, lookUp, so an error entry is read as news about an existing task,
    // not as a refused submission.
    return exchangeTask({m_configuration, getResponseTask(taskUUID), taskUUID, std::move(cancellation)});
}

QCoro::Task<VideoTaskResult> RunwareVideoAdapter::postTask(QByteArray taskObject, QUuid taskUUID,
                                                           CancellationToken cancellation)
{
    return exchangeTask({m_configuration, std::move(taskObject), taskUUID, std::move(cancellation)});
}

QCoro::Task<QByteArray> RunwareVideoAdapter::download(QUrl url, CancellationToken cancellation)
{
    return downloadClip(m_configuration, std::move(url), std::move(cancellation));
}

// Reads the reply in a fixed order: error entries, the one item for this task, a failed status,
// then the video URL, whose presence separates finished from processing.
VideoTaskResult RunwareVideoAdapter::parseTaskResponse(QByteArrayView body, const QUuid &taskUUID,
                                                       const QUrl &videoOrigin, Reply kind, const QString &key)
{
    const QJsonValue root = json::parseJson(body);
    if (!root.isObject())
        invalidResponse();
    const QJsonObject reply = root.toObject();

    // Runware answers a refusal (a moderated prompt or frame) with HTTP 200 as well: an error
    // entry naming the task, or naming none. A video task has one result, so an entry that ends
    // the task ends all of it.
    if (std::optional<ProviderError> reason = RunwareTaskWire::readTaskErrors(reply, 200, taskUUID, key, kind))
        throw RunwareTaskWire::taskFailure(std::move(reason));

    QList<QJsonObject> items;
    // Entries for other tasks are skipped. None for this task, or two, makes the reply invalid,
    // since there would be no single result to report.
    for (const QJsonObject &item : objectsIn(reply, "data"_L1)) {
        if (RunwareTaskWire::namesTask(item.value("taskUUID"_L1), taskUUID))
            items.append(item);
    }
    if (items.size() != 1)
        invalidResponse();
    const QJsonObject &item = items.first();
    // Polls are held to this too: the item must carry the type of the original task, not
    // "getResponse".
    if (item.value("taskType"_L1) != QJsonValue(u"videoInference"_s))
        invalidResponse();

    const QJsonValue statusValue = item.value("status"_L1);
    // A missing or non-string status becomes nullopt, which both branches below accept; only a
    // status that contradicts the URL's presence or absence is refused.
    const std::optional<QString> status =
        statusValue.isString() ? std::optional<QString>(statusValue.toString()) : std::nullopt;
    if (RunwareTaskWire::resultFailed(item))
        throw RunwareTaskWire::taskFailure(RunwareTaskWire::resultError(item, key));

    const QJsonValue videoURL = item.value("videoURL"_L1);
    if (!videoURL.isString()) {
        // "success" without a URL ends here, as does an unknown word such as "queued".
        if (status && *status != u"processing"_s)
            invalidResponse();
        const std::optional<std::int64_t> progress = wholeNumber(item.value("progress"_L1));
        // 0 and 100 pass, 101 and -1 fail. The check also keeps the cast to int below from losing
        // digits. Without a usable number the task still counts as processing, with its progress
        // unknown.
        if (progress && (*progress < 0 || *progress > 100))
            invalidResponse();
        return VideoTaskResult::processing(progress ? std::optional<int>(int(*progress)) : std::nullopt);
    }

    if (status && *status != u"success"_s)
        invalidResponse();
    // StrictMode refuses malformed text that QUrl's default tolerant mode would repair. The origin
    // rule is the one downloadClip applies again before fetching.
    const QUrl url(videoURL.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || !isRunwareVideoURL(url, videoOrigin))
        invalidResponse();
    // Required as proof of a well-formed result, but not handed on.
    const QJsonValue videoUUID = item.value("videoUUID"_L1);
    if (!videoUUID.isString() || !json::parseUuid(videoUUID.toString()))
        invalidResponse();
    std::optional<double> cost;
    const QJsonValue costValue = item.value("cost"_L1);
    // An absent cost, or one sent as a string, leaves the result without a cost; a negative number
    // rejects the whole reply. Zero is kept as a real cost.
    if (costValue.isDouble()) {
        const double value = costValue.toDouble();
        if (!std::isfinite(value) || value < 0)
            invalidResponse();
        cost = value;
    }
    return VideoTaskResult::complete(url, cost);
}

} // namespace tessary
