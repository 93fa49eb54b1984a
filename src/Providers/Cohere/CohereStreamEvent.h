#pragma once

#include "ChatUsage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// A member Cohere sends either as one object or as an array of them; which form arrived
// matters, since each event type expects one of the two.
template <class T>
struct CohereObjectOrArray {
    // Set for the object form; the array form fills `elements` instead.
    std::optional<T> object;
    QList<T> elements;

    bool isObject() const { return object.has_value(); }
};

// One event of Cohere's v2 chat stream, as far as the reader needs it. Optional fields are
// absent when missing or null; keys not declared are ignored.
struct CohereStreamEvent {
    enum class Type {
        messageStart,
        contentStart,
        contentDelta,
        contentEnd,
        toolPlanDelta,
        toolCallStart,
        toolCallDelta,
        toolCallEnd,
        citationStart,
        citationEnd,
        messageEnd,
        error,
        other,
    };

    struct Content {
        std::optional<QString> text;
    };
    struct Tool {
        struct Function {
            std::optional<QString> name;
            std::optional<QString> arguments;
        };
        std::optional<QString> id;
        std::optional<Function> function;
    };
    struct Citation {
        // Each source as the JSON text it arrived as.
        std::optional<QList<QByteArray>> sources;
    };
    struct Message {
        std::optional<CohereObjectOrArray<Content>> content;
        std::optional<QString> toolPlan;
        std::optional<CohereObjectOrArray<Tool>> toolCalls;
        std::optional<CohereObjectOrArray<Tool>> toolCall;
        std::optional<CohereObjectOrArray<Citation>> citations;
    };
    struct Usage {
        struct Tokens {
            std::optional<std::int64_t> inputTokens;
            std::optional<std::int64_t> outputTokens;
        };
        std::optional<Tokens> tokens;
        std::optional<Tokens> billedUnits;

        // "tokens" when present, else "billed_units"; absent or negative counts are 0 and the
        // total saturates.
        ChatUsage chatUsage() const;
    };
    struct Delta {
        std::optional<Message> message;
        std::optional<Usage> usage;
        std::optional<QString> finishReason;
    };

    Type type = Type::other;
    std::optional<std::int64_t> index;
    std::optional<Delta> delta;
    std::optional<Usage> usage;
    std::optional<QString> message;
    std::optional<QString> code;

    // Throws json::JsonCodingError for a payload that is not such an object: not JSON, no
    // text "type", a member of the wrong type, a member that is neither an object nor an
    // array where either is allowed.
    static CohereStreamEvent decode(QByteArrayView payload);
};

} // namespace tessary
