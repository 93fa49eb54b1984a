/*
 * Makes images through asynchronous Runware tasks: a submission starts a task under a UUID, and
 * look-ups with the same UUID ask for its result. generate runs the whole cycle for interactive
 * use, while submit and poll offer the two halves to a caller that keeps the UUID and does the
 * waiting itself. Both ways use the same exchange, which sends one task and has parseTaskResponse
 * read the reply. An empty optional means that the task is not finished yet, and a failed task
 * travels as an exception. The API key is resolved anew for each exchange.
 */
#include "RunwareImageAdapter.h"

#include "CuratedModelCatalog.h"
#include "ImageAdapterHelpers.h"
#include "JsonCoding.h"
#include "MediaRemoteTaskError.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"
#include "mapProviderError.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr ProviderID runware = ProviderID::runware;

[[noreturn]] void malformed()
{
    throw ProviderError::malformedResponse(runware);
}

QString runwareModelID(const ModelDescriptor &model)
{
    return runwareModelKey(model);
}

// Counts Unicode code points and not UTF-16 units: an emoji outside the basic plane counts once,
// though QString::size() gives 2 for it. The prompt limits are measured this way.
qsizetype scalarCount(const QString &text)
{
    return text.toUcs4().size();
}

// Strips from the two ends only; text made up entirely of these characters becomes empty.
QString trimmedOf(const QString &text, QStringView characters)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text.at(start)))
        ++start;
    while (end > start && characters.contains(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Base64 turns every 3 bytes into 4 characters, so a reference grows by about a third, and the
// grown size counts towards the body limit in exchangeTask.
QString dataURL(const ImageReference &reference)
{
    return u"data:"_s + reference.mimeType.toLower() + u";base64,"_s + QString::fromLatin1(reference.data.toBase64());
}

// What one request needs besides its task. It shares ownership of the configuration, so a
// suspended coroutine does not depend on the adapter still existing.
struct Exchange {
    std::shared_ptr<const RunwareImageAdapter::Configuration> configuration;
    CancellationToken cancellation;
};

// The configuration is taken by reference, so the awaiting coroutine must keep its Exchange until
// the key has arrived. Without a key the call fails before any request is made.
QCoro::Task<QString> requireKey(const RunwareImageAdapter::Configuration &configuration)
{
    const std::optional<QString> key = co_await resolveProviderCredential(configuration.credential);
    if (!key)
        throw ProviderError::authentication(runware);
    co_return QString(*key);
}

// Serves submissions and look-ups alike; `kind` tells the reply handling which of them it is. The
// returned optional is the parser's: empty while the task is unfinished.
QCoro::Task<std::optional<QList<GeneratedImage>>> exchangeTask(Exchange exchange, QByteArray taskObject, QString key,
                                                               QUuid taskUUID, int expectedCount,
                                                               RunwareImageAdapter::Reply kind)
{
    const QByteArray body = RunwareTaskWire::taskArray(taskObject);
    if (body.size() > RunwareImageAdapter::maximumBodyBytes)
        throw ProviderError::invalidRequest(runware);
    // A call that is already cancelled ends here, before its request is handed to the transport.
    exchange.cancellation.throwIfCancelled();
    std::optional<ProviderDataResponse> response;
    try {
        response = co_await exchange.configuration->transport->data(
            RunwareTaskWire::taskRequest(exchange.configuration->apiOrigin, body, key,
                                         RunwareImageAdapter::requestTimeoutMilliseconds),
            RunwareTaskWire::taskPolicy(exchange.configuration->apiOrigin, RunwareImageAdapter::maximumReplyBytes),
            exchange.cancellation);
    } catch (const ProviderTransportError &) {
        // What the user reads of a failure below Runware's protocol (whether it was sent kept).
        throw mapProviderError(std::current_exception(), runware);
    }
    // The parser reads the body as that of a successful reply, so the status has to be judged
    // first.
    RunwareTaskWire::checkReplyStatus(*response, taskUUID, key, kind);
    co_return RunwareImageAdapter::parseTaskResponse(response->body, taskUUID, expectedCount, key, kind);
}

// The checks on model, steps, guidance and references come before the key is asked for, so a
// request they refuse touches neither the credential nor the network.
QCoro::Task<std::optional<QList<GeneratedImage>>> submitTask(Exchange exchange, QList<ModelDescriptor> catalog,
                                                             ImageGenerationRequest request, ModelDescriptor chosen,
                                                             QUuid taskUUID)
{
    const ModelDescriptor model = ImageAdapterHelpers::resolveImageModelDescriptor(chosen, request, runware, catalog);
    ImageAdapterHelpers::validateImageRequest(request, model, runware);
    // Steps must lie in 1 to 50 where the model supports them. For other models this check lets
    // any value by, since inferenceTask leaves the field out for them.
    const bool stepsChecked = model.imageOptions && model.imageOptions->supportsSteps;
    if (stepsChecked && (request.steps < 1 || request.steps > 50))
        throw ProviderError::invalidRequest(runware);
    // The negated comparison also refuses NaN, for which <= is false; 20.0 itself passes.
    if (request.guidance && !(*request.guidance <= 20.0))
        throw ProviderError::invalidRequest(runware);
    // Three references are the most accepted. A quality setting is refused and not silently
    // dropped, as inferenceTask does not read it.
    if (request.referenceImages.size() > 3 || request.quality)
        throw ProviderError::invalidRequest(runware);
    const QString key = co_await requireKey(*exchange.configuration);
    const ImageAdapterHelpers::ImageSize size = ImageAdapterHelpers::parseImageSize(request.size, runware);
    QByteArray task = RunwareImageAdapter::inferenceTask(request, model, size.width, size.height, taskUUID);
    // Each task is named before it is awaited: g++ 12 destroys the by-value arguments of a
    // coroutine called inside a co_await expression twice.
    QCoro::Task<std::optional<QList<GeneratedImage>>> exchanging = exchangeTask(
        std::move(exchange), std::move(task), key, taskUUID, request.count, RunwareImageAdapter::Reply::submission);
    co_return co_await std::move(exchanging);
}

// The UUID and the count must be those of the submission: reply entries are matched by the first,
// and the second decides when the result is complete.
QCoro::Task<std::optional<QList<GeneratedImage>>> pollTask(Exchange exchange, QUuid taskUUID, int expectedCount)
{
    const QString key = co_await requireKey(*exchange.configuration);
    QCoro::Task<std::optional<QList<GeneratedImage>>> exchanging =
        exchangeTask(std::move(exchange), RunwareImageAdapter::getResponseTask(taskUUID), key, taskUUID, expectedCount,
                     RunwareImageAdapter::Reply::lookUp);
    co_return co_await std::move(exchanging);
}

// Submits once, then sleeps and looks up in turn until images arrive. An error from any step,
// cancellation during a sleep included, ends the run at once.
QCoro::Task<QList<GeneratedImage>> runTaskSteps(std::shared_ptr<const RunwareImageAdapter::Configuration> configuration,
                                                QList<ModelDescriptor> catalog, ImageGenerationRequest request,
                                                ModelDescriptor model, CancellationToken cancellation)
{
    // One UUID serves the submission and all look-ups; a look-up under another one would not name
    // this task.
    const QUuid taskUUID = configuration->taskID ? configuration->taskID() : QUuid::createUuid();
    // The request is copied here and not moved, because the polls below still read its count.
    QCoro::Task<std::optional<QList<GeneratedImage>>> submitting =
        submitTask(Exchange{configuration, cancellation}, std::move(catalog), request, std::move(model), taskUUID);
    const std::optional<QList<GeneratedImage>> accepted = co_await std::move(submitting);
    // The submission's reply may already hold the finished images, and then no look-up is made.
    if (accepted)
        co_return QList<GeneratedImage>(*accepted);
    AsyncClock &clock = configuration->clock ? *configuration->clock : ContinuousClock::shared();
    for (int poll = 0; poll < RunwareImageAdapter::maximumPolls; ++poll) {
        QCoro::Task<> waiting = clock.sleep(RunwareImageAdapter::pollInterval, cancellation);
        co_await std::move(waiting);
        QCoro::Task<std::optional<QList<GeneratedImage>>> polling =
            pollTask(Exchange{configuration, cancellation}, taskUUID, request.count);
        const std::optional<QList<GeneratedImage>> images = co_await std::move(polling);
        if (images)
            co_return QList<GeneratedImage>(*images);
    }
    // All polls are used up without a result. The call never returns, so the coroutine needs no
    // co_return after it.
    malformed();
}

// The interactive path has no job to keep a task's state in: a failed task reaches the user
// as the error Runware gave for it (a moderated prompt stays a content-policy refusal, which
// the prompt rewrite answers), and the finished images of a task that partly failed are kept.
QCoro::Task<QList<GeneratedImage>> runTask(std::shared_ptr<const RunwareImageAdapter::Configuration> configuration,
                                           QList<ModelDescriptor> catalog, ImageGenerationRequest request,
                                           ModelDescriptor model, CancellationToken cancellation)
{
    std::optional<MediaRemoteTaskError> remote;
    try {
        QCoro::Task<QList<GeneratedImage>> steps =
            runTaskSteps(std::move(configuration), std::move(catalog), std::move(request), std::move(model),
                         std::move(cancellation));
        co_return co_await std::move(steps);
    } catch (const MediaRemoteTaskError &error) {
        // Copied out of the handler so that its images and reason can be used below. Other
        // exceptions pass through unchanged.
        remote = error;
    }
    // With two of four images finished, the parser throws partlyFailed and the user gets an
    // ordinary result of two.
    if (remote->errorCase() == MediaRemoteTaskError::Case::partlyFailed)
        co_return QList<GeneratedImage>(remote->finishedImages());
    if (remote->reason())
        throw ProviderError(*remote->reason());
    // Runware said only that the task failed.
    throw ProviderError::providerMessage(runware, RedactedProviderMessage(u"This image task failed."_s));
}

} // namespace

RunwareImageAdapter::RunwareImageAdapter(Configuration configuration)
    : m_configuration(std::make_shared<const Configuration>(std::move(configuration)))
{}

// Built afresh on each call, so a newly adopted model appears the next time. Curated models come
// first and win over an adopted model with the same key; without a store the curated ones stand
// alone.
QList<ModelDescriptor> RunwareImageAdapter::catalogModels() const
{
    QList<ModelDescriptor> curated;
    for (const ModelDescriptor &model : curatedModels(runware)) {
        if (model.capabilities.contains(ModelCapability::images))
            curated.append(model);
    }
    const QList<ModelDescriptor> adopted =
        m_configuration->discoveredModels ? m_configuration->discoveredModels->descriptors() : QList<ModelDescriptor>{};
    return mergeRunwareModels(curated, adopted);
}

QCoro::Task<QList<ModelDescriptor>> RunwareImageAdapter::imageModels()
{
    co_return catalogModels();
}

// The catalogue is taken when generate is called, so a model adopted while the stream runs does
// not change how this request is resolved. The lambda captures copies and the shared
// configuration, not the adapter.
AsyncStream<ImageGenerationEvent> RunwareImageAdapter::generate(ImageGenerationRequest request, ModelDescriptor model,
                                                                GenerationContext)
{
    return ImageAdapterHelpers::imageGeneration(
        request.cancellation,
        [configuration = m_configuration, catalog = catalogModels(), request,
         model](CancellationToken cancellation) -> QCoro::Task<QList<GeneratedImage>> {
            return runTask(configuration, catalog, request, model, std::move(cancellation));
        },
        runware);
}

// The caller chooses the UUID, so it can be recorded before anything is sent and used with poll
// later. Unlike in generate, a partly failed task reaches the caller as the MediaRemoteTaskError
// itself, with the finished images inside.
QCoro::Task<std::optional<QList<GeneratedImage>>> RunwareImageAdapter::submit(ImageGenerationRequest request,
                                                                              ModelDescriptor model, QUuid taskID,
                                                                              CancellationToken cancellation)
{
    return submitTask({m_configuration, std::move(cancellation)}, catalogModels(), std::move(request), std::move(model),
                      taskID);
}

// Makes a single look-up without any waiting; an empty result means that the caller has to ask
// again.
QCoro::Task<std::optional<QList<GeneratedImage>>> RunwareImageAdapter::poll(QUuid taskID, int imageCount,
                                                                            CancellationToken cancellation)
{
    return pollTask({m_configuration, std::move(cancellation)}, taskID, imageCount);
}

// Fits the prompt to the limit, measured in code points. A prompt with fewer than two of them
// after trimming, an empty one included, is replaced by a stock sentence.
QString RunwareImageAdapter::positivePrompt(const QString &prompt)
{
    const QString trimmed = prompt.trimmed();
    if (scalarCount(trimmed) < 2)
        return u"A cinematic scene."_s;
    const QList<uint> scalars = trimmed.toUcs4();
    if (scalars.size() <= maximumPromptScalars)
        return trimmed;
    // Cutting the code points and not the QString keeps a surrogate pair from being split at the
    // limit.
    const QString prefix =
        QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()), maximumPromptScalars);
    QString cut = prefix;
    // Drops the last, possibly broken word. If the limit were 12, "a red fox, running" would be
    // cut to "a red fox, r", then to "a red fox," at the last space, and to "a red fox" once the
    // punctuation is stripped.
    const qsizetype space = cut.lastIndexOf(u' ');
    if (space >= 0)
        cut.truncate(space);
    cut = trimmedOf(cut, u" ,.;:");
    if (scalarCount(cut) >= 2)
        return cut;
    // Reached when the word cut leaves too little: "a" followed by one endless word shrinks to
    // "a", so the hard cut through that word is used instead.
    return prefix.trimmed();
}

