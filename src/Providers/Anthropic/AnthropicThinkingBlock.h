#pragma once

#include "ProviderTurnState.h"

#include <QString>

#include <optional>

namespace tessary {

// A thinking block of an Anthropic reply as the service needs it back: when extended thinking
// and tools meet, the assistant turn that called the tools must be sent again beginning with
// its thinking blocks, unchanged and signed. A reply hands each block on as a provider turn
// state; the turn keeps them with the assistant message, and the next request replays them.
struct AnthropicThinkingBlock {
    enum class Kind { thinking, redacted };

    // The kind of the provider turn states that carry one block.
    static QString turnStateKind() { return QStringLiteral("anthropic.thinking-block"); }
    // The kind of the state that marks a reply whose thinking cannot be sent back whole.
    static QString omittedStateKind() { return QStringLiteral("anthropic.thinking-omitted"); }

    // Says that a block of the reply could not be kept, so the turn goes on without thinking.
    static ProviderTurnState omittedTurnState();
    static bool isOmittedTurnState(const ProviderTurnState &state);

    Kind kind = Kind::thinking;
    QString thinking;  // thinking
    QString signature; // thinking
    QString data;      // redacted

    // The block as a turn state: its content block JSON. None when the block cannot be replayed
    // (a thinking block without a signature, a redacted one without data) or is too large to
    // keep in a turn state.
    std::optional<ProviderTurnState> turnState() const;

    // The block a turn state of this provider and kind carries; none for any other state or a
    // value that is not such a block.
    static std::optional<AnthropicThinkingBlock> fromTurnState(const ProviderTurnState &state);

    friend bool operator==(const AnthropicThinkingBlock &, const AnthropicThinkingBlock &) = default;
};

} // namespace tessary
