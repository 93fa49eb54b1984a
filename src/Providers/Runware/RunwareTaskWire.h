#pragma once

#include "MediaRemoteTaskError.h"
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

// Which request a reply answers: a submission, or a look-up (getResponse) of a task Runware
// acknowledged.
enum class Reply { submission, lookUp };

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
// Whether an error refuses only the request that carried it (the key, a permission, a rate
// limit, an unavailable service) and so says nothing of a task Runware already holds.
bool refusesOnlyTheRequest(const ProviderError &error);

// The one reading of Runware's "errors" entries about a task, in every form Runware sends them:
// with HTTP 200 or an error status, in answer to a submission or to a look-up. Returns nothing
// when no entry concerns the task. Otherwise the first entry decides, and this throws:
// MediaRemoteTaskError unknownTask when Runware has no such task; for a submission, the
// refusal as its ProviderError (no task was made); for a look-up, the ProviderError of an entry
// that refuses only the look-up (`refusesOnlyTheRequest`: the task may still finish). For a
// look-up whose entry ends the task (moderation, a rejected parameter, a failure of Runware's
// own), it returns that error as the task's reason: the reply's results tell whether the whole
// task or only some of its results failed.
std::optional<ProviderError> readTaskErrors(const QJsonObject &reply, int status, const QUuid &taskUUID,
                                            const QString &key, Reply kind,
                                            std::optional<NormalizedRetryAfter> retryAfter = std::nullopt);
// A task Runware reports as failed, with its reason where Runware gave one.
MediaRemoteTaskError taskFailure(std::optional<ProviderError> reason);
// The reason a result entry whose "status" is "error" carries in its own "error" object;
// nothing for any other entry, or one without a readable error.
std::optional<ProviderError> resultError(const QJsonObject &entry, const QString &key);
// Whether a result entry says its result failed: its "status" is "error".
bool resultFailed(const QJsonObject &entry);

// A reply the transport returned whatever its status (see `taskPolicy`) passes when its status
// is 2xx; otherwise this throws what it says about the task through `readTaskErrors` (a look-up
// answered with an error status and an entry that ends the task: MediaRemoteTaskError failed
// with that reason), and for a reply without a readable entry the HTTP error the transport
// would have given.
void checkReplyStatus(const ProviderDataResponse &response, const QUuid &taskUUID, const QString &key, Reply kind);
// The policy of a task request: Runware's origin, the byte limit, and every status answered.
ResponsePolicy taskPolicy(const QUrl &apiOrigin, qint64 maximumReplyBytes);

} // namespace RunwareTaskWire

} // namespace tessary
