/*
 * Reads a pipe table out of markdown lines and prints tables as aligned monospaced text. Parsing
 * splits a line into trimmed cells, uses the row of dashes under the header to fix the column
 * count and alignments, then collects body rows until a line that cannot belong to the table. The
 * constructor fits the header and rows to that count. Printing strips inline markup from each cell
 * first, then measures and pads the plain text, so measuring and formatting must see the same form
 * of a cell. Widths are counted in terminal-style columns, not in UTF-16 units.
 */
#include "MarkdownTable.h"

#include "InlineMarkdownReader.h"
#include "MarkdownCharacters.h"

#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

namespace tessary {

namespace {

// Cuts surplus cells and pads short rows with empty ones: with a count of 3, a row of 2 gains one
// empty cell and a row of 5 loses its last two.
QStringList fitted(QStringList cells, qsizetype count)
{
    if (cells.size() > count)
        cells.resize(count);
    while (cells.size() < count)
        cells.append(QString());
    return cells;
}

bool beginsWithFence(QStringView line)
{
    return MarkdownCharacters::startsWithCharacters(line, u"```");
}

// Trailing characters matched by the regular expression class \s: tab, line feed, form feed,
// carriage return and the separators.
bool isRegexWhitespace(QChar c)
{
    const char16_t u = c.unicode();
    if (u == u'\t' || u == u'\n' || u == u'\f' || u == u'\r' || u == 0x0B)
        return true;
    // The separator categories include the no-break space, so that is matched as well.
    const QChar::Category category = c.category();
    return category == QChar::Separator_Space || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

// The ranges that take two columns, mostly East Asian scripts and fullwidth forms. The range
// ending at U+FF60 stops just before the halfwidth forms, which take one.
bool isWideCodePoint(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x4DBF)
           || (c >= 0x4E00 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
           || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6)
           || (c >= 0x20000 && c <= 0x3FFFD);
}

// Expects one user-perceived character. Its first code point decides the width, so combining marks
// after it add nothing. U+FE0F asks for the emoji form: U+2764 alone counts 1, but 2 when followed
// by it.
qsizetype characterWidth(QStringView character)
{
    const char32_t first = MarkdownCharacters::codePointAt(character, 0);
    if (first >= 0x80) {
        if (u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI_PRESENTATION))
            return 2;
        if (u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI) && character.contains(QChar(0xFE0F)))
            return 2;
        if (isWideCodePoint(first))
            return 2;
    } else if (character.size() > 1 && character.contains(QChar(0xFE0F))
               && u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI)) {
        // Keycap sequences such as 1 + U+FE0F + U+20E3.
        return 2;
    }
    return 1;
}

} // namespace

MarkdownTable::MarkdownTable(QList<Alignment> alignments, QStringList header, QList<QStringList> rows)
    : alignments(std::move(alignments))
{
    // The parameter of the same name has been moved from by now, so the count must come from the
    // member.
    const qsizetype count = this->alignments.size();
    this->header = fitted(std::move(header), count);
    this->rows.reserve(rows.size());
    for (QStringList &row : rows)
        this->rows.append(fitted(std::move(row), count));
}

// Outer pipes are optional: "| a | b |" and "a | b" both give "a" and "b", while "a||b" has an
// empty cell in the middle. An empty line gives one empty cell.
QStringList MarkdownTable::splitCells(QStringView line)
{
    QStringView rest = MarkdownCharacters::trimmed(line);
    if (rest.startsWith(u'|'))
        rest = rest.sliced(1);

    QStringList cells;
    QString cell;
    bool escaped = false;
    bool endedByPipe = false;
    const qsizetype size = rest.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = rest[i];
        // Stays true only if the last character is an unescaped pipe. That pipe closes the row and
        // must not open another, empty cell.
        endedByPipe = false;
        if (escaped) {
            // Only an escaped pipe loses its backslash; before any other character the backslash
            // is kept for the inline reader.
            if (c != u'|')
                cell.append(u'\\');
            cell.append(c);
            escaped = false;
        } else if (c == u'\\') {
            escaped = true;
            // A backslash ending the line has nothing to escape, so it is kept as text.
            if (i == size - 1)
                cell.append(u'\\');
        } else if (c == u'|') {
            cells.append(MarkdownCharacters::trimmed(cell).toString());
            cell.clear();
            endedByPipe = true;
        } else {
            cell.append(c);
        }
    }
    if (!endedByPipe)
        cells.append(MarkdownCharacters::trimmed(cell).toString());
    return cells;
}

