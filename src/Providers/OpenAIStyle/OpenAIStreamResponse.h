#pragma once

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
            struct ToolFragment {
                struct Function {
                    std::optional<QString> name;
                    std::optional<QString> arguments; // a piece of the arguments' JSON text

                    friend bool operator==(const Function &, const Function &) = default;
                };
                std::int64_t index = 0; // required
                std::optional<QString> id;
                std::optional<Function> function;

                friend bool operator==(const ToolFragment &, const ToolFragment &) = default;
            };

            std::optional<QString> content;
            std::optional<QString> reasoningContent;
            std::optional<QList<ToolFragment>> toolCalls;

            friend bool operator==(const Delta &, const Delta &) = default;
        };

        Delta delta; // required
        std::optional<QString> finishReason;

        friend bool operator==(const Choice &, const Choice &) = default;
    };

    struct Usage {
        std::optional<std::int64_t> promptTokens;
        std::optional<std::int64_t> completionTokens;
        std::optional<std::int64_t> totalTokens;

        friend bool operator==(const Usage &, const Usage &) = default;
    };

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
