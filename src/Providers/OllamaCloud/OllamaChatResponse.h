#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// One line of Ollama's streamed chat reply. Every field is optional: a missing key and null
// both mean absent, undeclared keys are skipped, and a value of the wrong kind fails the line.
struct OllamaChatResponse {
    struct Message {
        struct WireToolCall {
            struct Function {
                QString name;         // required
                QByteArray arguments; // required, any JSON kind: its compact JSON text
                friend bool operator==(const Function &, const Function &) = default;
            };
            std::optional<QString> id;
            Function function; // required
            friend bool operator==(const WireToolCall &, const WireToolCall &) = default;
        };

        std::optional<QString> content;
        std::optional<QString> thinking;
        std::optional<QList<WireToolCall>> toolCalls;
        friend bool operator==(const Message &, const Message &) = default;
    };

    std::optional<Message> message;
    std::optional<bool> done;
    std::optional<std::int64_t> promptEvalCount;
    std::optional<std::int64_t> evalCount;
    std::optional<QString> error;

    // Throws json::JsonCodingError when the line is not such an object.
    static OllamaChatResponse decode(QByteArrayView line);

    // Valid JSON text without the white space between its tokens.
    static QByteArray compactJSON(QByteArrayView json);

    friend bool operator==(const OllamaChatResponse &, const OllamaChatResponse &) = default;
};

} // namespace tessary