// "| :-- | --: | :-: | --- |" gives leading, trailing, center and none. One cell of any other
// shape, even an empty one, rejects the whole row.
std::optional<QList<MarkdownTable::Alignment>> MarkdownTable::parseAlignmentRow(QStringView line)
{
    if (!line.contains(u'|') || !line.contains(u'-'))
        return std::nullopt;
    QList<Alignment> alignments;
    for (const QString &cell : splitCells(line)) {
        QStringView rest(cell);
        const bool leadingColon = rest.startsWith(u':');
        // A lone ":" counts as leading only; otherwise the same colon would be removed twice, the
        // second time from an empty view.
        const bool trailingColon = rest.size() >= 2 && rest.endsWith(u':');
        if (leadingColon)
            rest = rest.sliced(1);
        if (trailingColon)
            rest.chop(1);
        if (rest.isEmpty())
            return std::nullopt;
        for (QChar c : rest) {
            if (c != u'-')
                return std::nullopt;
        }
        if (leadingColon && trailingColon)
            alignments.append(Alignment::center);
        else if (leadingColon)
            alignments.append(Alignment::leading);
        else if (trailingColon)
            alignments.append(Alignment::trailing);
        else
            alignments.append(Alignment::none);
    }
    return alignments;
}

// Needs a header line and an alignment row at `index` and just after it, with equal cell counts;
// body rows may be absent. The returned index is that of the first line after the table.
std::optional<MarkdownTable::ParseResult> MarkdownTable::parse(const QList<QStringView> &lines, qsizetype index)
{
    if (index < 0 || index + 1 >= lines.size())
        return std::nullopt;
    const QStringView headerLine = lines[index];
    if (!headerLine.contains(u'|'))
        return std::nullopt;
    std::optional<QList<Alignment>> alignments = parseAlignmentRow(lines[index + 1]);
    if (!alignments)
        return std::nullopt;
    QStringList header = splitCells(headerLine);
    if (header.size() != alignments->size())
        return std::nullopt;

    QList<QStringList> rows;
    qsizetype next = index + 2;
    while (next < lines.size()) {
        const QStringView line = lines[next];
        const QStringView trimmedLine = MarkdownCharacters::trimmed(line);
        // A fence ends the table even if its line holds a pipe, so a code block right below is not
        // taken in as a row.
        if (trimmedLine.isEmpty() || !line.contains(u'|') || beginsWithFence(trimmedLine))
            break;
        rows.append(splitCells(line));
        ++next;
    }
    return ParseResult{MarkdownTable(std::move(*alignments), std::move(header), std::move(rows)), next};
}

std::optional<MarkdownTable::ParseResult> MarkdownTable::parse(const QStringList &lines, qsizetype index)
{
    QList<QStringView> views;
    views.reserve(lines.size());
    for (const QString &line : lines)
        views.append(line);
    // The views point into `lines` and need to last only for this call, because cells are built as
    // strings of their own.
    return parse(views, index);
}

QString MarkdownTable::plainCellText(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    const bool readable =
        InlineMarkdownReader::readRuns(text, [&plain](QStringView run, QStringView, quint8) { plain.append(run); });
    // When the reader reports failure, whatever runs were gathered are dropped and the cell is
    // shown with its markup.
    return readable ? plain : text;
}

