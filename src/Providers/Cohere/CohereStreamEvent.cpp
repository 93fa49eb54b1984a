/*
 * Decodes one stream payload into a CohereStreamEvent with a pull reader, in a single pass and
 * without building a JSON tree. decode() walks the top-level keys and hands nested values to one
 * small function per shape, all sharing the same reader, so each must consume exactly its own
 * value. The decoding checks JSON types and the presence of "type", but not whether an event
 * carries the members its type needs; that is left to the consumer. Token counts are turned into a
 * ChatUsage only on request.
 */
#include "CohereStreamEvent.h"

#include "ChatCompletionWire.h"

#include <string_view>

namespace tessary {

namespace {

using Event = CohereStreamEvent;
using Kind = json::JsonCodingError::Kind;

// Consumes the value only when it is null. On false the reader has not moved, so the caller can go
// on to read the value as its real type.
bool takeNull(JsonPullReader &r)
{
    if (!r.nextIsNull())
        return false;
    r.readNull();
    return true;
}

// Calls `member` for every member of an object, skipping the rest.
template <class F>
void readObject(JsonPullReader &r, F member)
{
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        // The contract for `member`: return true after consuming the value, or false without
        // touching it. Returning false after a read would skip the value that follows, and
        // returning true without one would leave the reader in the middle of a member.
        if (!member(key))
            r.skipValue();
    }
}

// Keeps which form arrived. Null gives nullopt, {…} sets `object`, and [{…},{…}] fills `elements`
// with two entries. An empty array still gives a present value, with isObject() false, so "absent"
// and "sent as an array" stay distinct.
template <class T, class ReadOne>
std::optional<CohereObjectOrArray<T>> readObjectOrArray(JsonPullReader &r, ReadOne readOne)
{
    if (takeNull(r))
        return std::nullopt;
    CohereObjectOrArray<T> value;
    switch (r.peek()) {
    case JsonPullReader::Token::object:
        value.object = readOne(r);
        break;
    case JsonPullReader::Token::array:
        r.beginArray();
        while (r.nextElement())
            value.elements.append(readOne(r));
        break;
    default:
        r.typeMismatch("an object or an array");
    }
    return value;
}

Event::Content readContent(JsonPullReader &r)
{
    Event::Content content;
    readObject(r, [&](QByteArrayView key) {
        if (!keyIs(key, "text"))
            return false;
        // Read with the streamed variant, as is "tool_plan", because a fragment of running text
        // may end between the halves of a surrogate pair.
        content.text = readOptionalStreamedText(r);
        return true;
    });
    return content;
}

Event::Tool readTool(JsonPullReader &r)
{
    Event::Tool tool;
    readObject(r, [&](QByteArrayView key) {
        if (keyIs(key, "id")) {
            tool.id = readOptionalString(r);
        } else if (keyIs(key, "function")) {
            // Cleared first and refilled from a fresh Function, so a repeated key replaces the
            // earlier value whole: a later null leaves it absent, and a later object does not
            // inherit the earlier name or arguments.
            tool.function.reset();
            if (takeNull(r))
                return true;
            Event::Tool::Function function;
            readObject(r, [&](QByteArrayView inner) {
                if (keyIs(inner, "name"))
                    function.name = readOptionalString(r);
                else if (keyIs(inner, "arguments"))
                    function.arguments = readOptionalString(r);
                else
                    return false;
                return true;
            });
            tool.function = std::move(function);
        } else {
            return false;
        }
        return true;
    });
    return tool;
}

// Sources are not interpreted here, only cut out as raw JSON. The consumer parses them one at a
// time and can stop early.
Event::Citation readCitation(JsonPullReader &r)
{
    Event::Citation citation;
    readObject(r, [&](QByteArrayView key) {
        if (!keyIs(key, "sources"))
            return false;
        citation.sources.reset();
        if (takeNull(r))
            return true;
        QList<QByteArray> sources;
        r.beginArray();
        while (r.nextElement())
            sources.append(r.readRawValue().toByteArray());
        citation.sources = std::move(sources);
        return true;
    });
    return citation;
}

std::optional<Event::Message> readMessage(JsonPullReader &r)
{
    if (takeNull(r))
        return std::nullopt;
    Event::Message message;
    readObject(r, [&](QByteArrayView key) {
        if (keyIs(key, "content"))
            message.content = readObjectOrArray<Event::Content>(r, readContent);
        else if (keyIs(key, "tool_plan"))
            message.toolPlan = readOptionalStreamedText(r);
        else if (keyIs(key, "tool_calls"))
            message.toolCalls = readObjectOrArray<Event::Tool>(r, readTool);
        else if (keyIs(key, "tool_call"))
            message.toolCall = readObjectOrArray<Event::Tool>(r, readTool);
        else if (keyIs(key, "citations"))
            message.citations = readObjectOrArray<Event::Citation>(r, readCitation);
        else
            return false;
        return true;
    });
    return message;
}

// Serves both "tokens" and "billed_units", which are read for the same two counts. A missing or
// null count stays absent here; chatUsage() turns it into 0.
std::optional<Event::Usage::Tokens> readTokens(JsonPullReader &r)
{
    if (takeNull(r))
        return std::nullopt;
    Event::Usage::Tokens tokens;
    readObject(r, [&](QByteArrayView key) {
        if (keyIs(key, "input_tokens"))
            tokens.inputTokens = readOptionalInteger(r);
        else if (keyIs(key, "output_tokens"))
            tokens.outputTokens = readOptionalInteger(r);
        else
            return false;
        return true;
    });
    return tokens;
}

std::optional<Event::Usage> readCohereUsage(JsonPullReader &r)
{
    if (takeNull(r))
        return std::nullopt;
    Event::Usage usage;
    readObject(r, [&](QByteArrayView key) {
        if (keyIs(key, "tokens"))
            usage.tokens = readTokens(r);
        else if (keyIs(key, "billed_units"))
            usage.billedUnits = readTokens(r);
        else
            return false;
        return true;
    });
    return usage;
}

std::optional<Event::Delta> readDelta(JsonPullReader &r)
{
    if (takeNull(r))
        return std::nullopt;
    Event::Delta delta;
    readObject(r, [&](QByteArrayView key) {
        if (keyIs(key, "message"))
            delta.message = readMessage(r);
        else if (keyIs(key, "usage"))
            delta.usage = readCohereUsage(r);
        else if (keyIs(key, "finish_reason"))
            delta.finishReason = readOptionalString(r);
        else
            return false;
        return true;
    });
    return delta;
}

// Compares exactly, case included. An unknown name becomes Type::other instead of an error, so an
// event kind not in this table does not end the stream.
Event::Type typeNamed(QByteArrayView name)
{
    using T = Event::Type;
    static constexpr std::pair<std::string_view, T> types[] = {
        {"content-delta", T::contentDelta},    {"content-start", T::contentStart},    {"content-end", T::contentEnd},
        {"tool-call-delta", T::toolCallDelta}, {"tool-call-start", T::toolCallStart}, {"tool-call-end", T::toolCallEnd},
        {"tool-plan-delta", T::toolPlanDelta}, {"citation-start", T::citationStart},  {"citation-end", T::citationEnd},
        {"message-start", T::messageStart},    {"message-end", T::messageEnd},        {"error", T::error},
    };
    // Built with an explicit size, since a view's bytes need not end in a zero.
    const std::string_view text(name.data(), size_t(name.size()));
    for (const auto &[typeName, type] : types) {
        if (typeName == text)
            return type;
    }
    return T::other;
}

} // namespace

