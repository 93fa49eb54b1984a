#pragma once

class QFontMetrics;
class QString;

namespace tessary {

// The width of the widest piece of `text` between two line-break opportunities: the narrowest a
// wrapped title can be without breaking a word.
int longestWordWidth(const QFontMetrics &metrics, const QString &text);

} // namespace tessary
