/*
 * Turns lines of a streamed chat reply into inference events. parseStreamLine extracts the "data:"
 * value, decodes the whole JSON chunk into local structures, and only then emits events and merges
 * tool-call fragments into the decoder the caller passes in. The decoder is the state kept between
 * lines, so one reply needs one decoder and its lines must arrive in order. Assembled calls leave
 * it when a choice finishes with "tool_calls" or at "[DONE]", whichever comes first.
 */
#include "ToolStreamDecoder.h"

#include "InferenceError.h"
#include "JsonCoding.h"

#include <QJsonDocument>

#include <algorithm>

namespace tessary {

namespace {

using json::JsonNode;
using json::JsonObjectNode;

// With "get" stored, a second "get" changes nothing, while "_time" makes it "get_time". An absent
// piece also leaves the stored text alone.
void appendUnlessRepeated(QString &stored, const std::optional<QString> &piece)
{
    if (!piece || *piece == stored)
        return;
    stored += *piece;
}

// Valid JSON is not enough: "[1]" parses but is an array, so it gives false.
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
    // The first fragment of an index creates its entry, and interleaved fragments of several calls
    // stay apart by index.
    Accumulator &call = m_calls[index];
    appendUnlessRepeated(call.id, id);
    appendUnlessRepeated(call.name, name);
    // Joined without the repeat check, because equal pieces can be genuine text: "1" followed by
    // "1" must give "11".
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
    // Emptying here keeps a call from being reported twice when a "tool_calls" finish is followed
    // by "[DONE]". Dropped calls are discarded as well.
    m_calls.clear();
    return events;
}

namespace {

bool isAscii(char c)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return static_cast<unsigned char>(c) < 0x80;
}

// The line's "data:" value, trimmed as its decoded text would be, as bytes: nothing when the
// line is no data line. The bytes stand for the text exactly when their edges are plain ASCII
// and they are valid UTF-8; otherwise the text is decoded, so that the Unicode spaces a text
// trim removes, a byte order mark and replaced bad sequences all read as they always have.
struct DataValue {
    bool isData = false;
    bool wasDecoded = false;
    // Points into the caller's line, which must outlive this value; the decoded form owns its
    // bytes instead.
    QByteArrayView inLine;
    QByteArray decoded;

    QByteArrayView bytes() const { return wasDecoded ? QByteArrayView(decoded) : inLine; }
};

DataValue dataValue(QByteArrayView line)
{
    const QByteArrayView trimmed = line.trimmed();
    // Emptiness is tested first because front() and back() need at least one byte.
    const bool asciiEdges = trimmed.isEmpty() || (isAscii(trimmed.front()) && isAscii(trimmed.back()));
    if (asciiEdges) {
        if (!trimmed.startsWith("data:"))
            return {};
        const QByteArrayView value = trimmed.sliced(5).trimmed();
        // The value's last byte needs no check of its own: it is also the last byte of the trimmed
        // line, already known to be ASCII. For "data: {}" the value is "{}".
        if ((value.isEmpty() || isAscii(value.front())) && value.isValidUtf8())
            return {true, false, value, {}};
    }
    // A line led by a no-break space, for example, comes here: its first byte is not ASCII, and
    // only the text trim removes it before "data:" is compared.
    const QString text = QString::fromUtf8(line).trimmed();
    if (!text.startsWith(QLatin1StringView("data:")))
        return {};
    return {true, true, {}, QStringView(text).sliced(5).trimmed().toUtf8()};
}

} // namespace