ChatUsage CohereStreamEvent::Usage::chatUsage() const
{
    // The choice is made for the whole pair, not per count: tokens with only 12 input beside
    // billed units of 10 and 5 gives 12 and 0, not 12 and 5.
    const std::optional<Tokens> &counts = tokens ? tokens : billedUnits;
    if (!counts)
        return ChatUsage(0, 0);
    const auto count = [](const std::optional<std::int64_t> &value) { return value && *value > 0 ? *value : 0; };
    return ChatUsage(count(counts->inputTokens), count(counts->outputTokens));
}

CohereStreamEvent CohereStreamEvent::decode(QByteArrayView payload)
{
    Event event;
    // Tracked apart from event.type, whose default, Type::other, is also what an unknown name
    // gives. An unknown name therefore passes, while a missing or null "type" fails below.
    bool typed = false;
    JsonPullReader r(payload);
    readObject(r, [&](QByteArrayView key) {
        if (keyIs(key, "type")) {
            if (r.nextIsNull()) {
                r.readNull();
                typed = false;
            } else {
                event.type = typeNamed(r.readUtf8String());
                typed = true;
            }
        } else if (keyIs(key, "index")) {
            event.index = readOptionalInteger(r);
        } else if (keyIs(key, "delta")) {
            event.delta = readDelta(r);
        } else if (keyIs(key, "usage")) {
            event.usage = readCohereUsage(r);
        } else if (keyIs(key, "message")) {
            event.message = readOptionalString(r);
        } else if (keyIs(key, "code")) {
            event.code = readOptionalString(r);
        } else {
            return false;
        }
        return true;
    });
    // Anything but the end after the closing brace fails the payload, even if the object itself
    // was complete.
    r.expectEnd();
    if (!typed)
        r.fail(Kind::keyNotFound, QStringLiteral("The event has no \"type\"."));
    return event;
}

} // namespace tessary
