#include "RunwareTaskWire.h"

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

std::optional<ProviderError> taskError(const QJsonObject &reply, const QUuid &taskUUID, const QString &key)
{
    for (const QJsonObject &entry : objectsIn(reply, "errors"_L1)) {
        const QJsonValue named = entry.value("taskUUID"_L1);
        if (named.isString() && !namesTask(named, taskUUID))
            continue;
        const QString code = entry.value("code"_L1).toString().toLower();
        const QJsonValue messageValue = entry.value("message"_L1);
        const QString raw = messageValue.isString() ? messageValue.toString() : u"Runware task failed"_s;
        const RedactedProviderMessage message(raw, QStringList{key});
        const auto mentions = [&](std::initializer_list<QLatin1StringView> words) {
            return std::any_of(words.begin(), words.end(), [&](QLatin1StringView word) { return code.contains(word); });
        };
        if (mentions({"filter"_L1, "safety"_L1, "nsfw"_L1, "content"_L1, "moderation"_L1}))
            return ProviderError::contentPolicy(ProviderID::runware, message);
        if (mentions({"ratelimit"_L1, "concurrentrequestlimit"_L1}))
            return ProviderError::rateLimit(ProviderID::runware);
        return ProviderError::providerMessage(ProviderID::runware, message);
    }
    return std::nullopt;
}

} // namespace RunwareTaskWire

} // namespace tessary
