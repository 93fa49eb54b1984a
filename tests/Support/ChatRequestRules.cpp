/*
 * Walks the JSON of a request body and returns the text of the first broken rule it meets. Both
 * pairing checks run through one template, which keeps a list of calls still waiting for an
 * answer; they differ just in the lambdas that read the key from a call and from a tool message.
 * The field check looks at top-level keys alone.
 */
#include "ChatRequestRules.h"

#include <QJsonArray>
#include <QStringList>

namespace tessary::test {

namespace {

// The calls of each assistant message, answered one by one by the tool messages right after
// it; `answer` names the call a tool message answers.
template <class CallKey, class Answer>
QString unpairedCalls(const QJsonObject &body, CallKey callKey, Answer answer)
{
    // A list and not a set, because keys can repeat: two Ollama calls of one tool enter its name
    // twice and need two tool messages.
    QStringList open;
    const QJsonArray messages = body.value(u"messages").toArray();
    for (qsizetype m = 0; m < messages.size(); ++m) {
        const QJsonObject message = messages[m].toObject();
        const QString role = message.value(u"role").toString();
        if (role == u"tool") {
            const QString answered = answer(message);
            // Takes out one entry wherever it stands, so answers may come in any order: after
            // calls a and b, the answers b, a pass, but b, b fails at the second. With no call
            // open, it fails at once.
            if (!open.removeOne(answered))
                return QStringLiteral("messages.[%1]: a tool message must answer a tool call of the assistant "
                                      "message before it: %2")
                    .arg(m)
                    .arg(answered);
            continue;
        }
        // A message of any other role ends the run of answers, so nothing may still be open here.
        if (!open.isEmpty())
            return QStringLiteral("An assistant message with 'tool_calls' must be followed by tool messages "
                                  "responding to each 'tool_call_id'. The following tool_call_ids did not have "
                                  "response messages: %1")
                .arg(open.join(u", "));
        if (role == u"assistant") {
            for (const QJsonValue &call : message.value(u"tool_calls").toArray())
                open.append(callKey(call.toObject()));
        }
    }
    // Calls of the last assistant message have no later message to trigger the check in the loop.
    if (!open.isEmpty())
        return QStringLiteral("An assistant message with 'tool_calls' must be followed by tool messages responding "
                              "to each 'tool_call_id'. The following tool_call_ids did not have response messages: %1")
            .arg(open.join(u", "));
    return {};
}

} // namespace

QString unpairedToolCallViolation(const QJsonObject &body)
{
    return unpairedCalls(
        body, [](const QJsonObject &call) { return call.value(u"id").toString(); },
        [](const QJsonObject &message) { return message.value(u"tool_call_id").toString(); });
}

QString extraFieldViolation(const QJsonObject &body, const QSet<QString> &fields)
{
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!fields.contains(it.key()))
            return QStringLiteral("body.%1: Extra inputs are not permitted").arg(it.key());
    }
    return {};
}

QString unpairedOllamaToolCallViolation(const QJsonObject &body)
{
    return unpairedCalls(
        body, [](const QJsonObject &call) { return call.value(u"function").toObject().value(u"name").toString(); },
        [](const QJsonObject &message) { return message.value(u"tool_name").toString(); });
}

} // namespace tessary::test
