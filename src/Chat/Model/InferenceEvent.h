/*
 * Models one step of a streamed reply as a kind tag plus a variant that carries the data for that
 * kind. The static functions set both together, and the private constructor keeps outside code
 * from pairing a kind with the wrong payload. A consumer switches on kind() first and then calls
 * the accessor that fits it. Adjacent text pieces can be merged through coalesce, which changes
 * the event in place.
 */
#pragma once

#include "ChatUsage.h"
#include "GroundingMetadata.h"
#include "ProviderResponseMetadata.h"
#include "ProviderTurnState.h"
#include "ToolCall.h"
#include "ToolCallDelta.h"
#include "ToolResult.h"

#include <variant>

namespace tessary {

// One event of a streamed chat reply. Never stored.
class InferenceEvent {
public:
    enum class Kind {
        token,
        thinkingDelta,
        toolCallDelta,
        toolCallCompleted,
        toolStarted,
        toolResult,
        toolCancelled,
        usage,
        grounding,
        responseMetadata,
        providerTurnState,
        completed,
    };

    static InferenceEvent token(QString text) { return {Kind::token, std::move(text)}; }
    static InferenceEvent thinkingDelta(QString text) { return {Kind::thinkingDelta, std::move(text)}; }
    static InferenceEvent toolCallDelta(ToolCallDelta delta) { return {Kind::toolCallDelta, std::move(delta)}; }
    static InferenceEvent toolCallCompleted(ToolCall call) { return {Kind::toolCallCompleted, std::move(call)}; }
    static InferenceEvent toolStarted(ToolCall call) { return {Kind::toolStarted, std::move(call)}; }
    static InferenceEvent toolResult(ToolResult result) { return {Kind::toolResult, std::move(result)}; }
    static InferenceEvent toolCancelled(ToolCall call) { return {Kind::toolCancelled, std::move(call)}; }
    static InferenceEvent usage(ChatUsage usage) { return {Kind::usage, std::move(usage)}; }
    static InferenceEvent grounding(GroundingMetadata grounding) { return {Kind::grounding, std::move(grounding)}; }
    static InferenceEvent responseMetadata(ProviderResponseMetadata metadata)
    {
        return {Kind::responseMetadata, std::move(metadata)};
    }
    static InferenceEvent providerTurnState(ProviderTurnState state)
    {
        return {Kind::providerTurnState, std::move(state)};
    }
    // The monostate payload means there is nothing to fetch: std::get in any of the accessors
    // below throws std::bad_variant_access on this event.
    static InferenceEvent completed() { return {Kind::completed, std::monostate()}; }

    Kind kind() const { return m_kind; }

    // The payload of the event's kind; asking for another payload is a programming error.
    const QString &text() const { return std::get<QString>(m_payload); } // token, thinkingDelta
    const ToolCallDelta &toolCallDeltaPayload() const { return std::get<ToolCallDelta>(m_payload); }
    // One payload type serves three kinds, so a successful call does not tell which of them the
    // event is; only kind() does.
    const ToolCall &toolCall() const
    {
        return std::get<ToolCall>(m_payload);
    } // toolCallCompleted, toolStarted, toolCancelled
    const ToolResult &toolResultPayload() const { return std::get<ToolResult>(m_payload); }
    const ChatUsage &usagePayload() const { return std::get<ChatUsage>(m_payload); }
    const GroundingMetadata &groundingPayload() const { return std::get<GroundingMetadata>(m_payload); }
    const ProviderResponseMetadata &responseMetadataPayload() const
    {
        return std::get<ProviderResponseMetadata>(m_payload);
    }
    const ProviderTurnState &providerTurnStatePayload() const { return std::get<ProviderTurnState>(m_payload); }

    // Appends `next` when both are text deltas of the same kind (a token or a thinking delta);
    // false, and nothing changed, for any other pair. Lets a stream hold a burst as one event.
    bool coalesce(const InferenceEvent &next)
    {
        // Two tool call deltas share a kind but are refused here, since only text can be joined by
        // appending. The caller has to keep `next` as a separate event when this returns false.
        if (m_kind != next.m_kind || (m_kind != Kind::token && m_kind != Kind::thinkingDelta))
            return false;
        // Both events hold a QString at this point, so neither std::get can throw. A token "Hel"
        // followed by a token "lo" becomes one token "Hello".
        std::get<QString>(m_payload) += next.text();
        return true;
    }

    // Compares the kind as well as the payload, so toolStarted and toolCancelled for the same call
    // are different events.
    friend bool operator==(const InferenceEvent &, const InferenceEvent &) = default;

private:
    using Payload = std::variant<std::monostate, QString, ToolCallDelta, ToolCall, ToolResult, ChatUsage,
                                 GroundingMetadata, ProviderResponseMetadata, ProviderTurnState>;
    // Does not check that the payload fits the kind; a new static function must pass the type that
    // the accessor for its kind reads.
    InferenceEvent(Kind kind, Payload payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {}

    Kind m_kind;
    Payload m_payload;
};

} // namespace tessary
