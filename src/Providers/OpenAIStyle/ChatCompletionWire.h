#pragma once

#include "JsonPullReader.h"
#include "ToolCallDelta.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tessary {

// The pieces of a chat-completions chunk that OpenAI and every server of the shared dialect
// send alike, with their strict readers (null counts as absent, a wrong type fails).
struct ChatCompletionToolFragment {
    struct Function {
        std::optional<QString> name;
        std::optional<QString> arguments; // a piece of the arguments' JSON text

        friend bool operator==(const Function &, const Function &) = default;
    };
    std::int64_t index = 0; // required
    std::optional<QString> id;
    std::optional<Function> function;

    friend bool operator==(const ChatCompletionToolFragment &, const ChatCompletionToolFragment &) = default;
};

struct ChatCompletionUsage {
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;
    std::optional<std::int64_t> totalTokens;

    friend bool operator==(const ChatCompletionUsage &, const ChatCompletionUsage &) = default;
};

std::optional<std::int64_t> readOptionalInteger(JsonPullReader &r);
std::optional<bool> readOptionalBoolean(JsonPullReader &r);
// An array of strings, in order.
std::optional<QStringList> readOptionalStringList(JsonPullReader &r);
ChatCompletionToolFragment readToolFragment(JsonPullReader &r);
// The fragment as the event it becomes; its texts are moved out.
ToolCallDelta takeToolCallDelta(ChatCompletionToolFragment &fragment);
// "tool_calls": null (absent) or an array of fragments.
std::optional<QList<ChatCompletionToolFragment>> readToolFragments(JsonPullReader &r);
ChatCompletionUsage readUsage(JsonPullReader &r);

// The model-list envelope {"data": [model, ...]}: "data" is required, other keys skipped.
template <class Model, class ReadModel>
QList<Model> readModelListData(QByteArrayView body, ReadModel readModel)
{
    QList<Model> models;
    bool hasData = false;
    JsonPullReader r(body);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (!keyIs(key, "data")) {
            r.skipValue();
            continue;
        }
        models.clear();
        hasData = !r.nextIsNull();
        if (!hasData) {
            r.readNull();
            continue;
        }
        r.beginArray();
        while (r.nextElement())
            models.append(readModel(r));
    }
    r.expectEnd();
    if (!hasData)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("The model list has no \"data\"."));
    return models;
}

} // namespace tessary
