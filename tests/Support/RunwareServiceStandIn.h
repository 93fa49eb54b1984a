#pragma once

#include "LoopbackServer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

namespace tessary::test {

// Runware's task endpoint and clip host on one TLS loopback server. It keeps its tasks across
// the runs of a test, as the service does across a restart of the app: every videoInference
// and imageInference is counted per task UUID, getResponse answers from the task's script,
// and the clip of a finished video task is served under "/video/<task>.mp4". A modelSearch
// answers `searchResults`. Requests the service refuses (no key, not one task, an unknown or
// missing member, a task it never received) get its refusal as the service sends it: an
// "errors" array with the HTTP status of its kind (401, 400). The scripts answer the other
// forms the service uses, at submission or at look-up alike: an "errors" array with 400, 401,
// 402, 429, 5xx and with 200; a task "status" of "error", with or without its own "error"
// object and with no "errors" array (one entry for a whole image task, or one per result);
// one result of two failing.
class RunwareServiceStandIn {
public:
    static constexpr const char *key = "rw-test-key";

    // What the service answers for one request of a task: the submission (poll 0 is the
    // answer to videoInference) or its n-th getResponse. Absent: the default below.
    using Script = std::function<std::optional<LoopbackReply>(const QString &task, int poll)>;

    LoopbackServer server{LoopbackServer::Tls::trusted};
    // By default a submission is processing (an image task: accepted) and the first poll finds
    // the clip or the images ready.
    Script script;
    // The bytes of every clip.
    QByteArray clipBytes;
    // Where the images of a finished task are said to be: "<base><task>-<n>.jpg".
    QString imageURLBase;
    // Where the clip of a finished video task is said to be: "<base><task>.mp4", the base's path
    // being "/video/"; the server itself serves it.
    QString clipURLBase;
    // What every modelSearch finds.
    QJsonArray searchResults;
    // Clip requests are read and never answered.
    bool stallDownloads = false;

    RunwareServiceStandIn()
    {
        server.setResponder([this](const ReceivedRequest &request) { return answer(request); });
        imageURLBase = server.url(QStringLiteral("/image/")).toString();
        clipURLBase = server.url(QStringLiteral("/video/")).toString();
    }

    QUrl origin() const { return server.origin(); }
    QUrl clipURL(const QString &task) const { return QUrl(clipURLBase + task + QStringLiteral(".mp4")); }

    int submissions(const QString &task) const { return m_submissions.value(task.toLower()); }
    int totalSubmissions() const
    {
        int total = 0;
        for (int count : m_submissions)
            total += count;
        return total;
    }
    int polls(const QString &task) const { return m_polls.value(task.toLower()); }
    // Every getResponse for the task, the ones for a task the service never received included.
    int lookUps(const QString &task) const { return m_lookUps.value(task.toLower()); }
    int totalPolls() const
    {
        int total = 0;
        for (int count : m_polls)
            total += count;
        return total;
    }
    int downloads() const { return m_downloads; }
    int searches() const { return m_searches; }
    // The last task object received, and the request that carried it.
    QJsonObject lastTask() const { return m_lastTask; }
    ReceivedRequest lastRequest() const { return m_lastRequest; }

