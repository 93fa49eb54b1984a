#pragma once

#include "ToolCall.h"
#include "ToolCallDelta.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// The tool calls of one Anthropic reply while their input arrives as JSON fragments, keyed by
// the content block's index.
class AnthropicToolAccumulator {
public:
    // The most UTF-8 bytes of one call's accumulated input.
    static constexpr qsizetype maximumInputBytes = 262'144;

    struct Partial {
        QString id;
        QString name;
        QString json;
        qsizetype jsonBytes = 0;
    };

    // A tool_use block starts: stored under `index`, replacing a call already there. The delta
    // carries the block's id and name as received and the initial input, absent when empty.
    ToolCallDelta begin(std::int64_t index, const std::optional<QString> &id, const std::optional<QString> &name,
                        QString initialJSON);

    // One input fragment. Throws ProviderTransportError: malformedFrame when no call is open
    // under `index`, responseTooLarge when the input would pass maximumInputBytes.
    ToolCallDelta appendInputJSON(std::int64_t index, const std::optional<QString> &fragment);

    // The block under `index` stops: nothing when it is no tool call, otherwise the finished
    // call. Throws malformedFrame for a call without a name or whose input is not a JSON
    // object.
    std::optional<ToolCall> completeCall(std::int64_t index);

    bool isEmpty() const { return m_calls.isEmpty(); }

private:
    QHash<std::int64_t, Partial> m_calls;
};

} // namespace tessary
