#pragma once

#include "ToolCall.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

// Collects the pieces of streamed tool calls by the index the provider gives each call, and
// turns them into finished calls once the reply says they are complete. Indexes need not
// start at 0, be dense or arrive in order. One accumulator per streamed reply.
class IndexedToolCallAccumulator {
public:
    // The pieces of one call merged so far.
    struct Partial {
        QString id;
        QString name;
        QString arguments;

        friend bool operator==(const Partial &, const Partial &) = default;
    };

    // Appends each present piece to its field of the call at `index`; a repeated piece is
    // doubled, never replaced.
    void append(std::int64_t index, const std::optional<QString> &id, const std::optional<QString> &name,
                const std::optional<QString> &arguments);

    // The calls in ascending index order; empties the table. Throws
    // ProviderTransportError::malformedFrame when any call cannot be finished, and then
    // returns none and keeps the table as it was.
    QList<ToolCall> finish();

    // One finished call: a name is required; empty arguments become "{}", which must be a
    // JSON object; a missing id becomes "tool-call-<index>". Throws malformedFrame.
    static ToolCall completedCall(std::int64_t index, const Partial &partial);

    // Ascending by index. Empty when no piece of a call is pending.
    const QMap<std::int64_t, Partial> &calls() const { return m_calls; }
    bool isEmpty() const { return m_calls.isEmpty(); }

private:
    QMap<std::int64_t, Partial> m_calls;
};

} // namespace tessary