    // The replies the service gives.
    static QByteArray item(const QString &task, const QJsonObject &extra)
    {
        QJsonObject object{{QStringLiteral("taskType"), QStringLiteral("videoInference")},
                           {QStringLiteral("taskUUID"), task}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            object.insert(it.key(), it.value());
        return QJsonDocument(QJsonObject{{QStringLiteral("data"), QJsonArray{object}}}).toJson(QJsonDocument::Compact);
    }
    static LoopbackReply processing(const QString &task, std::optional<int> progress = std::nullopt)
    {
        QJsonObject extra{{QStringLiteral("status"), QStringLiteral("processing")}};
        if (progress)
            extra.insert(QStringLiteral("progress"), *progress);
        return LoopbackReply::json(200, item(task, extra));
    }
    LoopbackReply finished(const QString &task, double cost = 0.0303) const
    {
        return LoopbackReply::json(200, item(task, {{QStringLiteral("status"), QStringLiteral("success")},
                                                    {QStringLiteral("videoURL"), clipURL(task).toString()},
                                                    {QStringLiteral("videoUUID"), task},
                                                    {QStringLiteral("cost"), cost}}));
    }
    static QByteArray imageEntries(const QString &task, const QList<QJsonObject> &entries)
    {
        QJsonArray data;
        for (QJsonObject entry : entries) {
            entry.insert(QStringLiteral("taskType"), QStringLiteral("imageInference"));
            entry.insert(QStringLiteral("taskUUID"), task);
            data.append(entry);
        }
        return QJsonDocument(QJsonObject{{QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact);
    }
    // An image task still being made: one entry of status "processing".
    static LoopbackReply processingImages(const QString &task)
    {
        return LoopbackReply::json(
            200, imageEntries(task, {QJsonObject{{QStringLiteral("status"), QStringLiteral("processing")}}}));
    }
    LoopbackReply finishedImages(const QString &task, int count) const
    {
        QList<QJsonObject> entries;
        for (int n = 0; n < count; ++n)
            entries.append(
                {{QStringLiteral("status"), QStringLiteral("success")},
                 {QStringLiteral("imageURL"), imageURLBase + task + u'-' + QString::number(n) + QStringLiteral(".jpg")},
                 {QStringLiteral("imageUUID"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                 {QStringLiteral("cost"), 0.0013}});
        return LoopbackReply::json(200, imageEntries(task, entries));
    }
    // A video task that failed after it was accepted: its entry says so, and why when `code`
    // is given.
    static LoopbackReply failedTask(const QString &task, const QString &code = {}, const QString &message = {})
    {
        QJsonObject extra{{QStringLiteral("status"), QStringLiteral("error")}};
        if (!code.isEmpty())
            extra.insert(QStringLiteral("error"),
                         QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
        return LoopbackReply::json(200, item(task, extra));
    }

    // Runware's error reply: an "errors" array of one entry, with the status it comes with.
    // The entry names the task (and its type) when there is one; `parameter` is the request
    // member concerned.
    static LoopbackReply error(int status, const QString &code, const QString &message, const QString &task,
                               const QString &taskType = {}, const QString &parameter = {})
    {
        QJsonObject entry{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
        if (!task.isEmpty())
            entry.insert(QStringLiteral("taskUUID"), task);
        if (!taskType.isEmpty())
            entry.insert(QStringLiteral("taskType"), taskType);
        if (!parameter.isEmpty())
            entry.insert(QStringLiteral("parameter"), parameter);
        return LoopbackReply::json(
            status,
            QJsonDocument(QJsonObject{{QStringLiteral("errors"), QJsonArray{entry}}}).toJson(QJsonDocument::Compact));
    }
    // A refusal with the status it came with, for a status whose cause does not matter here.
    static LoopbackReply refusal(int status, const QString &task)
    {
        switch (status) {
        case 401:
            return error(401, QStringLiteral("invalidApiKey"),
                         QStringLiteral("Invalid API key. Get one at https://my.runware.ai/signup"), {},
                         QStringLiteral("authentication"), QStringLiteral("apiKey"));
        case 402:
            return insufficientCredits(task);
        case 429:
            return error(429, QStringLiteral("rateLimitExceeded"),
                         QStringLiteral("Too many requests. Slow down and try again."), task);
        default:
            break;
        }
        if (status >= 500)
            return error(status, QStringLiteral("internalServerError"),
                         QStringLiteral("An unexpected error occurred. Please try again later."), task);
        return error(status, QStringLiteral("invalidParameter"), QStringLiteral("Refused by the stand-in"), task);
    }
    // A prompt the content moderation refused, in the status given: 400 for a refused
    // submission, 200 as Runware answers some of them too.
    static LoopbackReply moderation(int status, const QString &task, const QString &taskType = {})
    {
        return error(status, QStringLiteral("contentModerated"),
                     QStringLiteral("The prompt was flagged by content moderation."), task, taskType,
                     QStringLiteral("positivePrompt"));
    }
    static LoopbackReply insufficientCredits(const QString &task)
    {
        return error(402, QStringLiteral("insufficientCredits"),
                     QStringLiteral("Insufficient credits to run this task. Add funds to your account."), task);
    }
    // The answer to a getResponse for a task id the service never received.
    static LoopbackReply unknownTask(const QString &task)
    {
        return error(400, QStringLiteral("taskNotFound"),
                     QStringLiteral("There is no task with the given taskUUID, or its results have expired."), task,
                     QStringLiteral("getResponse"), QStringLiteral("taskUUID"));
    }
    // An image task of `finished` + `failed` results: the finished ones with their images, the
    // failed ones with status "error", each with its own error unless `withReasons` is false.
    LoopbackReply imageResults(const QString &task, int finished, int failed, bool withReasons = true) const
    {
        QList<QJsonObject> entries;
        for (int n = 0; n < finished; ++n)
            entries.append(
                {{QStringLiteral("status"), QStringLiteral("success")},
                 {QStringLiteral("imageURL"), imageURLBase + task + u'-' + QString::number(n) + QStringLiteral(".jpg")},
                 {QStringLiteral("imageUUID"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                 {QStringLiteral("cost"), 0.0013}});
        for (int n = 0; n < failed; ++n) {
            QJsonObject entry{{QStringLiteral("status"), QStringLiteral("error")},
                              {QStringLiteral("imageUUID"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
            if (withReasons)
                entry.insert(QStringLiteral("error"),
                             QJsonObject{{QStringLiteral("code"), QStringLiteral("inferenceError")},
                                         {QStringLiteral("message"), QStringLiteral("The image could not be made.")}});
            entries.append(entry);
        }
        return LoopbackReply::json(200, imageEntries(task, entries));
    }
    // The answer to a getResponse for a task that failed as a whole: `count` entries of status
    // "error" and no "errors" array; a count of 1 is the task's own status, whatever number of
    // images it was to make.
    static LoopbackReply failedImages(const QString &task, int count)
    {
        QList<QJsonObject> entries;
        for (int n = 0; n < count; ++n)
            entries.append({{QStringLiteral("status"), QStringLiteral("error")}});
        return LoopbackReply::json(200, imageEntries(task, entries));
    }

private:
    LoopbackReply answer(const ReceivedRequest &request)
    {
        if (request.method == "GET" && request.path().startsWith(QStringLiteral("/video/"))) {
            const QString task = request.path().mid(7).chopped(4);
            if (!m_finished.contains(task))
                return LoopbackReply::text(404, "no such clip");
            if (stallDownloads)
                return LoopbackReply::stall();
            ++m_downloads;
            return LoopbackReply::text(200, clipBytes, "video/mp4");
        }
        if (request.method != "POST" || request.path() != QStringLiteral("/v1"))
            return LoopbackReply::text(404, "not found");
        if (request.header("Authorization") != QByteArray("Bearer ") + key)
            return refusal(401, {});
        const QJsonDocument body = QJsonDocument::fromJson(request.body);
        if (!body.isArray() || body.array().size() != 1 || !body.array().first().isObject())
            return error(400, QStringLiteral("invalidRequestBody"),
                         QStringLiteral("The request body must be a JSON array of task objects."), {});
        const QJsonObject task = body.array().first().toObject();
        const QString id = task.value(QStringLiteral("taskUUID")).toString();
        const QString type = task.value(QStringLiteral("taskType")).toString();
        static const QSet<QString> inferenceKeys{
            QStringLiteral("taskType"),        QStringLiteral("taskUUID"),    QStringLiteral("model"),
            QStringLiteral("deliveryMethod"),  QStringLiteral("outputType"),  QStringLiteral("outputFormat"),
            QStringLiteral("numberResults"),   QStringLiteral("includeCost"), QStringLiteral("positivePrompt"),
            QStringLiteral("duration"),        QStringLiteral("resolution"),  QStringLiteral("inputs"),
            QStringLiteral("providerSettings")};
        static const QSet<QString> imageKeys{
            QStringLiteral("taskType"),       QStringLiteral("taskUUID"),       QStringLiteral("model"),
            QStringLiteral("positivePrompt"), QStringLiteral("width"),          QStringLiteral("height"),
            QStringLiteral("numberResults"),  QStringLiteral("includeCost"),    QStringLiteral("outputFormat"),
            QStringLiteral("outputQuality"),  QStringLiteral("deliveryMethod"), QStringLiteral("outputType")};
        static const QSet<QString> imageOptionalKeys{QStringLiteral("negativePrompt"),  QStringLiteral("CFGScale"),
                                                     QStringLiteral("steps"),           QStringLiteral("seed"),
                                                     QStringLiteral("referenceImages"), QStringLiteral("inputs")};
        static const QSet<QString> searchKeys{QStringLiteral("taskType"),   QStringLiteral("taskUUID"),
                                              QStringLiteral("search"),     QStringLiteral("category"),
                                              QStringLiteral("visibility"), QStringLiteral("limit"),
                                              QStringLiteral("offset"),     QStringLiteral("sort")};
        static const QSet<QString> responseKeys{QStringLiteral("taskType"), QStringLiteral("taskUUID")};
        const QStringList keys = task.keys();
        const QSet<QString> given(keys.cbegin(), keys.cend());
        if (id.isEmpty() || id != id.toLower())
            return error(400, QStringLiteral("invalidTaskUUID"),
                         QStringLiteral("Invalid value for 'taskUUID' parameter. It must be a UUID v4."), id, type,
                         QStringLiteral("taskUUID"));
        m_lastTask = task;
        m_lastRequest = request;
        int poll = 0;
        if (type == QStringLiteral("videoInference") && given == inferenceKeys) {
            ++m_submissions[id];
            m_known.insert(id);
        } else if (type == QStringLiteral("imageInference") && given.contains(imageKeys)
                   && (given - imageKeys - imageOptionalKeys).isEmpty()) {
            ++m_submissions[id];
            m_known.insert(id);
            m_imageCounts.insert(id, task.value(QStringLiteral("numberResults")).toInt());
        } else if (type == QStringLiteral("modelSearch") && given == searchKeys) {
            ++m_searches;
            return LoopbackReply::json(
                200, QJsonDocument(QJsonObject{{QStringLiteral("data"),
                                                QJsonArray{QJsonObject{{QStringLiteral("taskType"), type},
                                                                       {QStringLiteral("taskUUID"), id},
                                                                       {QStringLiteral("results"), searchResults}}}}})
                         .toJson(QJsonDocument::Compact));
        } else if (type == QStringLiteral("getResponse") && given == responseKeys) {
            ++m_lookUps[id];
            if (!m_known.contains(id))
                return unknownTask(id);
            poll = ++m_polls[id];
        } else {
            const QStringList unknown = QStringList(
                (given - inferenceKeys - imageKeys - imageOptionalKeys - searchKeys - responseKeys).values());
            return error(
                400, unknown.isEmpty() ? QStringLiteral("missingParameter") : QStringLiteral("unsupportedParameter"),
                unknown.isEmpty() ? QStringLiteral("A required parameter is missing for this task type.")
                                  : QStringLiteral("Unsupported parameter: ") + unknown.first(),
                id, type, unknown.value(0));
        }
        std::optional<LoopbackReply> scripted = script ? script(id, poll) : std::nullopt;
        const auto images = m_imageCounts.constFind(id);
        const bool isImageTask = images != m_imageCounts.constEnd();
        LoopbackReply reply = scripted      ? std::move(*scripted)
                              : isImageTask ? (poll == 0 ? LoopbackReply::json(200, imageEntries(id, {QJsonObject{}}))
                                                         : finishedImages(id, *images))
                              : poll == 0   ? processing(id)
                                            : finished(id);
        // A clip the service reported may be fetched from then on.
        for (const LoopbackReply::Write &write : reply.plan().writes) {
            if (write.bytes.contains("videoURL"))
                m_finished.insert(id);
        }
        return reply;
    }

    QHash<QString, int> m_submissions;
    QHash<QString, int> m_polls;
    QHash<QString, int> m_lookUps;
    QSet<QString> m_known;
    QSet<QString> m_finished;
    QHash<QString, int> m_imageCounts;
    int m_downloads = 0;
    int m_searches = 0;
    QJsonObject m_lastTask;
    ReceivedRequest m_lastRequest;
};

} // namespace tessary::test
