#include "RunwareTaskWire.h"

#include "JsonCoding.h"
#include "ProviderTransportError.h"
#include "RetryAfterReader.h"
#include "SafeProviderErrorBody.h"

#include <QJsonArray>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace tessary {

const QUrl &runwareAPIOrigin()
{
    static const QUrl origin(u"https://api.runware.ai"_s);
    return origin;
}

namespace RunwareTaskWire {

QString taskIDText(const QUuid &taskUUID)
{
    return taskUUID.toString(QUuid::WithoutBraces).toLower();
}

bool namesTask(const QJsonValue &value, const QUuid &taskUUID)
{
    return value.isString() && value.toString().compare(taskIDText(taskUUID), Qt::CaseInsensitive) == 0;
}

QList<QJsonObject> objectsIn(const QJsonObject &reply, QLatin1StringView key)
{
    const QJsonValue member = reply.value(key);
    if (!member.isArray())
        return {};
    QList<QJsonObject> objects;
    for (const QJsonValue &element : member.toArray()) {
        if (!element.isObject())
            return {};
        objects.append(element.toObject());
    }
    return objects;
}

ProviderRequest taskRequest(const QUrl &apiOrigin, const QByteArray &body, const QString &key, int timeoutMilliseconds)
{
    QUrl url = apiOrigin;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"v1"_s);
    ProviderRequest request;
    request.method = QByteArrayLiteral("POST");
    request.request.setUrl(url);
    request.request.setTransferTimeout(timeoutMilliseconds);
    request.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    request.request.setRawHeader("Content-Type", "application/json");
    request.body = body;
    return request;
}

QByteArray taskArray(const QByteArray &taskObject)
{
    return '[' + taskObject + ']';
}

QList<QJsonObject> taskErrors(const QJsonObject &reply, const QUuid &taskUUID)
{
    QList<QJsonObject> concerning;
    for (const QJsonObject &entry : objectsIn(reply, "errors"_L1)) {
        const QJsonValue named = entry.value("taskUUID"_L1);
        if (!named.isString() || namesTask(named, taskUUID))
            concerning.append(entry);
    }
    return concerning;
}

bool isUnknownTask(const QJsonObject &entry)
{
    const QString code = entry.value("code"_L1).toString();
    return code.compare(u"taskNotFound"_s, Qt::CaseInsensitive) == 0
           || code.compare(u"taskFailedOrNotFound"_s, Qt::CaseInsensitive) == 0;
}

ProviderError entryError(const QJsonObject &entry, int status, const QString &key,
                         std::optional<NormalizedRetryAfter> retryAfter)
{
    constexpr ProviderID runware = ProviderID::runware;
    const QString code = entry.value("code"_L1).toString().toLower();
    const QJsonValue messageValue = entry.value("message"_L1);
    const QString raw = messageValue.isString() ? messageValue.toString() : u"Runware task failed"_s;
    const RedactedProviderMessage message(raw, QStringList{key});
    const auto mentions = [&](std::initializer_list<QLatin1StringView> words) {
        return std::any_of(words.begin(), words.end(), [&](QLatin1StringView word) { return code.contains(word); });
    };
    if (mentions({"filter"_L1, "safety"_L1, "nsfw"_L1, "content"_L1, "moderation"_L1, "blocked"_L1, "unsafe"_L1,
                  "sensitive"_L1}))
        return ProviderError::contentPolicy(runware, message);
    if (mentions({"credit"_L1, "quota"_L1, "balance"_L1, "paymentrequired"_L1}) || status == 402)
        return ProviderError::quota(runware);
    if (mentions({"ratelimit"_L1, "concurrentrequestlimit"_L1, "toomanyrequests"_L1}) || status == 429)
        return ProviderError::rateLimit(runware, retryAfter);
    if (mentions({"apikey"_L1, "unauthorized"_L1, "authentication"_L1}) || status == 401)
        return ProviderError::authentication(runware);
    if (mentions({"forbidden"_L1, "permission"_L1}) || status == 403)
        return ProviderError::permission(runware);
    if (status >= 500)
        return ProviderError::unavailable(runware);
    if (status >= 400)
        return status == 400 || status == 404 || status == 409 || status == 422
                   ? ProviderError::invalidRequest(runware, message)
                   : ProviderError::providerMessage(runware, message);
    return ProviderError::providerMessage(runware, message);
}

