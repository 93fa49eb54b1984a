#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

namespace tessary::test {

// The rules chat services apply to a request body, as far as the app can break them. Each
// gives the rule broken, in the service's words, or an empty text when the body keeps them.

// Chat completions (OpenAI and every server of its dialect): every call of an assistant
// message is answered by one "tool" message right after it, and a tool message answers a call
// of the assistant message before it.
QString unpairedToolCallViolation(const QJsonObject &body);

// Members of the body its request type does not have (services that forbid extra fields).
QString extraFieldViolation(const QJsonObject &body, const QSet<QString> &fields);

// Ollama's chat: every call of an assistant message is answered by a "tool" message of its
// tool's name right after it.
QString unpairedOllamaToolCallViolation(const QJsonObject &body);

} // namespace tessary::test
