#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tessary {

struct MarkdownTableParseResult;

// One pipe table of an assistant reply: a header row, an alignment row and the data rows.
// Cells keep their inline markdown; the header and every row have exactly one entry per
// alignment.
class MarkdownTable {
public:
    enum class Alignment { none, leading, center, trailing };

    using ParseResult = MarkdownTableParseResult;

    MarkdownTable() = default;
    // Fits the header and every row to the number of alignments: short lists are padded with
    // empty cells, long ones cut.
    MarkdownTable(QList<Alignment> alignments, QStringList header, QList<QStringList> rows);

    QList<Alignment> alignments;
    QStringList header;
    QList<QStringList> rows;

    qsizetype columnCount() const { return alignments.size(); }

    bool operator==(const MarkdownTable &) const = default;

    // Recognises a table whose header is lines[index]; answers the table and the index of the
    // first line after it.
    static std::optional<ParseResult> parse(const QList<QStringView> &lines, qsizetype index);
    static std::optional<ParseResult> parse(const QStringList &lines, qsizetype index);
    // One row's cells, trimmed; never empty. A backslash protects a pipe.
    static QStringList splitCells(QStringView line);
    static std::optional<QList<Alignment>> parseAlignmentRow(QStringView line);

    // The characters a cell's inline markdown shows, without markup; the raw text when the
    // markdown cannot be read.
    static QString plainCellText(const QString &text);
    // Columns the text occupies in a monospaced font (wide emoji and East Asian characters take two).
    static qsizetype displayWidth(QStringView text);
    // The whole table as aligned lines for a monospaced font.
    static QString monospacedText(const MarkdownTable &table);
    // The columns' widths in those lines: the widest cell of each, at least 3.
    static QList<qsizetype> monospacedColumnWidths(const MarkdownTable &table);
    // The rows (and with `header`, the header and its rule) at the given column widths.
    static QString monospacedText(const MarkdownTable &table, const QList<qsizetype> &columnWidths, bool header);
    static QString formatTextRow(const QStringList &cells, const QList<qsizetype> &columnWidths,
                                 const QList<Alignment> &alignments);
};

// A recognised table and the index of the first line after it.
struct MarkdownTableParseResult {
    MarkdownTable table;
    qsizetype nextIndex = 0;
    bool operator==(const MarkdownTableParseResult &) const = default;
};

} // namespace tessary
