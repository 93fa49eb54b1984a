#pragma once

#include "ChatCompletionWire.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// One streamed chunk of the OpenAI chat-completions API: the JSON of one server-sent event.
// Decoding is strict: keys not declared here are skipped (but must be valid JSON), null
// counts as absent, and a present value of the wrong type fails the whole chunk.
struct OpenAIStreamResponse {
    struct Choice {
        struct Delta {
            using ToolFragment = ChatCompletionToolFragment;

            // Streamed text: may hold a lone surrogate of a pair split between two chunks.
            std::optional<QString> content;
            std::optional<QString> reasoningContent;
            std::optional<QList<ToolFragment>> toolCalls;

            friend bool operator==(const Delta &, const Delta &) = default;
        };

        Delta delta; // required
        std::optional<QString> finishReason;

        friend bool operator==(const Choice &, const Choice &) = default;
    };

    using Usage = ChatCompletionUsage;

    struct WireError {
        QString message; // required

        friend bool operator==(const WireError &, const WireError &) = default;
    };

    QList<Choice> choices; // absent and null both read as empty
    std::optional<Usage> usage;
    std::optional<WireError> error;

    // Throws json::JsonCodingError when the payload is not such a chunk.
    static OpenAIStreamResponse decode(QByteArrayView payload);

    friend bool operator==(const OpenAIStreamResponse &, const OpenAIStreamResponse &) = default;
};

} // namespace tessary
