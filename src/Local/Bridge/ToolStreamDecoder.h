#pragma once

#include "InferenceEvent.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>

namespace tessary {

// The tool calls of one bridge chat reply while their fragments arrive, by fragment index.
class ToolStreamDecoder {
public:
    struct Accumulator {
        QString id;
        QString name;
        QString arguments;
    };

    // Adds one fragment. Arguments are joined piece by piece; an id or name that only repeats
    // the stored one (servers that send it with every fragment) is not joined again.
    void merge(std::int64_t index, const std::optional<QString> &id, const std::optional<QString> &name,
               const std::optional<QString> &arguments);

    // A toolCallCompleted event for each assembled call in ascending index order, and empties
    // the decoder. Calls without a name, or whose arguments are not a JSON object ("{}" when
    // none came), are dropped; a call without an id gets "tool-call-<index>".
    QList<InferenceEvent> completedCalls();

    bool isEmpty() const { return m_calls.empty(); }
    const std::map<std::int64_t, Accumulator> &calls() const { return m_calls; }

private:
    std::map<std::int64_t, Accumulator> m_calls;
};

// The events of one line of the bridge's chat reply, read as UTF-8 text: nothing for a line that is not a
// "data:" line; the assembled calls and `completed` for "[DONE]"; otherwise the chunk's
// reasoning, text, tool-call fragments (and the calls they finish) and usage. Throws
// json::JsonCodingError for a chunk that cannot be read, InferenceError::server for a chunk
// that carries "error".
QList<InferenceEvent> parseStreamLine(QByteArrayView line, ToolStreamDecoder &decoder);

// Whether a line, trimmed, can belong to an event stream: empty, a comment, or a field (a name
// of letters, digits, "-" and "_", alone or before a colon). An HTML page, a JSON document,
// image bytes or a compressed body fail at their first line rather than being skipped into
// an empty answer.
bool isEventStreamLine(QByteArrayView line);

} // namespace tessary
