/*
 * Turns one reply line into an OllamaChatResponse in a single forward pass: decode walks the outer
 * object, and nested values go to readOllamaMessage, readOllamaToolCall and readOllamaFunction,
 * which all share the one reader. Each helper has to consume exactly the value it was called for,
 * because the next nextMember call carries on from there. Members may come in any order, so
 * required ones are checked only once their object has been read to its end. Tool arguments stay
 * JSON text instead of becoming a tree of values.
 */
#include "OllamaChatResponse.h"

#include "JsonPullReader.h"

namespace tessary {

namespace {

using json::JsonCodingError;

// A required member that is missing or null fails the whole line.
[[noreturn]] void ollamaMissingKey(JsonPullReader &r, const char *name)
{
    r.fail(JsonCodingError::Kind::keyNotFound, QStringLiteral("No value for \"%1\".").arg(QLatin1StringView(name)));
}

// Consumes the value only when it is null. After false the value is still waiting, and the caller
// must read it before asking for the next member.
bool ollamaTakeNull(JsonPullReader &r)
{
    if (!r.nextIsNull())
        return false;
    r.readNull();
    return true;
}

std::optional<std::int64_t> ollamaOptionalInteger(JsonPullReader &r)
{
    if (ollamaTakeNull(r))
        return std::nullopt;
    return r.readInteger();
}

OllamaChatResponse::Message::WireToolCall::Function readOllamaFunction(JsonPullReader &r)
{
    OllamaChatResponse::Message::WireToolCall::Function function;
    // Kept apart from the values so that an empty name, which is present, passes, while a missing
    // or null one fails after the loop.
    bool hasName = false;
    bool hasArguments = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "name")) {
            hasName = !ollamaTakeNull(r);
            if (hasName)
                function.name = r.readString();
        } else if (keyIs(key, "arguments")) {
            hasArguments = !ollamaTakeNull(r);
            // The raw text is compacted here, so { "city": "New York" } is stored as {"city":"New
            // York"}.
            if (hasArguments)
                function.arguments = OllamaChatResponse::compactJSON(r.readRawValue());
        } else {
            r.skipValue();
        }
    }
    if (!hasName)
        ollamaMissingKey(r, "name");
    if (!hasArguments)
        ollamaMissingKey(r, "arguments");
    return function;
}

OllamaChatResponse::Message::WireToolCall readOllamaToolCall(JsonPullReader &r)
{
    OllamaChatResponse::Message::WireToolCall call;
    bool hasFunction = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "id")) {
            call.id = readOptionalString(r);
        } else if (keyIs(key, "function")) {
            hasFunction = !ollamaTakeNull(r);
            if (hasFunction)
                call.function = readOllamaFunction(r);
        } else {
            r.skipValue();
        }
    }
    if (!hasFunction)
        ollamaMissingKey(r, "function");
    return call;
}

OllamaChatResponse::Message readOllamaMessage(JsonPullReader &r)
{
    OllamaChatResponse::Message message;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "content")) {
            message.content = readOptionalStreamedText(r);
        } else if (keyIs(key, "thinking")) {
            message.thinking = readOptionalStreamedText(r);
        } else if (keyIs(key, "tool_calls")) {
            // Cleared first so that a null leaves no list behind, even if the key was already seen
            // in this message. An empty array still gives a present, empty list.
            message.toolCalls.reset();
            if (ollamaTakeNull(r))
                continue;
            QList<OllamaChatResponse::Message::WireToolCall> calls;
            r.beginArray();
            while (r.nextElement())
                calls.append(readOllamaToolCall(r));
            message.toolCalls = std::move(calls);
        } else {
            r.skipValue();
        }
    }
    return message;
}

} // namespace

OllamaChatResponse OllamaChatResponse::decode(QByteArrayView line)
{
    OllamaChatResponse response;
    JsonPullReader r(line);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "message")) {
            response.message.reset();
            if (!ollamaTakeNull(r))
                response.message = readOllamaMessage(r);
        } else if (keyIs(key, "done")) {
            response.done.reset();
            if (!ollamaTakeNull(r))
                response.done = r.readBoolean();
        } else if (keyIs(key, "prompt_eval_count")) {
            response.promptEvalCount = ollamaOptionalInteger(r);
        } else if (keyIs(key, "eval_count")) {
            response.evalCount = ollamaOptionalInteger(r);
        } else if (keyIs(key, "error")) {
            response.error = readOptionalString(r);
        } else {
            r.skipValue();
        }
    }
    // The loop stops at the closing brace, so without this check text after the object would go
    // unnoticed.
    r.expectEnd();
    return response;
}

// Copies byte by byte and drops white space outside strings. It checks nothing, so the input must
// already be valid JSON: [1, 2] becomes [1,2], but the invalid text 1 2 would silently become 12.
QByteArray OllamaChatResponse::compactJSON(QByteArrayView json)
{
    QByteArray out;
    // The result is never longer than the input, so one allocation is enough.
    out.reserve(json.size());
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            out.append(c);
            // A backslash and the character after it are copied as a pair. Otherwise the quote in
            // \" would end the string early, and in "a\\" the second backslash would seem to
            // escape the closing quote. The bound keeps a trailing lone backslash from reading
            // past the end.
            if (c == '\\' && i + 1 < json.size()) {
                out.append(json[++i]); // the escaped character, a quote included
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        if (c == '"')
            inString = true;
        out.append(c);
    }
    return out;
}

} // namespace tessary
