#include "OpenAIStreamResponse.h"

#include "JsonPullReader.h"

namespace tessary {

namespace {

using Choice = OpenAIStreamResponse::Choice;
using Delta = Choice::Delta;

Delta readDelta(JsonPullReader &r)
{
    Delta delta;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "content")) {
            delta.content = readOptionalStreamedText(r);
        } else if (keyIs(key, "reasoning_content")) {
            delta.reasoningContent = readOptionalStreamedText(r);
        } else if (keyIs(key, "tool_calls")) {
            delta.toolCalls = readToolFragments(r);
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
            choice.finishReason = readOptionalString(r);
        } else {
            r.skipValue();
        }
    }
    if (!hasDelta)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A choice has no \"delta\"."));
    return choice;
}

OpenAIStreamResponse::WireError readError(JsonPullReader &r)
{
    std::optional<QString> message;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "message"))
            message = readOptionalString(r);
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
