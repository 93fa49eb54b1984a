#pragma once

#include <QString>

#include <optional>

namespace tessary {

// Re-indents a raw tool result that is a JSON object or array, working on the characters the
// tool wrote: key order, number spellings, escapes and duplicate keys stay as they are. Two
// spaces per level; empty containers stay on one line as {} or []. Nothing when the trimmed
// text is not a valid JSON object or array.
std::optional<QString> prettyPrintedJSON(const QString &text);

// The re-indented text cut short once it holds more than `characterLimit` user-perceived
// characters, so a deeply nested result never grows into a huge string only to be cut for
// display. `complete` is false when the printing stopped early; the text is then a prefix of
// the full result with more than `characterLimit` characters.
struct PrettyPrintedJSONPrefix {
    QString text;
    bool complete = true;
};
std::optional<PrettyPrintedJSONPrefix> prettyPrintedJSONPrefix(const QString &text, qsizetype characterLimit);

} // namespace tessary
