#pragma once

#include "ProviderError.h"
#include "ProviderRequest.h"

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

// The first "errors" entry that concerns the task (one naming it, or one naming no task),
// as the ProviderError it means: a code speaking of filters, safety or moderation is a
// content-policy refusal, a rate or concurrency limit a rate limit, anything else the
// provider's message. Every occurrence of `key` in the message is redacted. Nothing when no
// entry concerns the task.
std::optional<ProviderError> taskError(const QJsonObject &reply, const QUuid &taskUUID, const QString &key);

} // namespace RunwareTaskWire

} // namespace tessary
