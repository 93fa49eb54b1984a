#include "OpenAIStreamResponse.h"

#include "JsonPullReader.h"

namespace tessary {

namespace {

using Choice = OpenAIStreamResponse::Choice;
using Delta = Choice::Delta;
using ToolFragment = Delta::ToolFragment;

std::optional<QString> optionalString(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readString();
}

std::optional<std::int64_t> optionalInteger(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readInteger();
}

std::optional<ToolFragment::Function> readFunction(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    ToolFragment::Function function;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "name"))
            function.name = optionalString(r);
        else if (keyIs(key, "arguments"))
            function.arguments = optionalString(r);
        else
            r.skipValue();
    }
    return function;
}

ToolFragment readFragment(JsonPullReader &r)
{
    ToolFragment fragment;
    bool hasIndex = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "index")) {
            const auto index = optionalInteger(r);
            hasIndex = index.has_value();
            fragment.index = index.value_or(0);
        } else if (keyIs(key, "id")) {
            fragment.id = optionalString(r);
        } else if (keyIs(key, "function")) {
            fragment.function = readFunction(r);
        } else {
            r.skipValue();
        }
    }
    if (!hasIndex)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A tool call fragment has no \"index\"."));
    return fragment;
}

Delta readDelta(JsonPullReader &r)
{
    Delta delta;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "content")) {
            delta.content = optionalString(r);
        } else if (keyIs(key, "reasoning_content")) {
            delta.reasoningContent = optionalString(r);
        } else if (keyIs(key, "tool_calls")) {
            if (r.nextIsNull()) {
                r.readNull();
                delta.toolCalls.reset();
                continue;
            }
            QList<ToolFragment> fragments;
            r.beginArray();
            while (r.nextElement())
                fragments.append(readFragment(r));
            delta.toolCalls = std::move(fragments);
        } else {
            r.skipValue();
        }
    }
    return delta;
}

Choice readChoice(JsonPullReader &r)
{
    Choice choice;
    bool hasDelta = false;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "delta")) {
            hasDelta = !r.nextIsNull();
            if (hasDelta)
                choice.delta = readDelta(r);
            else
                r.readNull();
        } else if (keyIs(key, "finish_reason")) {
            choice.finishReason = optionalString(r);
        } else {
            r.skipValue();
        }
    }
    if (!hasDelta)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A choice has no \"delta\"."));
    return choice;
}

OpenAIStreamResponse::Usage readUsage(JsonPullReader &r)
{
    OpenAIStreamResponse::Usage usage;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "prompt_tokens"))
            usage.promptTokens = optionalInteger(r);
        else if (keyIs(key, "completion_tokens"))
            usage.completionTokens = optionalInteger(r);
        else if (keyIs(key, "total_tokens"))
            usage.totalTokens = optionalInteger(r);
        else
            r.skipValue();
    }
    return usage;
}

OpenAIStreamResponse::WireError readError(JsonPullReader &r)
{
    std::optional<QString> message;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "message"))
            message = optionalString(r);
        else
            r.skipValue();
    }
    if (!message)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("An error has no \"message\"."));
    return {*message};
}

} // namespace

OpenAIStreamResponse OpenAIStreamResponse::decode(QByteArrayView payload)
{
    OpenAIStreamResponse response;
    JsonPullReader r(payload);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "choices")) {
            response.choices.clear();
            if (r.nextIsNull()) {
                r.readNull();
                continue;
            }
            r.beginArray();
            while (r.nextElement())
                response.choices.append(readChoice(r));
        } else if (keyIs(key, "usage")) {
            if (r.nextIsNull()) {
                r.readNull();
                response.usage.reset();
            } else {
                response.usage = readUsage(r);
            }
        } else if (keyIs(key, "error")) {
            if (r.nextIsNull()) {
                r.readNull();
                response.error.reset();
            } else {
                response.error = readError(r);
            }
        } else {
            r.skipValue();
        }
    }
    r.expectEnd();
    return response;
}

} // namespace tessary
