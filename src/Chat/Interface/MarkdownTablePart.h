#pragma once

#include <QList>

namespace tessary {

// Where a view stands in a table shown over several views, one for each piece of its rows (a
// long table streams and scrolls piece by piece). The first shows the header and the outline's
// top, the last its bottom, and every one lays its columns out as the first piece measured
// them, so that the pieces line up as one table.
struct MarkdownTablePart {
    bool first = true;
    bool last = true;
    // The first piece's measures: its grid's ideal column widths and its text form's column
    // widths in characters. Empty for a table shown whole, which measures itself.
    QList<qreal> idealColumnWidths;
    QList<qsizetype> textColumnWidths;

    bool isWhole() const { return first && last; }
    bool operator==(const MarkdownTablePart &) const = default;
};

} // namespace tessary
