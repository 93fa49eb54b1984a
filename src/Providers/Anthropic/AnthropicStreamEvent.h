#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tessary {

// The "delta" of a streamed Anthropic event. Declared apart from the event: an optional of a
// nested type with member initialisers is not constructible for clang inside its enclosing class.
struct AnthropicStreamDelta {
    enum class Type { missing, text, thinking, inputJSON, signature, other };

    Type type = Type::missing;
    std::optional<QString> text;
    std::optional<QString> thinking;
    std::optional<QString> partialJSON;
    std::optional<QString> signature; // read only when it is a text, as the block's
};

// One event of a streamed Anthropic Messages reply, as far as the reader needs it. Optional
// fields are absent when missing or null; every other key is ignored. The JSON "type"
// decides what the event is; the event-stream's own event name is not read.
struct AnthropicStreamEvent {
    enum class Type {
        messageStart,
        contentBlockStart,
        contentBlockDelta,
        contentBlockStop,
        messageDelta,
        messageStop,
        error,
        other, // "ping" and anything new
    };

    struct Usage {
        std::optional<std::int64_t> inputTokens;
        std::optional<std::int64_t> outputTokens;
    };

    // The kinds of content block and delta the reader tells apart; a missing or new kind is
    // `other` (a block must name its kind, a delta need not).
    enum class BlockType { text, thinking, redactedThinking, toolUse, other };
    using Delta = AnthropicStreamDelta;
    using DeltaType = AnthropicStreamDelta::Type;

    struct ContentBlock {
        BlockType type = BlockType::other;
        std::optional<QString> id;
        std::optional<QString> name;
        std::optional<QString> text;
        std::optional<QString> thinking;
        // A thinking block's signature and a redacted block's data; read only when they are
        // texts, so a change of their form never fails a reply.
        std::optional<QString> signature;
        std::optional<QString> data;
        // "input" is present and not null; its value is read by inputJSON().
        bool hasInput = false;
    };

    struct WireError {
        std::optional<QString> type;
        QString message;
    };

    Type type = Type::other;
    std::optional<std::int64_t> index;
    bool hasMessage = false;
    std::optional<Usage> messageUsage;
    // Rare and large: kept apart, so the many small deltas do not carry them.
    std::unique_ptr<ContentBlock> contentBlock;
    std::optional<Delta> delta;
    std::optional<Usage> usage;
    std::unique_ptr<WireError> error;

    // Decodes one event payload strictly (valid JSON, "type" a text, the known fields of
    // their types, "error" with a "message"); throws json::JsonCodingError.
    static AnthropicStreamEvent decode(QByteArrayView payload);

    // The compact JSON text of the payload's content_block.input when it is not an empty
    // object; empty otherwise. Only for a payload decode() accepted.
    static QString inputJSON(QByteArrayView payload);
};

} // namespace tessary
