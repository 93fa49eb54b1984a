#pragma once

#include <QString>

namespace tessary {

// Appended to a tool output that was cut: a line feed, then the bracketed words (19 bytes).
inline constexpr char16_t toolOutputTruncationMarker[] = u"\n[Result truncated]";

// `text` unchanged when its UTF-8 form has at most `limit` bytes; otherwise its longest prefix
// of whole characters that leaves room for the marker, followed by the marker. For a limit
// of 19 bytes or more the result fits the limit; below that it is the marker alone.
QString truncatedToolOutput(const QString &text, qsizetype limit);

} // namespace tessary
