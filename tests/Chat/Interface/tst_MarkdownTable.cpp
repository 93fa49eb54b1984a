/*
 * Table-driven checks for the static text functions of MarkdownTable, plus its constructor. They
 * run in the order data takes: a line is split into cells, an alignment row is read, both feed a
 * parsed table, and the cells are then reduced to plain text, measured and laid out in monospaced
 * columns. QtTest calls each function ending in _data first, then runs the slot of the same name
 * once per row, so the column names and types in a pair must match exactly. The slots share no
 * state.
 */
#include "MarkdownTable.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;
using Alignment = MarkdownTable::Alignment;

// addColumn and QFETCH carry values through Qt's meta-type system, so optional column types are
// declared here. The macro has to stand at global scope, which is why the types are spelled with
// their namespace.
Q_DECLARE_METATYPE(std::optional<QList<tessary::MarkdownTable::Alignment>>)
Q_DECLARE_METATYPE(std::optional<tessary::MarkdownTable>)

class MarkdownTableTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitCells_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("cells");

        QTest::newRow("outer pipes") << QStringLiteral("| a | b |") << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("no outer pipes") << QStringLiteral("a | b") << QStringList{u"a"_s, u"b"_s};
        // Whitespace ahead of the first pipe doesn't turn that pipe into a separator: the result
        // is one cell, not an empty cell followed by "a".
        QTest::newRow("leading whitespace before pipe") << QStringLiteral(" \t| a |") << QStringList{u"a"_s};
        // An escaped pipe loses its backslash and stays in the cell, while a backslash before
        // another character, as in the next row, is kept for the later inline reading.
        QTest::newRow("escaped pipe stays in cell")
            << QStringLiteral("| a \\| b | c |") << QStringList{u"a | b"_s, u"c"_s};
        QTest::newRow("backslash before other character kept")
            << QStringLiteral("| a\\*b |") << QStringList{u"a\\*b"_s};
        QTest::newRow("cell ending in backslash") << QStringLiteral("| a\\") << QStringList{u"a\\"_s};
        // The first backslash pairs with the second, so the pipe after them is unescaped and
        // splits. Both backslashes stay in the first cell.
        QTest::newRow("double backslash then pipe splits")
            << QStringLiteral("a\\\\|b") << QStringList{u"a\\\\"_s, u"b"_s};
        QTest::newRow("two pipes make an empty cell")
            << QStringLiteral("|a||b|") << QStringList{u"a"_s, QString(), u"b"_s};
        QTest::newRow("one trailing pipe adds no cell") << QStringLiteral("a|") << QStringList{u"a"_s};
        // Only an unescaped pipe at the end counts as the closing border. Here the pipe is
        // content, so the cell is "a|", not "a".
        QTest::newRow("escaped trailing pipe") << QStringLiteral("a\\|") << QStringList{u"a|"_s};
        // The result is never an empty list in these cases: an empty line and a lone pipe each
        // give one empty cell. QString() compares equal to an empty string, so null and empty
        // aren't told apart.
        QTest::newRow("empty line") << QString() << QStringList{QString()};
        QTest::newRow("pipe alone") << QStringLiteral("|") << QStringList{QString()};
        QTest::newRow("ideographic space trimmed") << QStringLiteral("|\u3000x\u3000|") << QStringList{u"x"_s};
        // Backticks give a pipe no protection. Splitting comes before any inline reading, so the
        // code span is cut into "`a" and "b`".
        QTest::newRow("pipes inside code spans split") << QStringLiteral("| `a|b` |") << QStringList{u"`a"_s, u"b`"_s};
    }

    void splitCells()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, cells);
        QCOMPARE(MarkdownTable::splitCells(line), cells);
    }

    void parseAlignmentRow_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<QList<Alignment>>>("alignments");
        using List = QList<Alignment>;

        // A colon on the left means leading, on the right trailing, on both sides center, and no
        // colon gives none.
        QTest::newRow("all four") << QStringLiteral("|---|:--|:-:|--:|")
                                  << std::optional(List{Alignment::none, Alignment::leading, Alignment::center,
                                                        Alignment::trailing});
        QTest::newRow("single dash") << QStringLiteral("|-|") << std::optional(List{Alignment::none});
        QTest::newRow("dash colon") << QStringLiteral("-:|-")
                                    << std::optional(List{Alignment::trailing, Alignment::none});
        QTest::newRow("spaces around cells")
            << QStringLiteral("| :-: | --- |") << std::optional(List{Alignment::center, Alignment::none});
        // Dashes alone could be a rule or a heading underline, so a pipe is required as well.
        // "|-|" passes with one dash, "-----" is refused.
        QTest::newRow("dashes without pipe") << QStringLiteral("-----") << std::optional<List>();
        QTest::newRow("pipe without dash") << QStringLiteral("| : |") << std::optional<List>();
        QTest::newRow("colon alone") << QStringLiteral("|:|---|") << std::optional<List>();
        QTest::newRow("two colons") << QStringLiteral("|::|---|") << std::optional<List>();
        // One bad cell rejects the whole line: the two valid neighbours of the empty cell don't
        // yield a partial list.
        QTest::newRow("empty cell") << QStringLiteral("|---||---|") << std::optional<List>();
        QTest::newRow("space between colon and dashes") << QStringLiteral("|: --|") << std::optional<List>();
        QTest::newRow("other character") << QStringLiteral("|-x-|") << std::optional<List>();
    }

    void parseAlignmentRow()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<QList<Alignment>>, alignments);
        QCOMPARE(MarkdownTable::parseAlignmentRow(line), alignments);
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("index");
        QTest::addColumn<std::optional<MarkdownTable>>("table");
        QTest::addColumn<int>("nextIndex");

        // Several rows below expect this same table, which shows that outer pipes, dash counts and
        // the lines around a table leave no trace in the result.
        const MarkdownTable twoColumns({Alignment::none, Alignment::center}, {u"a"_s, u"b"_s}, {{u"1"_s, u"2"_s}});
        QTest::newRow("outer pipes") << QStringList{u"| a | b |"_s, u"|---|:-:|"_s, u"| 1 | 2 |"_s} << 0
                                     << std::optional(twoColumns) << 3;
        QTest::newRow("no outer pipes") << QStringList{u"a | b"_s, u"---|:-:"_s, u"1 | 2"_s} << 0
                                        << std::optional(twoColumns) << 3;
        // nextIndex is the first line not consumed, counted from the start of the list rather than
        // from index. Header 1, alignment 2 and body 3 give 4, the blank line, and "x|y" beyond it
        // isn't picked up.
        QTest::newRow("starts at index and stops at blank")
            << QStringList{u"text"_s, u"a|b"_s, u"-|:-:"_s, u"1|2"_s, u"  "_s, u"x|y"_s} << 1
            << std::optional(twoColumns) << 4;
        QTest::newRow("stops at line without pipe")
            << QStringList{u"a|b"_s, u"-|:-:"_s, u"1|2"_s, u"after"_s} << 0 << std::optional(twoColumns) << 3;
        // The fence line contains a pipe and would pass as a body row, so the fence has to be
        // recognised before the pipe is taken as a sign of one.
        QTest::newRow("stops at fence") << QStringList{u"a|b"_s, u"-|:-:"_s, u"1|2"_s, u"```|"_s} << 0
                                        << std::optional(twoColumns) << 3;
        QTest::newRow("header and alignment only")
            << QStringList{u"a|b"_s, u"-|:-:"_s} << 0
            << std::optional(MarkdownTable({Alignment::none, Alignment::center}, {u"a"_s, u"b"_s}, {})) << 2;
        // Body rows are fitted to the two columns: "1|" splits into one cell and gains an empty
        // one, and "1|2|3" loses its third.
        QTest::newRow("short and long rows fitted")
            << QStringList{u"a|b"_s, u"-|-"_s, u"1"_s + u"|"_s, u"1|2|3"_s} << 0
            << std::optional(MarkdownTable({Alignment::none, Alignment::none}, {u"a"_s, u"b"_s},
                                           {{u"1"_s, QString()}, {u"1"_s, u"2"_s}}))
            << 4;
        QTest::newRow("list marker in header")
            << QStringList{u"- a | b"_s, u"--|--"_s} << 0
            << std::optional(MarkdownTable({Alignment::none, Alignment::none}, {u"- a"_s, u"b"_s}, {})) << 2;
        // In the rows without a table the final 0 is a filler, as parse() compares nextIndex only
        // when there is a result.
        QTest::newRow("no alignment row")
            << QStringList{u"a|b"_s, u"1|2"_s} << 0 << std::optional<MarkdownTable>() << 0;
        QTest::newRow("header on last line") << QStringList{u"a|b"_s} << 0 << std::optional<MarkdownTable>() << 0;
        QTest::newRow("header without pipe")
            << QStringList{u"ab"_s, u"--|--"_s} << 0 << std::optional<MarkdownTable>() << 0;
        // Unlike body rows, the header isn't padded or cut to fit: three header cells over two
        // alignment cells mean there is no table.
        QTest::newRow("cell count differs")
            << QStringList{u"a|b|c"_s, u"--|--"_s} << 0 << std::optional<MarkdownTable>() << 0;
    }

    void parse()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, index);
        QFETCH(std::optional<MarkdownTable>, table);
        QFETCH(int, nextIndex);
        const std::optional<MarkdownTable::ParseResult> result = MarkdownTable::parse(lines, index);
        // A failed QCOMPARE leaves the function, so past this line a result implies that table
        // holds a value and can be dereferenced.
        QCOMPARE(result.has_value(), table.has_value());
        if (result) {
            QCOMPARE(result->table, *table);
            QCOMPARE(result->nextIndex, nextIndex);
        }
    }

    // The number of alignments sets the column count. With two alignments, the one-cell header and
    // the empty row are filled with empty strings, and the three-cell row drops "c".
    void initialiserFitsEveryRow()
    {
        const MarkdownTable table({Alignment::trailing, Alignment::none}, {u"only"_s}, {{}, {u"a"_s, u"b"_s, u"c"_s}});
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE(table.header, (QStringList{u"only"_s, QString()}));
        QCOMPARE(table.rows, (QList<QStringList>{{QString(), QString()}, {u"a"_s, u"b"_s}}));
        QCOMPARE(table.alignments, (QList<Alignment>{Alignment::trailing, Alignment::none}));
    }

    void plainCellText_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("plain");

        QTest::newRow("emphasis") << QStringLiteral("**bold** and *it*") << QStringLiteral("bold and it");
        QTest::newRow("code span") << QStringLiteral("`x = 1`") << QStringLiteral("x = 1");
        QTest::newRow("link keeps its text") << QStringLiteral("[site](https://example.com)") << QStringLiteral("site");
        QTest::newRow("escape") << QStringLiteral("1\\*2") << QStringLiteral("1*2");
        // Only inline markup is interpreted, so a cell starting with a block marker such as "#"
        // keeps it.
        QTest::newRow("block syntax is not read")
            << QStringLiteral("# not a heading") << QStringLiteral("# not a heading");
        QTest::newRow("spaces kept") << QStringLiteral("a   b") << QStringLiteral("a   b");
        QTest::newRow("unpaired surrogate stays raw")
            << QString(QChar(0xD800)) + u"*x*"_s << QString(QChar(0xD800)) + u"*x*"_s;
    }

    void plainCellText()
    {
        QFETCH(QString, cell);
        QFETCH(QString, plain);
        QCOMPARE(MarkdownTable::plainCellText(cell), plain);
    }

    void displayWidth_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");

        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("ascii") << QStringLiteral("abc") << 3;
        QTest::newRow("emoji presentation") << QStringLiteral("\U0001F600") << 2;
        // The variation selector U+FE0F asks for emoji presentation and raises the heart from one
        // column to two. The next row has the same character without it.
        QTest::newRow("text-default emoji with FE0F") << QStringLiteral("\u2764\uFE0F") << 2;
        QTest::newRow("text-default emoji alone") << QStringLiteral("\u2764") << 1;
        QTest::newRow("keycap") << QStringLiteral("1\uFE0F\u20E3") << 2;
        // Width is counted per visible character, not per code point: three emoji joined by U+200D
        // take 2 columns, where adding them up would give 6.
        QTest::newRow("family sequence is one character")
            << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << 2;
        QTest::newRow("CJK") << QStringLiteral("\u6F22\u5B57") << 4;
        QTest::newRow("hangul syllable") << QStringLiteral("\uD55C") << 2;
        QTest::newRow("fullwidth letter") << QStringLiteral("\uFF21") << 2;
        QTest::newRow("halfwidth katakana") << QStringLiteral("\uFF76") << 1;
        // This ideograph takes two QChars in UTF-16 but is one character, so its width of 2
        // mustn't come from counting units.
        QTest::newRow("supplementary ideograph") << QStringLiteral("\U00020000") << 2;
        QTest::newRow("combining mark adds nothing") << QStringLiteral("e\u0301") << 1;
        QTest::newRow("ideographic punctuation range end") << QStringLiteral("\u303F") << 1;
    }

    void displayWidth()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QCOMPARE(MarkdownTable::displayWidth(text), qsizetype(width));
    }

    void monospacedText_data()
    {
        QTest::addColumn<MarkdownTable>("table");
        QTest::addColumn<QString>("text");

        // Column widths are 5 (from "apple") and 3, with two spaces between. "Name" gets one space
        // of padding plus the gap, and "3" gets two spaces in front to align right.
        QTest::newRow("name and quantity") << MarkdownTable(
            {Alignment::none, Alignment::trailing}, {u"Name"_s, u"Qty"_s}, {{u"apple"_s, u"3"_s}, {u"kiwi"_s, u"12"_s}})
                                           << QStringLiteral("Name   Qty\n-----  ---\napple    3\nkiwi    12");
        QTest::newRow("narrow columns are three wide, header only")
            << MarkdownTable({Alignment::none, Alignment::none}, {u"a"_s, u"b"_s}, {})
            << QStringLiteral("a    b\n---  ---");
        // Widths come from the plain text: "**Bold**" counts 4, not 8, and is also printed without
        // its asterisks.
        QTest::newRow("emphasised header counts visible characters")
            << MarkdownTable({Alignment::none, Alignment::none}, {u"**Bold**"_s, u"x"_s}, {{u"1"_s, u"2"_s}})
            << QStringLiteral("Bold  x\n----  ---\n1     2");
        QTest::newRow("wide characters count two") << MarkdownTable(
            {Alignment::none, Alignment::none}, {u"\u6F22\u5B57"_s, u"e"_s}, {{u"\U0001F600"_s, u"f"_s}})
                                                   << QStringLiteral("\u6F22\u5B57  e\n----  ---\n\U0001F600    f");
        // "x" in a width of 4 leaves 3 spaces: one goes before and two after. The gap of two then
        // makes four spaces ahead of "y".
        QTest::newRow("centre puts the odd space after")
            << MarkdownTable({Alignment::center, Alignment::none}, {u"abcd"_s, u"z"_s}, {{u"x"_s, u"y"_s}})
            << QStringLiteral("abcd  z\n----  ---\n x    y");
        // The padding at the end of each line is trimmed, so a row of empty cells shrinks to an
        // empty line, yet its line break remains.
        QTest::newRow("trailing whitespace removed, empty cells")
            << MarkdownTable({Alignment::none, Alignment::leading}, {u"h"_s, QString()}, {{QString(), QString()}})
            << QStringLiteral("h\n---  ---\n");
    }

    void monospacedText()
    {
        QFETCH(MarkdownTable, table);
        QFETCH(QString, text);
        QCOMPARE(MarkdownTable::monospacedText(table), text);
    }

    // Alignment none pads like leading. In widths of 5, "c" gets two spaces on each side and "d"
    // four in front, so with the two-space gaps the runs between letters are 6, 8 and 8.
    void formatTextRowPadsByAlignment()
    {
        const QList<qsizetype> widths{5, 5, 5, 5};
        const QList<Alignment> alignments{Alignment::none, Alignment::leading, Alignment::center, Alignment::trailing};
        QCOMPARE(MarkdownTable::formatTextRow({u"a"_s, u"b"_s, u"c"_s, u"d"_s}, widths, alignments),
                 QStringLiteral("a      b        c        d"));
    }
};

// Text functions need no GUI, so a core application is enough. The .moc include that follows
// supplies the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(MarkdownTableTest)
#include "tst_MarkdownTable.moc"
