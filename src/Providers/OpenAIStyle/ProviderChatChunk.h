#pragma once

#include "ChatCompletionWire.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tessary {

// Reads the value of a delta's "content" for servers that send more than a string there (for
// example a list of typed parts); nothing means the delta has no text.
using DeltaContentReader = std::function<std::optional<QString>(JsonPullReader &)>;

// One event of a chat-completions stream as the shared engine reads it, from every server of
// the dialect (citations and search results included). Decoding is strict about types:
// undeclared keys are skipped (but must be valid JSON), null counts as absent, and a present
// value of the wrong type fails the whole chunk; the one lenient field is the error's code.
struct ProviderChatChunk {
    struct Choice {
        struct Delta {
            using ToolFragment = ChatCompletionToolFragment;

            // Streamed text: may hold a lone surrogate of a pair split between two chunks.
            std::optional<QString> content;
            std::optional<QList<ToolFragment>> toolCalls;

            friend bool operator==(const Delta &, const Delta &) = default;
        };

        std::optional<std::int64_t> index;
        Delta delta; // required
        std::optional<QString> finishReason;

        friend bool operator==(const Choice &, const Choice &) = default;
    };

    using Usage = ChatCompletionUsage;

    struct SearchResultWire {
        std::optional<QString> title;
        QString url; // required
        std::optional<QString> date;

        friend bool operator==(const SearchResultWire &, const SearchResultWire &) = default;
    };

    // An in-band error: a bare string, or an object whose "message" defaults to
    // "Provider error" and whose code comes from "code" (a string or an integer) or "type".
    struct WireError {
        QString message;
        std::optional<QString> code;

        friend bool operator==(const WireError &, const WireError &) = default;
    };

    std::optional<QList<Choice>> choices;
    std::optional<Usage> usage;
    std::optional<WireError> error;
    std::optional<QList<QString>> citations;
    std::optional<QList<SearchResultWire>> searchResults;
    // The object holds "citations" or "search_results", whatever their value (null too).
    bool hasGroundingFields = false;

    // Throws json::JsonCodingError when the payload is not such a chunk. Without
    // `readContent`, a delta's "content" must be a string or null.
    static ProviderChatChunk decode(QByteArrayView payload, const DeltaContentReader &readContent = {});

    friend bool operator==(const ProviderChatChunk &, const ProviderChatChunk &) = default;
};

} // namespace tessary
