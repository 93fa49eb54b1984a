/*
 * Checks the way from markdown text to styled segments, stage by stage: single-line rules, blocks,
 * blocks cut into pieces, and finally attributed text with tables standing apart. The describe
 * overloads turn each kind of result into strings, so the data tables hold plain expected text.
 * Later tests compare stages with each other: a piece parsed again from its saved start and state
 * must match, and a measured block must agree with its styled text. The last test renders every
 * prefix of one reply and checks the structure of the segments.
 */
#include "InlineIntentLetters.h"
#include "InlineMarkdownRun.h"
#include "MarkdownRenderer.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tessary;
using namespace Qt::StringLiterals;
using Block = MarkdownRenderer::Block;

namespace {

QString describe(const Block &block)
{
    // The branches are picked at compile time because each kind has its own members, such as level
    // or language. The last branch stands for ordered lists and would also take a newly added
    // kind, so a new kind needs its own branch.
    QString kind = std::visit(
        [](const auto &value) -> QString {
            using Kind = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Kind, Block::Heading>)
                return u"H"_s + QString::number(value.level);
            else if constexpr (std::is_same_v<Kind, Block::CodeBlock>)
                return u"Code("_s + value.language.value_or(u"-"_s) + u')';
            else if constexpr (std::is_same_v<Kind, Block::Table>)
                return u"Table"_s + QString::number(value.table.columnCount());
            else if constexpr (std::is_same_v<Kind, Block::Paragraph>)
                return u"P"_s;
            else if constexpr (std::is_same_v<Kind, Block::UnorderedList>)
                return u"UL"_s;
            else
                return u"OL"_s;
        },
        block.kind);
    // The text follows as the block holds it. For a table that is the source lines, so a
    // two-column table reads Table2: and then its rows.
    return kind + u':' + block.text;
}

QStringList describe(const QList<Block> &blocks)
{
    QStringList result;
    for (const Block &block : blocks)
        result.append(describe(block));
    return result;
}

// One run as its text, then in braces: font (size, b/s weight, i italic, m monospaced), fg, bg,
// u (underline), link and intents.
QStringList describe(const MarkdownAttributedString &string)
{
    QStringList result;
    for (const MarkdownAttributedString::Run &run : string.runs()) {
        const MarkdownTextAttributes &a = run.attributes;
        QStringList attributes;
        if (a.font) {
            QString font = u"font="_s + QString::number(a.font->pointSize);
            if (a.font->weight == MarkdownFont::Weight::bold)
                font += u'b';
            if (a.font->weight == MarkdownFont::Weight::semibold)
                font += u's';
            if (a.font->italic)
                font += u'i';
            if (a.font->design == MarkdownFont::Design::monospaced)
                font += u'm';
            attributes.append(font);
        }
        // Two colours are told apart: link, and everything else as code.
        if (a.foregroundColor)
            attributes.append(*a.foregroundColor == MarkdownColor::link ? u"fg=link"_s : u"fg=code"_s);
        if (a.backgroundColor)
            attributes.append(*a.backgroundColor == MarkdownColor::link ? u"bg=link"_s : u"bg=code"_s);
        if (a.underline)
            attributes.append(u"u"_s);
        if (!a.link.isEmpty())
            attributes.append(u"link="_s + a.link.toString());
        const QString intents = test::intentLetters(a.inlineIntents);
        if (!intents.isEmpty())
            attributes.append(intents);
        // sliced requires the run to lie inside the text, so this also depends on valid run
        // bounds.
        const QString text = string.text().sliced(run.start, run.length);
        result.append(attributes.isEmpty() ? text : text + u'{' + attributes.join(u' ') + u'}');
    }
    return result;
}

QStringList describe(const QList<MarkdownRenderer::Segment> &segments)
{
    QStringList result;
    for (const MarkdownRenderer::Segment &segment : segments) {
        // A segment is either a table or text. Only the header of a table is shown, which is
        // enough to tell two tables apart.
        if (const auto *table = std::get_if<MarkdownTable>(&segment))
            result.append(u"[table "_s + table->header.join(u',') + u']');
        else
            result.append(std::get<MarkdownAttributedString>(segment).text());
    }
    return result;
}

} // namespace

class MarkdownRendererTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void headingLevel_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("text");

        // Level 0 in this table means that the line is not a heading; the text column is then
        // unused.
        QTest::newRow("level 2") << u"## Word"_s << 2 << u"Word"_s;
        QTest::newRow("level 1 empty") << u"# "_s << 1 << QString();
        QTest::newRow("level 6") << u"###### Six"_s << 6 << u"Six"_s;
        // Exactly one space after the hashes is removed. Further spaces and closing hashes belong
        // to the text.
        QTest::newRow("text as written") << u"##  two  ##"_s << 2 << u" two  ##"_s;
        QTest::newRow("no space") << u"#Word"_s << 0 << QString();
        QTest::newRow("hash alone") << u"#"_s << 0 << QString();
        QTest::newRow("seven hashes") << u"####### Seven"_s << 0 << QString();
        QTest::newRow("indented") << u"  # Indented"_s << 0 << QString();
        QTest::newRow("tab after hash") << u"#\tWord"_s << 0 << QString();
        // The combining mark joins the space into one visible character, so no plain space follows
        // the hash. In the next row the hash itself is part of a keycap character.
        QTest::newRow("space with combining mark") << u"# \u0301x"_s << 0 << QString();
        QTest::newRow("keycap") << u"#\uFE0F\u20E3 x"_s << 0 << QString();
    }

    void headingLevel()
    {
        QFETCH(QString, line);
        QFETCH(int, level);
        QFETCH(QString, text);
        const std::optional<MarkdownRenderer::HeadingLine> heading = MarkdownRenderer::headingLevel(line);
        // Checked before the members are read, so a missing heading fails here instead of being
        // skipped by the condition below.
        QCOMPARE(heading.has_value(), level > 0);
        if (heading) {
            QCOMPARE(heading->level, level);
            QCOMPARE(heading->text, text);
        }
    }

    void orderedItemText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<QString>>("item");

        QTest::newRow("digit") << u"1. word"_s << std::optional(u"word"_s);
        // Only one space after the point is the separator; the second one stays in the item.
        QTest::newRow("one space removed") << u"12.  word"_s << std::optional(u" word"_s);
        // An empty item is still an item: the optional holds an empty string, unlike the rows that
        // expect no value.
        QTest::newRow("empty item") << u"1. "_s << std::optional(QString());
        // Numbers outside ASCII count too: other digits, Roman and CJK numerals, even a fraction.
        QTest::newRow("arabic-indic digit") << u"\u0663. x"_s << std::optional(u"x"_s);
        QTest::newRow("roman numeral") << u"\u216B. x"_s << std::optional(u"x"_s);
        QTest::newRow("CJK numeral") << u"\u4E09. x"_s << std::optional(u"x"_s);
        QTest::newRow("fraction") << u"\u00BD. x"_s << std::optional(u"x"_s);
        // The point must be followed by a space, so a decimal at the start of a line does not
        // begin a list.
        QTest::newRow("decimal number") << u"1.5 kg"_s << std::optional<QString>();
        QTest::newRow("letter and digit") << u"a1. x"_s << std::optional<QString>();
        QTest::newRow("parenthesis") << u"1) x"_s << std::optional<QString>();
        QTest::newRow("ends after point") << u"1."_s << std::optional<QString>();
        QTest::newRow("indented") << u" 1. x"_s << std::optional<QString>();
        QTest::newRow("no digits") << u". x"_s << std::optional<QString>();
        QTest::newRow("tab after point") << u"1.\tx"_s << std::optional<QString>();
        // A digit in a keycap sequence still counts as a number, unlike the hash in a keycap
        // heading. Marks on the point or on the space do break the marker.
        QTest::newRow("keycap digit") << u"1\uFE0F\u20E3. x"_s << std::optional(u"x"_s);
        QTest::newRow("mark on the point") << u"1.\u0301 x"_s << std::optional<QString>();
        QTest::newRow("mark on the space") << u"1. \u0301x"_s << std::optional<QString>();
        // The item must be found however many digits stand before the point, so the number's value
        // must not matter and cannot overflow.
        QTest::newRow("long number") << QString(u"7"_s.repeated(100000) + u". x"_s) << std::optional(u"x"_s);
    }

    void orderedItemText()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<QString>, item);
        QCOMPARE(MarkdownRenderer::orderedItemText(line), item);
    }

    void parseBlocks_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("blocks");

        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("blank lines only") << u"\n  \n\t\n"_s << QStringList{};
        // A list marker ends a paragraph without a blank line between them. List items lose their
        // markers and are joined by line feeds.
        QTest::newRow("paragraph then bullets") << u"para\n- a\n- b"_s << QStringList{u"P:para"_s, u"UL:a\nb"_s};
        QTest::newRow("mixed markers") << u"- a\n* b\n+ c"_s << QStringList{u"UL:a\nb\nc"_s};
        // Neither line has a plain space after the dash, so both are paragraph text, and paragraph
        // lines are joined by one space.
        QTest::newRow("marker without space") << u"-a\n-\tb"_s << QStringList{u"P:-a -\tb"_s};
        QTest::newRow("marker space with combining mark") << u"- \u0301x"_s << QStringList{u"P:- \u0301x"_s};
        QTest::newRow("continuation line ends list") << u"- a\ncontinued"_s << QStringList{u"UL:a"_s, u"P:continued"_s};
        QTest::newRow("blank line splits lists") << u"- a\n\n- b"_s << QStringList{u"UL:a"_s, u"UL:b"_s};
        // The language loses its trailing space, but the code keeps its indentation. The empty
        // line before the closing fence remains as the final line feed.
        QTest::newRow("fence with language")
            << u"```swift \n  let x = 1\n\n```"_s << QStringList{u"Code(swift):  let x = 1\n"_s};
        QTest::newRow("fence without language") << u"```\nx\n```"_s << QStringList{u"Code(-):x"_s};
        // Inside an open fence neither headings nor tables are recognised, so everything to the
        // end is code.
        QTest::newRow("unterminated fence takes the rest")
            << u"```\n# h\n| a |\n|---|"_s << QStringList{u"Code(-):# h\n| a |\n|---|"_s};
        QTest::newRow("fence on last line") << u"text\n```"_s << QStringList{u"P:text"_s, u"Code(-):"_s};
        // A closing fence may carry more text, and that text is dropped.
        QTest::newRow("closing fence with trailing text")
            << u"```\nx\n``` after\ny"_s << QStringList{u"Code(-):x"_s, u"P:y"_s};
        QTest::newRow("indented fence is text") << u"  ```\n# H"_s << QStringList{u"P:  ```"_s, u"H1:H"_s};
        QTest::newRow("heading level 4") << u"#### Four"_s << QStringList{u"H4:Four"_s};
        QTest::newRow("seven hashes") << u"####### Seven"_s << QStringList{u"P:####### Seven"_s};
        // One joining space plus the two of the indentation gives three spaces between a and b.
        QTest::newRow("indented continuation") << u"a\n  b"_s << QStringList{u"P:a   b"_s};
        QTest::newRow("numbered") << u"3. x\n9. y"_s << QStringList{u"OL:x\ny"_s};
        QTest::newRow("parenthesis numbers") << u"1) x"_s << QStringList{u"P:1) x"_s};
        QTest::newRow("table between paragraphs")
            << u"p\n| a | b |\n|---|:-:|\n| 1 | 2 |\nq"_s
            << QStringList{u"P:p"_s, u"Table2:| a | b |\n|---|:-:|\n| 1 | 2 |"_s, u"P:q"_s};
        // The first line is taken as a heading, which leaves the delimiter row without a header,
        // so it becomes a paragraph.
        QTest::newRow("heading beats table") << u"# a | b\n|---|---|"_s << QStringList{u"H1:a | b"_s, u"P:|---|---|"_s};
        // The delimiter row below makes the first line a table header although it starts with a
        // list marker.
        QTest::newRow("table beats list") << u"- a | b\n--|--"_s << QStringList{u"Table2:- a | b\n--|--"_s};
        QTest::newRow("list then fence") << u"- a\n```\ncode\n```"_s << QStringList{u"UL:a"_s, u"Code(-):code"_s};
        // The carriage return before each line feed is dropped from the text, the language and the
        // markers. A lone one, as in the last row, does not end a line.
        QTest::newRow("CRLF lines keep their blocks")
            << u"# H\r\n- a\r\n- b\r\n\r\n```c\r\nx\r\n```\r\npara\r\nmore"_s
            << QStringList{u"H1:H"_s, u"UL:a\nb"_s, u"Code(c):x"_s, u"P:para more"_s};
        QTest::newRow("CRLF table") << u"a|b\r\n-|-\r\n1|2\r\n"_s << QStringList{u"Table2:a|b\n-|-\n1|2"_s};
        QTest::newRow("lone carriage return is text") << u"a\rb"_s << QStringList{u"P:a\rb"_s};
    }

    void parseBlocks()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, blocks);
        QCOMPARE(describe(MarkdownRenderer::parseBlocks(markdown)), blocks);
    }

    void tableBlockCarriesTable()
    {
        const QList<Block> blocks = MarkdownRenderer::parseBlocks(u"| a | b |\n|---|:-:|\n| 1 |"_s);
        QCOMPARE(blocks.size(), 1);
        const auto *table = std::get_if<Block::Table>(&blocks[0].kind);
        QVERIFY(table);
        // The only row has one cell for two columns, so the missing cell is filled in as an empty
        // string.
        QCOMPARE(table->table, MarkdownTable({MarkdownTable::Alignment::none, MarkdownTable::Alignment::center},
                                             {u"a"_s, u"b"_s}, {{u"1"_s, QString()}}));
    }

    // Long blocks are cut into pieces between lines, a long line after a space or else between
    // characters; each later piece goes on from the one before. With a limit of 40 characters.
    void parsePieces_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("pieces");
        // Thirty characters. Two such lines with their line feed make 61, over the limit of 40, so
        // a cut has to fall between them.
        const QString line30 = u"abcdefghij klmnopqrst uvwxyz12"_s;
        QTest::newRow("short blocks stay whole")
            << u"# H\npara\n\n- a\n- b"_s << QStringList{u"H1:H"_s, u"P:para"_s, u"UL:a\nb"_s};
        // The separator at a cut belongs to neither piece, so no piece starts or ends with the
        // joining space.
        QTest::newRow("paragraph between its lines")
            << line30 + u'\n' + line30 + u'\n' + line30
            << QStringList{u"P:"_s + line30, u"+P:"_s + line30, u"+P:"_s + line30};
        // Twelve words make 59 characters. Eight words with their spaces fill exactly 40, and the
        // space at the cut stays with the first piece.
        QTest::newRow("long line after a space")
            << QStringList(12, u"word"_s).join(u' ')
            << QStringList{u"P:word word word word word word word word "_s, u"+P:word word word word"_s};
        // After the first 40 characters 55 are left. Cutting again would leave a rest of only 15,
        // so the second piece is allowed to exceed the limit.
        QTest::newRow("unbroken line between characters, not within the last ones")
            << QString(95, u'x') << QStringList{u"P:"_s + QString(40, u'x'), u"+P:"_s + QString(55, u'x')};
        // Position 40 lies between the two halves of the emoji, so the cut moves back to 39. The
        // rest has 42 code units and stays whole.
        QTest::newRow("emoji are not cut in two")
            << QString(39, u'x') + u"\U0001F600"_s + QString(40, u'y')
            << QStringList{u"P:"_s + QString(39, u'x'), u"+P:\U0001F600"_s + QString(40, u'y')};
        QTest::newRow("code keeps its language")
            << u"```py\n"_s + line30 + u'\n' + line30 + u"\n```\nafter"_s
            << QStringList{u"Code(py):"_s + line30, u"+Code(py):"_s + line30, u"P:after"_s};
        // The second piece starts at item 2 and knows it, so its numbers go on. It holds 32
        // characters: the long item, a line feed and x.
        QTest::newRow("numbered list counts on") << u"1. "_s + line30 + u"\n2. "_s + line30 + u"\n3. x"_s
                                                 << QStringList{u"OL1:"_s + line30, u"+OL2:"_s + line30 + u"\nx"_s};
        // Cases where a piece read from where it starts once read otherwise than in the text.
        QTest::newRow("a list goes on over an item that could head a table")
            << u"- "_s + line30 + u"\n- b "_s + line30 + u" | c\n|---|---|"_s
            << QStringList{u"UL:"_s + line30, u"+UL:b "_s + line30 + u" | c"_s, u"P:|---|---|"_s};
        // A cut at 40 would follow a carriage return, so it moves back behind the x. The next
        // piece has no earlier place to stop and runs on to the first y, 51 characters in all.
        QTest::newRow("a carriage return never ends a piece")
            << u"x"_s + QString(50, u'\r') + u"y"_s.repeated(30)
            << QStringList{u"P:x"_s, u"+P:"_s + QString(50, u'\r') + u'y', u"+P:"_s + u"y"_s.repeated(29)};
        QTest::newRow("the empty line after the last line feed stays with its block")
            << u"```\n"_s + line30 + u"\n"_s + line30 + u"\n"_s
            << QStringList{u"Code(-):"_s + line30, u"+Code(-):"_s + line30 + u"\n"_s};
        // The described text gives columns and rows: each piece is a table of two columns with one
        // row of its own.
        QTest::newRow("table rows repeat the header")
            << u"| a | b |\n|---|---|\n| "_s + line30 + u" | 1 |\n| "_s + line30 + u" | 2 |"_s
            << QStringList{u"Table2:1"_s, u"+Table2:1"_s};
    }
    void parsePieces()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, pieces);
        // Starts at offset 0 with an empty state, which means that no earlier block is being
        // continued.
        const QList<MarkdownRenderer::Piece> parsed = MarkdownRenderer::parsePieces(markdown, 0, {}, 40);
        QStringList described;
        for (const MarkdownRenderer::Piece &piece : parsed) {
            QString text = describe(piece.block);
            // Replaces the two letters OL with OL and the first number, so the counting across
            // pieces can be seen.
            if (const auto *list = std::get_if<Block::OrderedList>(&piece.block.kind))
                text.replace(0, 2, u"OL"_s + QString::number(list->first));
            // The source text of a table is replaced by its row count, since the pieces are to be
            // compared by their rows.
            if (const auto *table = std::get_if<Block::Table>(&piece.block.kind))
                text = u"Table"_s + QString::number(table->table.columnCount()) + u':'
                       + QString::number(table->table.rows.size());
            described.append((piece.block.continues ? u"+"_s : QString()) + text);
        }
        QCOMPARE(described, pieces);
        // Each piece again from its start and state, alone or with the rest after it.
        for (qsizetype k = 0; k < parsed.size(); ++k) {
            const MarkdownRenderer::Piece &piece = parsed[k];
            // Start, end and state are enough to rebuild a single piece without looking at the
            // ones before it.
            QCOMPARE(MarkdownRenderer::pieceBlock(markdown, piece.start, piece.end, piece.resume), piece.block);
            const QList<MarkdownRenderer::Piece> resumed =
                MarkdownRenderer::parsePieces(markdown, piece.start, piece.resume, 40);
            // Parsing again from piece k must give that piece and all later ones, with the same
            // cuts and offsets. A caller can therefore keep the earlier pieces and resume from one
            // of them.
            QCOMPARE(resumed.size(), parsed.size() - k);
            for (qsizetype i = 0; i < resumed.size(); ++i) {
                QCOMPARE(resumed[i].block, parsed[k + i].block);
                QCOMPARE(resumed[i].start, parsed[k + i].start);
                QCOMPARE(resumed[i].end, parsed[k + i].end);
            }
        }
        // Without a limit the pieces are the blocks.
        QCOMPARE(MarkdownRenderer::parsePieces(markdown).size(), MarkdownRenderer::parseBlocks(markdown).size());
    }

    void segments_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("segments");

        QTest::newRow("empty") << QString() << QStringList{};
        QTest::newRow("blank") << u" \n\n"_s << QStringList{};
        // Blocks within a text segment are separated by an empty line, and items of one list by a
        // single line feed.
        QTest::newRow("paragraph and list") << u"para\n- a\n- b"_s << QStringList{u"para\n\n\u2022 a\n\u2022 b"_s};
        // The numbers shown count up from 1 whatever the source says, so 3 and 9 become 1 and 2.
        QTest::newRow("renumbered list") << u"3. x\n9. *y*"_s << QStringList{u"1. x\n2. y"_s};
        QTest::newRow("empty list item kept") << u"- \n- b"_s << QStringList{u"\u2022 \n\u2022 b"_s};
        QTest::newRow("table between text") << u"p\na|b\n-|-\nq"_s << QStringList{u"p"_s, u"[table a,b]"_s, u"q"_s};
        // Two tables in a row have no empty text segment between them.
        QTest::newRow("two tables") << u"a|b\n-|-\n\nc|d\n-|-"_s << QStringList{u"[table a,b]"_s, u"[table c,d]"_s};
        QTest::newRow("heading paragraph table code") << u"# Title\npara\nx|y\n-|-\n```\ncode\n```"_s
                                                      << QStringList{u"Title\n\npara"_s, u"[table x,y]"_s, u"code"_s};
        // The empty heading adds no characters but still counts as a block, so the separator comes
        // before the text.
        QTest::newRow("empty heading still a block") << u"# \ntext"_s << QStringList{u"\n\ntext"_s};
        QTest::newRow("HTML shows literally") << u"<b>x</b> <img src=\"file:///etc/passwd\">"_s
                                              << QStringList{u"<b>x</b> <img src=\"file:///etc/passwd\">"_s};
    }

    void segments()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, segments);
        const QList<MarkdownRenderer::Segment> result = MarkdownRenderer::segments(markdown, 1);
        QCOMPARE(describe(result), segments);
        // Starts at the second segment, since each one is compared with its predecessor.
        // Neighbouring text has to be merged into one segment.
        for (qsizetype i = 1; i < result.size(); ++i) {
            const bool bothText = std::holds_alternative<MarkdownAttributedString>(result[i - 1])
                                  && std::holds_alternative<MarkdownAttributedString>(result[i]);
            QVERIFY2(!bothText, "two text segments are never adjacent");
        }
    }

    void styledRuns_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("runs");

        // Strong and emphasis together give an italic font of regular weight. The intents still
        // record both, so the meaning is kept where the font drops it.
        QTest::newRow("strong and emphasis is italic regular")
            << u"***x*** **b** *i* `c`"_s << QStringList{u"x{font=13i ES}"_s, u" "_s, u"b{font=13b S}"_s, u" "_s,
                                                         u"i{font=13i E}"_s,  u" "_s, u"c{font=13m C}"_s};
        // The code font replaces the bold one instead of combining with it.
        QTest::newRow("code inside strong is monospaced regular")
            << u"**a `c`**"_s << QStringList{u"a {font=13b S}"_s, u"c{font=13m SC}"_s};
        QTest::newRow("strikethrough sets no font") << u"~~x~~"_s << QStringList{u"x{X}"_s};
        // In these rows only http and https addresses with a host become links. The others lose
        // target, colour and underline but keep their text.
        QTest::newRow("web link coloured and underlined")
            << u"[site](https://example.com/a)"_s << QStringList{u"site{fg=link u link=https://example.com/a}"_s};
        // The text stays as written, while QUrl lowers the case of scheme and host in the target.
        QTest::newRow("upper-case scheme")
            << u"<HTTP://EXAMPLE.COM>"_s << QStringList{u"HTTP://EXAMPLE.COM{fg=link u link=http://example.com}"_s};
        // Without links all three parts have equal attributes, so they merge into a single run.
        QTest::newRow("mail link plain") << u"[mail](mailto:a@b.c) <a@b.c>"_s << QStringList{u"mail a@b.c"_s};
        QTest::newRow("relative link plain") << u"[rel](docs/a.md)"_s << QStringList{u"rel"_s};
        QTest::newRow("custom scheme plain") << u"[app](tessary://open)"_s << QStringList{u"app"_s};
        QTest::newRow("file link plain") << u"[f](file:///etc/passwd)"_s << QStringList{u"f"_s};
        QTest::newRow("web address without host plain") << u"[x](https:///path)"_s << QStringList{u"x"_s};
        QTest::newRow("javascript link plain") << u"[x](javascript:alert(1))"_s << QStringList{u"x"_s};
        // The heading font wins over italic, and the intent E stays on the run.
        QTest::newRow("heading font replaces emphasis")
            << u"## A *b* [l](https://x.org)"_s
            << QStringList{u"A {font=15b}"_s, u"b{font=15b E}"_s, u" {font=15b}"_s,
                           u"l{font=15b fg=link u link=https://x.org}"_s};
        QTest::newRow("heading level 4 is 13 bold") << u"#### Four"_s << QStringList{u"Four{font=13b}"_s};
        // The separator belongs to the plain run before the heading and gets no heading font.
        QTest::newRow("heading after paragraph splits the plain run")
            << u"p\n# plain *H*"_s << QStringList{u"p\n\n"_s, u"plain {font=17b}"_s, u"H{font=17b E}"_s};
        QTest::newRow("code block shaded, language hidden, no inline markdown")
            << u"```py\n*x*\n```"_s << QStringList{u"*x*{font=13m bg=code}"_s};
        QTest::newRow("markers carry no attributes")
            << u"p\n- **a**"_s << QStringList{u"p\n\n\u2022 "_s, u"a{font=13b S}"_s};
        // The unpaired surrogate makes the inline reader refuse the text, so it is shown raw with
        // its asterisks and without attributes.
        QTest::newRow("unreadable markdown shown as written")
            << u"*a* "_s + QChar(0xD800) << QStringList{u"*a* "_s + QChar(0xD800)};
    }

    void styledRuns()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, runs);
        const QList<MarkdownRenderer::Segment> segments = MarkdownRenderer::segments(markdown, 1);
        // The cast to text below relies on this: the rows hold no table, so there is exactly one
        // text segment.
        QCOMPARE(segments.size(), 1);
        QCOMPARE(describe(std::get<MarkdownAttributedString>(segments[0])), runs);
    }

    void scaledSizes_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("body");
        QTest::addColumn<double>("level1");
        QTest::addColumn<double>("level2");

        // The unscaled sizes are 13 for body text, 17 for level 1 and 15 for level 2. The scale is
        // held between 0.85 and 2.5, so a scale of 3 gives 13 times 2.5, which is 32.5.
        QTest::newRow("1") << 1.0 << 13.0 << 17.0 << 15.0;
        QTest::newRow("3 clamps to 2.5") << 3.0 << 32.5 << 42.5 << 37.5;
        QTest::newRow("0.5 clamps to 0.85") << 0.5 << 11.05 << 14.45 << 12.75;
        QTest::newRow("1.5") << 1.5 << 19.5 << 25.5 << 22.5;
        // Values that are not finite fall back to a scale of 1, infinity included, instead of
        // being clamped. A negative number is finite and goes to the lower bound.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 13.0 << 17.0 << 15.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 13.0 << 17.0 << 15.0;
        QTest::newRow("negative") << -2.0 << 11.05 << 14.45 << 12.75;
    }

    void scaledSizes()
    {
        QFETCH(double, scale);
        QFETCH(double, body);
        QFETCH(double, level1);
        QFETCH(double, level2);
        // Bold text is used because plain text carries no font whose size could be read.
        const MarkdownAttributedString styled = MarkdownRenderer::inlineAttributedString(u"**b**"_s, scale);
        QCOMPARE(styled.runs().size(), 1);
        // The sizes are products of fractions such as 13 times 0.85, so they are compared with a
        // tolerance.
        QVERIFY(qFuzzyCompare(styled.runs()[0].attributes.font->pointSize, body));
        QVERIFY(qFuzzyCompare(MarkdownRenderer::headingFont(1, scale).pointSize, level1));
        QVERIFY(qFuzzyCompare(MarkdownRenderer::headingFont(2, scale).pointSize, level2));
        // Level 6 has the size of body text and differs from it by its weight.
        QVERIFY(qFuzzyCompare(MarkdownRenderer::headingFont(6, scale).pointSize, body));
        QVERIFY(MarkdownRenderer::headingFont(3, scale).weight == MarkdownFont::Weight::bold);
    }

    // A block measured without styling has the length and the line feeds of its styled text,
    // the pieces of a block cut for its length included.
    void measuredBlockMatchesStyledText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<qsizetype>("limit");

        const qsizetype whole = MarkdownRenderer::noLimit;
        QTest::newRow("emphasis") << u"***x*** **b** *i* _u_ __s__ ~~z~~ ~~~no~~~ *open **mixed* a*b*c _x_y_"_s
                                  << whole;
        QTest::newRow("links") << u"[site](https://x.org/a \"t\") [rel](a.md) [sp](<a b>) [n [in](u)](v) [open](x"_s
                               << whole;
        QTest::newRow("images") << u"![alt *text*](i.png) ![](e.png) !not ![open"_s << whole;
        QTest::newRow("autolinks") << u"<https://x.org> <a@b.c> https://x.org/a_(b). www.x.org, http://a <b>"_s
                                   << whole;
        QTest::newRow("code spans") << u"`a` `` b`c `` ` ` `  x  ` ```multi\nline``` `open"_s << whole;
        QTest::newRow("escapes and hard break") << u"\\*not\\* \\\\ \\[x\\] line\\\nbreak \\q end\\"_s << whole;
        // A decoded &#10; is a real line feed in the styled text, so the measure has to count it
        // although the source line does not break there.
        QTest::newRow("character references")
            << u"&amp; &#10; &#x1F600; &nbsp; &bogus; &#0; &#xD800; &#99999999; &"_s << whole;
        QTest::newRow("headings") << u"## A *b* [l](https://x.org)\n###### six\n# \n#no"_s << whole;
        QTest::newRow("code block") << u"```py\n*x* [a](b)\n\n  y\n```"_s << whole;
        QTest::newRow("unclosed code block") << u"```\na\n\nb"_s << whole;
        QTest::newRow("bullets") << u"- **a**\n- b\n* `c`\n+ [d](e)\n- "_s << whole;
        QTest::newRow("numbers") << u"9. x\n10. *y*\n11. &#10;z"_s << whole;
        QTest::newRow("quotes") << u"> quoted *text*\n> more\n>> deeper"_s << whole;
        QTest::newRow("non-ASCII") << u"caf\u00E9 *\u6F22\u5B57* \U0001F600 **\U0001F600** e\u0301*x*"_s << whole;
        // The paragraph, the list item and the heading each hold half a pair. Each must be
        // measured with its asterisks, since that is how it is shown.
        QTest::newRow("unpaired surrogate shown as written")
            << u"*a* "_s + QChar(0xD800) + u"\n- *b* "_s + QChar(0xDC00) + u"\n# *h*"_s + QChar(0xD83D) << whole;
        QTest::newRow("NUL") << u"a"_s + QChar(0) + u"*b*"_s << whole;
        QTest::newRow("CRLF") << u"one **two**\r\nthree\r\n\r\n- a\r\n- b\r\n"_s << whole;
        QTest::newRow("table between text") << u"p *x*\na|b\n-|-\n`c`|d\nq"_s << whole;
        QTest::newRow("paragraph cut inside lines")
            << QString(u"words and **strong words** with `code` and [a link](https://x.org) "_s).repeated(6)
            << qsizetype(40);
        // All fourteen items are written as 1, but the count goes on across the pieces. From the
        // tenth item on a marker is one character longer, and the measure has to follow.
        QTest::newRow("numbers cut into pieces")
            << QString(u"1. an item with *emphasis*\n"_s).repeated(14) << qsizetype(40);
        QTest::newRow("code cut into pieces")
            << u"```\n"_s + QString(u"a line of code *x*\n"_s).repeated(8) << qsizetype(40);
        // Each repeat has five code units and there is no space in all 150, so the cuts have to
        // fall between characters.
        QTest::newRow("long line without spaces") << QString(u"\U0001F600*a*"_s).repeated(30) << qsizetype(40);
    }

    void measuredBlockMatchesStyledText()
    {
        QFETCH(QString, markdown);
        QFETCH(qsizetype, limit);
        const QList<MarkdownRenderer::Piece> pieces = MarkdownRenderer::parsePieces(markdown, 0, {}, limit);
        // Without at least one piece the loop below would pass without checking anything.
        QVERIFY(!pieces.isEmpty());
        for (const MarkdownRenderer::Piece &piece : pieces) {
            // A fresh string for each piece, so its size and line feeds count this block alone,
            // without separators from earlier blocks.
            MarkdownAttributedString styled;
            MarkdownRenderer::attributedBlock(piece.block, styled, 1.3);
            // Measuring takes no scale, while the styling above uses 1.3: the font size must not
            // change the number of characters.
            const MarkdownRenderer::Measure measured = MarkdownRenderer::measuredBlock(piece.block);
            // Kept in a variable because the checks below use a pointer into its bytes. It names
            // the failing block in the message.
            const QByteArray where = describe(piece.block).toUtf8();
            QVERIFY2(measured.characters == styled.size(), where.constData());
            QVERIFY2(measured.lineFeeds == styled.text().count(u'\n'), where.constData());
        }
    }

    // Cutting a reply anywhere (as streaming does) never breaks the segment invariants or loses text.
    void everyPrefixRendersConsistently()
    {
        // The reply mixes a heading, inline markup, a table with escaped bars, a list and a fence
        // that is still open, so the cuts land in many unfinished states.
        const QString reply = u"# Plan\nIntro with **bold** and a [link](https://x.org).\n\n| A | B |\n|:--|--:|\n"
                              "| `a|b` | \\| |\n\n1. one\n2. two\n\n```cpp\nint x;\n"_s;
        // Both ends are included: the empty reply, which gives no segments, and the complete one.
        for (qsizetype length = 0; length <= reply.size(); ++length) {
            const QList<MarkdownRenderer::Segment> segments = MarkdownRenderer::segments(reply.first(length), 1.2);
            for (qsizetype i = 0; i < segments.size(); ++i) {
                if (const auto *text = std::get_if<MarkdownAttributedString>(&segments[i])) {
                    qsizetype covered = 0;
                    for (const MarkdownAttributedString::Run &run : text->runs()) {
                        // The runs must tile the text: each starts where the one before it ended,
                        // with no gap, no overlap and no empty run.
                        QCOMPARE(run.start, covered);
                        QVERIFY(run.length > 0);
                        covered += run.length;
                    }
                    // Together with the check on each start, this makes sure that the last run
                    // reaches the end of the text.
                    QCOMPARE(covered, text->size());
                    // The first segment has no predecessor; each later text segment may only
                    // follow a table.
                    if (i > 0)
                        QVERIFY(std::holds_alternative<MarkdownTable>(segments[i - 1]));
                }
            }
        }
    }
};

// Fonts and colours are plain values here, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(MarkdownRendererTest)
#include "tst_MarkdownRenderer.moc"