QList<InferenceEvent> parseStreamLine(QByteArrayView line, ToolStreamDecoder &decoder)
{
    const DataValue payload = dataValue(line);
    if (!payload.isData)
        return {};
    // Has to be handled before parsing, since "[DONE]" is not valid JSON. Calls still held are
    // delivered ahead of the completed event.
    if (payload.bytes() == "[DONE]") {
        QList<InferenceEvent> events = decoder.completedCalls();
        events.append(InferenceEvent::completed());
        return events;
    }

    const JsonNode root(json::parseJson(payload.bytes()));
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
    // Each key is looked up once; a child that is null or missing reads as absent.
    if (const JsonNode choicesNode = chunk.child(QLatin1StringView("choices")); !choicesNode.isNull()) {
        const json::JsonArrayNode array = choicesNode.array();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const JsonNode choiceNode = array.at(i);
            const JsonObjectNode choiceObject = choiceNode.object();
            const JsonNode deltaNode = choiceObject.child(QLatin1StringView("delta"));
            // The missing key is tested before null because isNull also holds for a missing child;
            // the other order would report the wrong kind of error.
            if (deltaNode.raw().isUndefined())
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
            if (const JsonNode callsNode = delta.child(QLatin1StringView("tool_calls")); !callsNode.isNull()) {
                const json::JsonArrayNode calls = callsNode.array();
                for (qsizetype c = 0; c < calls.size(); ++c) {
                    const JsonNode fragmentNode = calls.at(c);
                    const JsonObjectNode fragmentObject = fragmentNode.object();
                    Fragment fragment;
                    fragment.index = fragmentObject.required<std::int64_t>(QLatin1StringView("index"));
                    fragment.id = fragmentObject.optional<QString>(QLatin1StringView("id"));
                    if (const JsonNode functionNode = fragmentObject.child(QLatin1StringView("function"));
                        !functionNode.isNull()) {
                        const JsonObjectNode function = functionNode.object();
                        fragment.name = function.optional<QString>(QLatin1StringView("name"));
                        fragment.arguments = function.optional<QString>(QLatin1StringView("arguments"));
                    }
                    choice.fragments.append(std::move(fragment));
                }
            }
            const auto finish = choiceObject.optional<QString>(QLatin1StringView("finish_reason"));
            // An absent finish_reason compares unequal to the text, so it counts as not finished.
            choice.finishesToolCalls = finish == QStringLiteral("tool_calls");
            choices.append(std::move(choice));
        }
    }
    const std::optional<QString> error = chunk.optional<QString>(QLatin1StringView("error"));
    std::optional<ChatUsage> usage;
    if (const JsonNode usageNode = chunk.child(QLatin1StringView("usage")); !usageNode.isNull()) {
        const JsonObjectNode counts = usageNode.object();
        // A missing count reads as 0, but a missing total is left to the two-argument ChatUsage
        // constructor rather than passed as 0.
        const std::int64_t prompt = counts.optional<std::int64_t>(QLatin1StringView("prompt_tokens")).value_or(0);
        const std::int64_t completion =
            counts.optional<std::int64_t>(QLatin1StringView("completion_tokens")).value_or(0);
        const auto total = counts.optional<std::int64_t>(QLatin1StringView("total_tokens"));
        usage = total ? ChatUsage(prompt, completion, *total) : ChatUsage(prompt, completion);
    }
    // Thrown before any fragment is merged, so a chunk with an error leaves the decoder as it was.
    // Unreadable choices or usage fail earlier, with a coding error.
    if (error)
        throw InferenceError::server(*error);

    QList<InferenceEvent> events;
    for (const Choice &choice : choices) {
        // Empty text yields no event. Within a choice, reasoning comes before content, and both
        // come before tool calls.
        if (choice.reasoning && !choice.reasoning->isEmpty())
            events.append(InferenceEvent::thinkingDelta(*choice.reasoning));
        if (choice.content && !choice.content->isEmpty())
            events.append(InferenceEvent::token(*choice.content));
        for (const Fragment &fragment : choice.fragments) {
            events.append(InferenceEvent::toolCallDelta(
                ToolCallDelta{fragment.index, fragment.id, fragment.name, fragment.arguments}));
            // Merging must precede the finish check below, so that fragments sent in the same
            // chunk as the finish reason are part of the completed call.
            decoder.merge(fragment.index, fragment.id, fragment.name, fragment.arguments);
        }
        if (choice.finishesToolCalls)
            events.append(decoder.completedCalls());
    }
    // Stands outside the choice loop, so a chunk with usage and no choices still reports it.
    if (usage)
        events.append(InferenceEvent::usage(*usage));
    return events;
}

bool isEventStreamLine(QByteArrayView line)
{
    if (line.isEmpty() || line.front() == ':')
        return true;
    // Only the part before the first colon is judged: "data: x" gives "data" and passes, '{"a":1}'
    // gives '{"a"' and fails, and "<html>" without a colon is judged whole and fails.
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = colon < 0 ? line : line.first(colon);
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

} // namespace tessary