bool refusesOnlyTheRequest(const ProviderError &error)
{
    switch (error.errorCase()) {
    case ProviderError::Case::authentication:
    case ProviderError::Case::permission:
    case ProviderError::Case::rateLimit:
    case ProviderError::Case::unavailable:
        return true;
    default:
        return false;
    }
}

namespace {

// Why a task ended, as Runware put it: an error whose case has no text of its own (no credits
// left) reads as Runware's message instead.
ProviderError endingReason(const QJsonObject &entry, int status, const QString &key)
{
    const ProviderError error = entryError(entry, status, key);
    const QJsonValue message = entry.value("message"_L1);
    if (error.providerText() || !message.isString())
        return error;
    return ProviderError::providerMessage(ProviderID::runware,
                                          RedactedProviderMessage(message.toString(), QStringList{key}));
}

} // namespace

std::optional<ProviderError> readTaskErrors(const QJsonObject &reply, int status, const QUuid &taskUUID,
                                            const QString &key, Reply kind,
                                            std::optional<NormalizedRetryAfter> retryAfter)
{
    // One task is sent at a time: an entry naming no task, or this one, is about it.
    const QList<QJsonObject> entries = taskErrors(reply, taskUUID);
    if (entries.isEmpty())
        return std::nullopt;
    const QJsonObject &first = entries.first();
    const ProviderError error = entryError(first, status, key, retryAfter);
    if (isUnknownTask(first))
        throw MediaRemoteTaskError(ProviderID::runware, MediaRemoteTaskError::Case::unknownTask, error);
    if (kind == Reply::submission || refusesOnlyTheRequest(error))
        throw error;
    return endingReason(first, status, key);
}

MediaRemoteTaskError taskFailure(std::optional<ProviderError> reason)
{
    return MediaRemoteTaskError(ProviderID::runware, MediaRemoteTaskError::Case::failed, std::move(reason));
}

bool resultFailed(const QJsonObject &entry)
{
    return entry.value("status"_L1) == QJsonValue(u"error"_s);
}

std::optional<ProviderError> resultError(const QJsonObject &entry, const QString &key)
{
    const QJsonValue own = entry.value("error"_L1);
    if (!resultFailed(entry) || !own.isObject())
        return std::nullopt;
    return endingReason(own.toObject(), 200, key);
}

void checkReplyStatus(const ProviderDataResponse &response, const QUuid &taskUUID, const QString &key, Reply kind)
{
    const int status = response.response.statusCode;
    if (status >= 200 && status <= 299)
        return;
    const auto retryAfter = RetryAfterReader::fromHeaders(response.response.headers, QDateTime::currentDateTimeUtc());
    QJsonObject reply;
    try {
        reply = json::parseJson(response.body).toObject();
    } catch (const std::exception &) {
    }
    // An error status carries no results: an entry that ends the task ends all of it.
    if (std::optional<ProviderError> reason = readTaskErrors(reply, status, taskUUID, key, kind, retryAfter))
        throw taskFailure(std::move(reason));
    std::optional<RedactedProviderMessage> body;
    if (!response.body.isEmpty())
        body = SafeProviderErrorBody::redactedBody(response.body, RedactedProviderMessage::maximumBytes, {key});
    throw ProviderTransportError::http(ProviderHTTPError(ProviderID::runware, status, retryAfter, std::move(body)));
}

ResponsePolicy taskPolicy(const QUrl &apiOrigin, qint64 maximumReplyBytes)
{
    ResponsePolicy policy{ProviderID::runware, apiOrigin, maximumReplyBytes, false};
    policy.answersEveryStatus = true;
    return policy;
}

} // namespace RunwareTaskWire

} // namespace tessary
