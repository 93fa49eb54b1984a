#include "ToolStreamDecoder.h"

#include "InferenceError.h"
#include "JsonCoding.h"

#include <QJsonDocument>

#include <algorithm>

namespace tessary {

namespace {

using json::JsonNode;
using json::JsonObjectNode;

void appendUnlessRepeated(QString &stored, const std::optional<QString> &piece)
{
    if (!piece || *piece == stored)
        return;
    stored += *piece;
}

bool isJsonObject(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError && document.isObject();
}

} // namespace

void ToolStreamDecoder::merge(std::int64_t index, const std::optional<QString> &id, const std::optional<QString> &name,
                              const std::optional<QString> &arguments)
{
    Accumulator &call = m_calls[index];
    appendUnlessRepeated(call.id, id);
    appendUnlessRepeated(call.name, name);
    if (arguments)
        call.arguments += *arguments;
}

QList<InferenceEvent> ToolStreamDecoder::completedCalls()
{
    QList<InferenceEvent> events;
    for (const auto &[index, call] : m_calls) {
        if (call.name.isEmpty())
            continue;
        const QString arguments = call.arguments.isEmpty() ? QStringLiteral("{}") : call.arguments;
        if (!isJsonObject(arguments))
            continue;
        ToolCall completed;
        completed.id = call.id.isEmpty() ? QStringLiteral("tool-call-%1").arg(index) : call.id;
        completed.name = call.name;
        completed.arguments = arguments;
        events.append(InferenceEvent::toolCallCompleted(std::move(completed)));
    }
    m_calls.clear();
    return events;
}

QList<InferenceEvent> parseStreamLine(const QString &line, ToolStreamDecoder &decoder)
{
    const QString trimmed = line.trimmed();
    if (!trimmed.startsWith(QLatin1StringView("data:")))
        return {};
    const QString payload = trimmed.mid(5).trimmed();
    if (payload == u"[DONE]") {
        QList<InferenceEvent> events = decoder.completedCalls();
        events.append(InferenceEvent::completed());
        return events;
    }

    const JsonNode root(json::parseJson(payload.toUtf8()));
    const JsonObjectNode chunk = root.object();
    // The whole chunk is read before anything of it is used: an unreadable part fails it all.
    struct Fragment {
        std::int64_t index = 0;
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<QString> arguments;
    };
    struct Choice {
        std::optional<QString> content;
        std::optional<QString> reasoning;
        QList<Fragment> fragments;
        bool finishesToolCalls = false;
    };
    QList<Choice> choices;
    if (chunk.has(QLatin1StringView("choices"))) {
        const JsonNode choicesNode = chunk.child(QLatin1StringView("choices"));
        const json::JsonArrayNode array = choicesNode.array();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const JsonNode choiceNode = array.at(i);
            const JsonObjectNode choiceObject = choiceNode.object();
            const JsonNode deltaNode = choiceObject.child(QLatin1StringView("delta"));
            if (!choiceObject.contains(QLatin1StringView("delta")))
                deltaNode.fail(json::JsonCodingError::Kind::keyNotFound,
                               QStringLiteral("No value associated with key \"delta\"."));
            if (deltaNode.isNull())
                deltaNode.fail(json::JsonCodingError::Kind::valueNotFound,
                               QStringLiteral("Expected a value for key \"delta\" but found null."));
            const JsonObjectNode delta = deltaNode.object();
            Choice choice;
            choice.content = delta.optional<QString>(QLatin1StringView("content"));
            const auto thinking = delta.optional<QString>(QLatin1StringView("thinking"));
            const auto reasoning = delta.optional<QString>(QLatin1StringView("reasoning"));
            const auto reasoningContent = delta.optional<QString>(QLatin1StringView("reasoning_content"));
            // The first present key decides, even when its text is empty.
            choice.reasoning = reasoningContent ? reasoningContent : reasoning ? reasoning : thinking;
            if (delta.has(QLatin1StringView("tool_calls"))) {
                const JsonNode callsNode = delta.child(QLatin1StringView("tool_calls"));
                const json::JsonArrayNode calls = callsNode.array();
                for (qsizetype c = 0; c < calls.size(); ++c) {
                    const JsonNode fragmentNode = calls.at(c);
                    const JsonObjectNode fragmentObject = fragmentNode.object();
                    Fragment fragment;
                    fragment.index = fragmentObject.required<std::int64_t>(QLatin1StringView("index"));
                    fragment.id = fragmentObject.optional<QString>(QLatin1StringView("id"));
                    if (fragmentObject.has(QLatin1StringView("function"))) {
                        const JsonNode functionNode = fragmentObject.child(QLatin1StringView("function"));
                        const JsonObjectNode function = functionNode.object();
                        fragment.name = function.optional<QString>(QLatin1StringView("name"));
                        fragment.arguments = function.optional<QString>(QLatin1StringView("arguments"));
                    }
                    choice.fragments.append(std::move(fragment));
                }
            }
            const auto finish = choiceObject.optional<QString>(QLatin1StringView("finish_reason"));
            choice.finishesToolCalls = finish == QStringLiteral("tool_calls");
            choices.append(std::move(choice));
        }
    }
    const std::optional<QString> error = chunk.optional<QString>(QLatin1StringView("error"));
    std::optional<ChatUsage> usage;
    if (chunk.has(QLatin1StringView("usage"))) {
        const JsonNode usageNode = chunk.child(QLatin1StringView("usage"));
        const JsonObjectNode counts = usageNode.object();
        const std::int64_t prompt = counts.optional<std::int64_t>(QLatin1StringView("prompt_tokens")).value_or(0);
        const std::int64_t completion =
            counts.optional<std::int64_t>(QLatin1StringView("completion_tokens")).value_or(0);
        const auto total = counts.optional<std::int64_t>(QLatin1StringView("total_tokens"));
        usage = total ? ChatUsage(prompt, completion, *total) : ChatUsage(prompt, completion);
    }
    if (error)
        throw InferenceError::server(*error);

    QList<InferenceEvent> events;
    for (const Choice &choice : choices) {
        if (choice.reasoning && !choice.reasoning->isEmpty())
            events.append(InferenceEvent::thinkingDelta(*choice.reasoning));
        if (choice.content && !choice.content->isEmpty())
            events.append(InferenceEvent::token(*choice.content));
        for (const Fragment &fragment : choice.fragments) {
            events.append(InferenceEvent::toolCallDelta(
                ToolCallDelta{fragment.index, fragment.id, fragment.name, fragment.arguments}));
            decoder.merge(fragment.index, fragment.id, fragment.name, fragment.arguments);
        }
        if (choice.finishesToolCalls)
            events.append(decoder.completedCalls());
    }
    if (usage)
        events.append(InferenceEvent::usage(*usage));
    return events;
}

bool isEventStreamLine(QByteArrayView line)
{
    if (line.isEmpty() || line.front() == ':')
        return true;
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = colon < 0 ? line : line.first(colon);
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

} // namespace tessary