qsizetype MarkdownTable::displayWidth(QStringView text)
{
    if (text.isEmpty())
        return 0;
    qsizetype width = 0;
    bool plainAscii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            plainAscii = false;
            break;
        }
    }
    // Plain ASCII takes one column per character, which avoids the costlier boundary search.
    if (plainAscii)
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when it has no further boundary. Taking the rest as one character
        // keeps the loop moving forward.
        if (end <= start)
            end = text.size();
        width += characterWidth(text.sliced(start, end - start));
        start = end;
    }
    return width;
}

// Joins cells with two spaces, stopping at the shortest of the three lists. A cell wider than its
// column is not cut; it gets no padding and pushes later cells right.
QString MarkdownTable::formatTextRow(const QStringList &cells, const QList<qsizetype> &columnWidths,
                                     const QList<Alignment> &alignments)
{
    QString line;
    const qsizetype count = qMin(cells.size(), qMin(columnWidths.size(), alignments.size()));
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            line.append(u"  ");
        const QString &cell = cells[i];
        const qsizetype pad = qMax<qsizetype>(0, columnWidths[i] - displayWidth(cell));
        switch (alignments[i]) {
        case Alignment::none:
        case Alignment::leading:
            line.append(cell);
            line.append(QString(pad, u' '));
            break;
        case Alignment::center:
            line.append(QString(pad / 2, u' '));
            line.append(cell);
            // An odd space goes to the right: a cell of width 3 in a column of 6 gets 1 space
            // before and 2 after.
            line.append(QString(pad - pad / 2, u' '));
            break;
        case Alignment::trailing:
            line.append(QString(pad, u' '));
            line.append(cell);
            break;
        }
    }
    qsizetype end = line.size();
    while (end > 0 && isRegexWhitespace(line[end - 1]))
        --end;
    line.truncate(end);
    return line;
}

namespace {

QStringList plainRow(const QStringList &cells, qsizetype columns)
{
    QStringList plain;
    plain.reserve(columns);
    for (qsizetype i = 0; i < columns; ++i)
        plain.append(i < cells.size() ? MarkdownTable::plainCellText(cells[i]) : QString());
    return plain;
}

} // namespace

// Each column is as wide as its widest plain cell, header included, and at least 3. Widths 4, 1
// and 6 give 6; widths 1 and 2 give 3.
QList<qsizetype> MarkdownTable::monospacedColumnWidths(const MarkdownTable &table)
{
    const qsizetype columns = table.columnCount();
    QList<qsizetype> widths(columns, 3);
    const auto widen = [&](const QStringList &cells) {
        const QStringList plain = plainRow(cells, columns);
        for (qsizetype i = 0; i < columns; ++i)
            widths[i] = qMax(widths[i], displayWidth(plain[i]));
    };
    widen(table.header);
    for (const QStringList &row : table.rows)
        widen(row);
    return widths;
}

QString MarkdownTable::monospacedText(const MarkdownTable &table)
{
    return monospacedText(table, monospacedColumnWidths(table), true);
}

// Because the widths are passed in, parts of a table printed separately line up if they share
// widths measured over the whole. Without a header and rows the result is empty, and no line feed
// follows the last line.
QString MarkdownTable::monospacedText(const MarkdownTable &table, const QList<qsizetype> &columnWidths, bool header)
{
    const qsizetype columns = table.columnCount();
    QStringList lines;
    lines.reserve(table.rows.size() + 2);
    if (header) {
        lines.append(formatTextRow(plainRow(table.header, columns), columnWidths, table.alignments));
        QStringList rule;
        for (qsizetype width : columnWidths)
            rule.append(QString(width, u'-'));
        lines.append(rule.join(u"  "));
    }
    for (const QStringList &row : table.rows)
        lines.append(formatTextRow(plainRow(row, columns), columnWidths, table.alignments));
    return lines.join(u'\n');
}

} // namespace tessary
