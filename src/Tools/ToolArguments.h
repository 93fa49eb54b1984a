#pragma once

#include <QJsonObject>
#include <QString>

namespace tessary {

// The arguments of a tool call as a JSON object. Anything else (an array, a bare value,
// malformed or empty text) fails with invalidArguments "Expected a JSON object.".
QJsonObject toolArgumentsObject(const QString &argumentText);

// The string under `key`, returned exactly as given. A missing key, a value that is not a
// string, or a blank string fails with invalidArguments "Missing <key>.".
QString requiredArgument(const QString &key, const QJsonObject &arguments);

} // namespace tessary