// Asynchronous delivery is what makes look-ups necessary, and URL output is what parseTaskResponse
// reads as imageURL; neither can change without the parser. Optional settings are written only
// when present.
QByteArray RunwareImageAdapter::inferenceTask(const ImageGenerationRequest &request, const ModelDescriptor &model,
                                              int width, int height, const QUuid &taskUUID)
{
    const QString modelID = runwareModelID(model);
    // Decides two things below: that a negative prompt is sent, and that references are nested
    // under "inputs".
    const bool qwen = modelID.startsWith(u"alibaba:qwen-image"_s);
    QJsonObject task{{u"taskType"_s, u"imageInference"_s},
                     {u"taskUUID"_s, RunwareTaskWire::taskIDText(taskUUID)},
                     {u"model"_s, modelID},
                     {u"positivePrompt"_s, positivePrompt(request.prompt)},
                     {u"width"_s, width},
                     {u"height"_s, height},
                     {u"numberResults"_s, request.count},
                     {u"includeCost"_s, true},
                     {u"outputFormat"_s, u"JPG"_s},
                     {u"outputQuality"_s, 75},
                     {u"deliveryMethod"_s, u"async"_s},
                     {u"outputType"_s, u"URL"_s}};
    // For other model families a negative prompt is left out without an error.
    if (request.negative && !request.negative->isEmpty()
        && (modelID.startsWith(u"runware:108"_s) || qwen || modelID.startsWith(u"runware:400"_s)))
        task.insert(u"negativePrompt"_s, *request.negative);
    if (request.guidance)
        task.insert(u"CFGScale"_s, *request.guidance);
    // submitTask has already held the steps to 1 to 50 for such models; the test for more than
    // zero matters when this method is called directly.
    if (model.imageOptions && model.imageOptions->supportsSteps && request.steps > 0)
        task.insert(u"steps"_s, request.steps);
    if (request.seed)
        task.insert(u"seed"_s, qint64(*request.seed));
    if (!request.referenceImages.isEmpty()) {
        QJsonArray references;
        for (const ImageReference &reference : request.referenceImages)
            references.append(dataURL(reference));
        if (qwen)
            task.insert(u"inputs"_s, QJsonObject{{u"referenceImages"_s, references}});
        else
            task.insert(u"referenceImages"_s, references);
    }
    return ImageAdapterHelpers::encodeJSONObjectBody(task, runware);
}

