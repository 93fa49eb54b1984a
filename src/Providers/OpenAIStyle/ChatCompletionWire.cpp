/*
 * Reads the shared parts of a chat-completions chunk from a JsonPullReader that the caller has
 * placed at the value. Each reader consumes exactly that value, so the caller can go on with its
 * next member or element. The object readers take members in any order and skip unknown keys.
 */
#include "ChatCompletionWire.h"

#include "JsonPullReader.h"

namespace tessary {

std::optional<std::int64_t> readOptionalInteger(JsonPullReader &r)
{
    // The null has to be consumed, or the reader would still stand on it when the caller asks for
    // the next member.
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readInteger();
}

std::optional<bool> readOptionalBoolean(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readBoolean();
}

std::optional<QStringList> readOptionalStringList(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    QStringList strings;
    r.beginArray();
    while (r.nextElement())
        strings.append(r.readString());
    return strings;
}

namespace {

// Null gives no function, while {} gives one with both fields absent.
std::optional<ChatCompletionToolFragment::Function> readFunction(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    ChatCompletionToolFragment::Function function;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "name"))
            function.name = readOptionalString(r);
        else if (keyIs(key, "arguments"))
            function.arguments = readOptionalString(r);
        else
            r.skipValue();
    }
    return function;
}

} // namespace

ChatCompletionToolFragment readToolFragment(JsonPullReader &r)
{
    ChatCompletionToolFragment fragment;
    bool hasIndex = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "index")) {
            const auto index = readOptionalInteger(r);
            // A later "index" overrides an earlier one, so null after 2 counts as missing again.
            hasIndex = index.has_value();
            fragment.index = index.value_or(0);
        } else if (keyIs(key, "id")) {
            fragment.id = readOptionalString(r);
        } else if (keyIs(key, "function")) {
            fragment.function = readFunction(r);
        } else {
            r.skipValue();
        }
    }
    // Checked after the loop because "index" may come last.
    if (!hasIndex)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A tool call fragment has no \"index\"."));
    return fragment;
}

// A fragment without a function becomes a delta with only index and id.
ToolCallDelta takeToolCallDelta(ChatCompletionToolFragment &fragment)
{
    ToolCallDelta delta{fragment.index, std::move(fragment.id), std::nullopt, std::nullopt};
    if (fragment.function) {
        delta.name = std::move(fragment.function->name);
        delta.arguments = std::move(fragment.function->arguments);
    }
    return delta;
}

// Null gives nullopt, [] an empty list.
std::optional<QList<ChatCompletionToolFragment>> readToolFragments(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    QList<ChatCompletionToolFragment> fragments;
    r.beginArray();
    while (r.nextElement())
        fragments.append(readToolFragment(r));
    return fragments;
}

// Takes no null itself: a caller that may meet a null usage must check for it first.
ChatCompletionUsage readUsage(JsonPullReader &r)
{
    ChatCompletionUsage usage;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "prompt_tokens"))
            usage.promptTokens = readOptionalInteger(r);
        else if (keyIs(key, "completion_tokens"))
            usage.completionTokens = readOptionalInteger(r);
        else if (keyIs(key, "total_tokens"))
            usage.totalTokens = readOptionalInteger(r);
        else
            r.skipValue();
    }
    return usage;
}

} // namespace tessary
