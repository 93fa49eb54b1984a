/*
 * Checks the arguments of a tool call in two steps: the text is parsed into a JSON object, then
 * single strings are taken from it by key. Both steps report bad input as invalidArguments.
 */
#include "ToolArguments.h"

#include "ToolExecutionError.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tessary {

QJsonObject toolArgumentsObject(const QString &argumentText)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(argumentText.toUtf8(), &error);
    // The reader's own error says nothing the model can act on.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ToolExecutionError::invalidArguments(QStringLiteral("Expected a JSON object."));
    return document.object();
}

QString requiredArgument(const QString &key, const QJsonObject &arguments)
{
    const QJsonValue value = arguments.value(key);
    // A missing key yields an undefined value, so isString() covers it along with null and
    // numbers. Trimming serves the blank test only.
    if (!value.isString() || value.toString().trimmed().isEmpty())
        throw ToolExecutionError::invalidArguments(QStringLiteral("Missing %1.").arg(key));
    return value.toString();
}

} // namespace tessary
