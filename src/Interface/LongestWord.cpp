#include "LongestWord.h"

#include <QFontMetrics>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessary {

int longestWordWidth(const QFontMetrics &metrics, const QString &text)
{
    int longest = 0;
    QTextBoundaryFinder words(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    while (words.toNextBoundary() >= 0) {
        const qsizetype end = words.position();
        longest = std::max(longest, metrics.horizontalAdvance(text.mid(start, end - start).trimmed()));
        start = end;
    }
    return longest;
}

} // namespace tessary
