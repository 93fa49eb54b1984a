#pragma once

#include "ProviderError.h"
#include "ProviderRequest.h"
#include "ProviderTransport.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace tessary {

// Runware's task API: an https origin without a path; made once. Tests hand the adapters
// origins of their own.
const QUrl &runwareAPIOrigin();

// The pieces of Runware's task protocol every Runware client shares: one task object in a
// JSON array posted to "<origin>/v1" with the key, and replies whose "errors" and "data"
// entries name their task by UUID.
namespace RunwareTaskWire {

// The task UUID as Runware is sent it: hyphenated, lower case, no braces.
QString taskIDText(const QUuid &taskUUID);
// Whether a reply member names the task: a string equal to its text in any letter case.
bool namesTask(const QJsonValue &value, const QUuid &taskUUID);
// A member that is an array of objects; anything else (one element that is no object
// included) gives nothing.
QList<QJsonObject> objectsIn(const QJsonObject &reply, QLatin1StringView key);

// The POST of `body` (the JSON array) to `apiOrigin` + "v1" with the key as bearer token.
ProviderRequest taskRequest(const QUrl &apiOrigin, const QByteArray &body, const QString &key, int timeoutMilliseconds);
// A task object wrapped in the array Runware expects.
QByteArray taskArray(const QByteArray &taskObject);

// The "errors" entries that concern the task: those naming it, and those naming no task.
QList<QJsonObject> taskErrors(const QJsonObject &reply, const QUuid &taskUUID);
// Whether an "errors" entry says that Runware has no task of the id asked about.
bool isUnknownTask(const QJsonObject &entry);
// What an "errors" entry means, read from its code first and then from the HTTP status it came
// with: a code speaking of filters, safety, moderation or blocked content is a content-policy
// refusal; credits, quota or balance (or 402) the quota error; a rate or concurrency limit (or
// 429) a rate limit; the key (or 401) an authentication failure; 403 a permission refusal; a
// 5xx an unavailable service; any other 4xx a rejected request and a 200 the provider's message,
// each with Runware's own message. Every occurrence of `key` in the message is redacted.
ProviderError entryError(const QJsonObject &entry, int status, const QString &key,
                         std::optional<NormalizedRetryAfter> retryAfter = std::nullopt);

// Runware answers a refused request with a 4xx (or 5xx) status and its "errors" array. A reply
// the transport returned whatever its status (see `taskPolicy`) passes when its status is 2xx;
// otherwise this throws what it says about the task: the ProviderError of its first entry,
// MediaRemoteTaskError unknownTask when Runware does not know the task, and for a reply
// without a readable entry the HTTP error the transport would have given.
void checkReplyStatus(const ProviderDataResponse &response, const QUuid &taskUUID, const QString &key);
// The policy of a task request: Runware's origin, the byte limit, and every status answered.
ResponsePolicy taskPolicy(const QUrl &apiOrigin, qint64 maximumReplyBytes);

} // namespace RunwareTaskWire

} // namespace tessary