QByteArray RunwareImageAdapter::getResponseTask(const QUuid &taskUUID)
{
    return ImageAdapterHelpers::encodeJSONObjectBody(
        QJsonObject{{u"taskType"_s, u"getResponse"_s}, {u"taskUUID"_s, RunwareTaskWire::taskIDText(taskUUID)}},
        runware);
}

// Ends in one of three ways: the images, an empty optional while the task is unfinished, or an
// exception. Entries naming other tasks are ignored. More entries than images asked for count as
// malformed, and so does having none without an error to explain it.
std::optional<QList<GeneratedImage>> RunwareImageAdapter::parseTaskResponse(QByteArrayView body, const QUuid &taskUUID,
                                                                            int expectedCount, const QString &key,
                                                                            Reply kind)
{
    QJsonValue root;
    try {
        root = json::parseJson(body);
    } catch (const std::exception &) {
        malformed();
    }
    if (!root.isObject())
        malformed();
    const QJsonObject reply = root.toObject();
    std::optional<ProviderError> reason = RunwareTaskWire::readTaskErrors(reply, 200, taskUUID, key, kind);
    // Noted now because `reason` may later be filled from a failed result, while the count below
    // needs to know whether the reply had error entries.
    const bool errorEntries = reason.has_value();

    QList<QJsonObject> entries;
    for (const QJsonObject &entry : RunwareTaskWire::objectsIn(reply, "data"_L1)) {
        if (RunwareTaskWire::namesTask(entry.value("taskUUID"_L1), taskUUID))
            entries.append(entry);
    }
    // A looked-up task whose only word is an error entry failed as a whole.
    if (entries.isEmpty() && errorEntries)
        throw RunwareTaskWire::taskFailure(std::move(reason));
    if (entries.isEmpty() || entries.size() > expectedCount)
        malformed();
    int processing = 0;
    int failed = 0;
    QList<GeneratedImage> images;
    for (const QJsonObject &entry : std::as_const(entries)) {
        const QJsonValue type = entry.value("taskType"_L1);
        // A missing task type is tolerated; a different one is not.
        if (type.isString() && type.toString() != u"imageInference"_s)
            malformed();
        if (RunwareTaskWire::resultFailed(entry)) {
            ++failed;
            // The first reason found is kept, and one from the reply's error entries takes
            // precedence over those of single results.
            if (!reason)
                reason = RunwareTaskWire::resultError(entry, key);
            continue;
        }
        const QJsonValue status = entry.value("status"_L1);
        // An image URL makes an entry finished whatever its status says. Without one, any status
        // other than "processing" does, and the missing URL is then malformed. An entry with
        // neither field is still being made.
        const bool finished =
            entry.contains("imageURL"_L1) || (entry.contains("status"_L1) && status != QJsonValue(u"processing"_s));
        if (!finished) {
            ++processing;
            continue;
        }
        const QJsonValue url = entry.value("imageURL"_L1);
        if (!url.isString())
            malformed();
        images.append(ImageAdapterHelpers::generatedImageFromRemoteURL(url.toString(), runware));
    }
    // Each image of a task reports on its own: the task is done once none is still being made.
    if (processing > 0)
        return std::nullopt;
    // Runware lists every result of the task it runs, so once one has failed (a task status of
    // "error", or an error entry) and none is being made, a result it does not list will never
    // come: it failed too.
    if (failed > 0 || errorEntries)
        failed = expectedCount - int(images.size());
    // Without any failure a short list is not the end: three images of four give 3 + 0 < 4, so the
    // task is looked up again.
    if (images.size() + failed < expectedCount)
        return std::nullopt;
    // Of four wanted, two images, one failed result and one unlisted make failed 4 - 2 = 2, a
    // partial failure. Four images beside an error entry make 4 - 4 = 0, and the images are
    // returned as a full success.
    if (failed == 0)
        return images;
    if (images.isEmpty())
        throw RunwareTaskWire::taskFailure(std::move(reason));
    throw MediaRemoteTaskError::partlyFailed(runware, std::move(images), failed, std::move(reason));
}

} // namespace tessary
