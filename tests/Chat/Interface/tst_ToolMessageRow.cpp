/*
 * Checks how a tool-result chat message becomes display text and how a row widget shows it. The
 * text tests pass a message to ToolMessagePresentation and compare its untouched payload with the
 * display payload, which is re-indented when it is JSON and only then cut at 20,000 characters.
 * The widget tests build a ToolMessageRow from the same helpers and look up its parts by object
 * name, so renaming a child widget breaks them. The clipboard outlives a single test, so tests
 * that read it copy to it first.
 */
#include "AccessibilityAnnouncement.h"
#include "ArtifactChipSource.h"
#include "MessageArtifactChips.h"
#include "RawResultBox.h"
#include "ToolMessagePresentation.h"
#include "ToolMessageRow.h"
#include "fileByteCountText.h"
#include "prettyPrintedJSON.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

using namespace tessary;
using namespace Qt::StringLiterals;
using Status = ToolMessagePresentation::Status;

namespace {

// An absent error and an empty one are different inputs: leaving the argument out gives a
// completed result, while passing QString() gives an optional that holds an empty string, which
// counts as failed. Results built with the default call ID all share it.
ToolResult result(const QString &name, std::optional<QString> error = std::nullopt, const QString &callID = u"call-1"_s)
{
    ToolResult r;
    r.toolCallID = callID;
    r.name = name;
    r.content = u"out"_s;
    r.error = std::move(error);
    return r;
}

// The id and timestamp are fixed, so two messages from this helper differ only in content and
// results.
ChatMessage toolResultMessage(const QString &content, QList<ToolResult> results = {})
{
    ChatMessage message(ChatMessage::Role::tool, content, QUuid(u"6b1b6c1e-2f1a-4c55-9d0e-2a4f0c7e1a10"_s),
                        Timestamp{700000000});
    message.toolResults = std::move(results);
    return message;
}

// Builds the large inputs. The limit tests count user-visible characters while size() counts
// UTF-16 units, so the unit may be several units long, as with an emoji sequence.
QString repeated(const QString &unit, qsizetype times)
{
    QString text;
    text.reserve(unit.size() * times);
    for (qsizetype i = 0; i < times; ++i)
        text += unit;
    return text;
}

// Summary callback for the chip source that ignores the artifact and gives the same text and
// symbol for all of them, so chip tests do not depend on tool output.
ArtifactChipSource::Summary noSummary(const ResearchArtifact &)
{
    return {u"Tool result"_s, u"checkmark.square"_s};
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and the
// slot of the same name then runs once per row, fetching columns by name and type, so both must
// change together.
class tst_ToolMessageRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void presentation_data()
    {
        QTest::addColumn<QList<ToolResult>>("results");
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<int>("status"); // -1 absent

        QTest::newRow("no results") << QList<ToolResult>{} << u"Tool"_s << -1;
        // Empty names are dropped and a repeated name is listed once, at its first position:
        // weather, empty, weather, arxiv_search gives "weather, arxiv_search".
        QTest::newRow("duplicates and empty names")
            << QList{result(u"weather"_s), result(QString()), result(u"weather"_s), result(u"arxiv_search"_s)}
            << u"weather, arxiv_search"_s << int(Status::completed);
        QTest::newRow("names compare case-sensitively")
            << QList{result(u"Weather"_s), result(u"weather"_s)} << u"Weather, weather"_s << int(Status::completed);
        // Having a result is what sets a status, not having a name: the title falls back to "Tool"
        // as with no results, yet the status is completed instead of absent.
        QTest::newRow("only empty names") << QList{result(QString())} << u"Tool"_s << int(Status::completed);
        // One failed result is enough to fail the whole message, even next to a completed one.
        QTest::newRow("an empty error still fails") << QList{result(u"get_time"_s), result(u"calculate"_s, QString())}
                                                    << u"get_time, calculate"_s << int(Status::failed);
    }

    void presentation()
    {
        QFETCH(QList<ToolResult>, results);
        QFETCH(QString, toolName);
        QFETCH(int, status);
        // The blank lines and spaces around the object must survive in payload but vanish from
        // displayPayload, which shows that the two are kept apart.
        const QString content = u"\n  {\"a\":1}\n\n"_s;
        const ToolMessagePresentation p(toolResultMessage(content, results));
        QCOMPARE(p.toolName, toolName);
        QCOMPARE(p.status.has_value(), status >= 0);
        // A failed QCOMPARE returns from the test, so the optional is read only after the line
        // above has confirmed that it holds a value.
        if (status >= 0)
            QCOMPARE(int(*p.status), status);
        QCOMPARE(p.payload, content);
        QCOMPARE(p.displayPayload, u"{\n  \"a\": 1\n}"_s);
        QVERIFY(!p.isDisplayTruncated);
    }

    // Expected is nullopt for input that must not be reformatted. That covers invalid JSON and
    // also valid top-level scalars such as 42 or true, since only objects and arrays are laid out
    // over several lines.
    void prettyPrinting_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<std::optional<QString>>("expected");

        QTest::newRow("object with an empty array")
            << u"{\"a\":1,\"b\":[ ]}"_s << std::optional(u"{\n  \"a\": 1,\n  \"b\": []\n}"_s);
        QTest::newRow("empty object") << u"{}"_s << std::optional(u"{}"_s);
        QTest::newRow("empty array with whitespace inside") << u"[ \n\t ]"_s << std::optional(u"[]"_s);
        QTest::newRow("nested empty containers")
            << u"{\"a\":{ },\"b\":[[]]}"_s << std::optional(u"{\n  \"a\": {},\n  \"b\": [\n    []\n  ]\n}"_s);
        QTest::newRow("array of objects")
            << u"[{\"a\":1},{\"b\":2}]"_s << std::optional(u"[\n  {\n    \"a\": 1\n  },\n  {\n    \"b\": 2\n  }\n]"_s);
        QTest::newRow("structure and escapes inside strings are kept")
            << u"{\"k\":\"a,b:{c}[d]  e\\\"f\\\\\",\"u\":\"\\u00e9\\/\"}"_s
            << std::optional(u"{\n  \"k\": \"a,b:{c}[d]  e\\\"f\\\\\",\n  \"u\": \"\\u00e9\\/\"\n}"_s);
        // Rules out parsing into a JSON object and writing it back, which would merge the two "b"
        // keys, could reorder them and would lose spellings such as 1.50 and 1E3. Only the
        // whitespace between tokens may change.
        QTest::newRow("key order, number spelling and duplicate keys kept")
            << u"{\"b\":1.50,\"a\":1E3,\"b\":-0}"_s
            << std::optional(u"{\n  \"b\": 1.50,\n  \"a\": 1E3,\n  \"b\": -0\n}"_s);
        QTest::newRow("existing indentation is replaced")
            << u"[\n\t1 ,\n\t\t2\n]"_s << std::optional(u"[\n  1,\n  2\n]"_s);
        QTest::newRow("blank lines around") << u"\n\n  [true,null]  \n"_s << std::optional(u"[\n  true,\n  null\n]"_s);
        // U+0301 combines with the opening quote into one user-visible character. A scanner
        // stepping by such characters would miss the quote and treat the string's inner space as
        // removable whitespace.
        QTest::newRow("string opening with a combining mark keeps its spaces")
            << u"{\"k\":\"\u0301a b\"}"_s << std::optional(u"{\n  \"k\": \"\u0301a b\"\n}"_s);
        QTest::newRow("emoji and other scripts in strings")
            << u"[\"\U0001F468\u200D\U0001F469\u200D\U0001F467 \u6771\"]"_s
            << std::optional(u"[\n  \"\U0001F468\u200D\U0001F469\u200D\U0001F467 \u6771\"\n]"_s);
        QTest::newRow("number") << u"42"_s << std::optional<QString>();
        QTest::newRow("quoted string") << u"\"{}\""_s << std::optional<QString>();
        QTest::newRow("true") << u"true"_s << std::optional<QString>();
        QTest::newRow("brace but not JSON") << u"{not json}"_s << std::optional<QString>();
        QTest::newRow("trailing comma") << u"[1,]"_s << std::optional<QString>();
        QTest::newRow("two documents") << u"{} {}"_s << std::optional<QString>();
        QTest::newRow("empty") << QString() << std::optional<QString>();
        QTest::newRow("blank") << u" \n\t"_s << std::optional<QString>();
    }

    void prettyPrinting()
    {
        QFETCH(QString, input);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(prettyPrintedJSON(input), expected);
        // Shown as written when it is not JSON.
        const ToolMessagePresentation p(toolResultMessage(input));
        QCOMPARE(p.displayPayload, expected.value_or(input));
    }

    // The limit counts user-visible characters, while shownLength is in UTF-16 units so it can be
    // used with left(). For 20,001 letters with an accent, each two units long, the cut falls at
    // 20,000 * 2 = 40,000.
    void displayLimit_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<qsizetype>("shownLength"); // in UTF-16 units
        QTest::addColumn<bool>("truncated");

        QTest::newRow("20,000 characters") << repeated(u"a"_s, 20000) << qsizetype(20000) << false;
        QTest::newRow("20,001 characters") << repeated(u"a"_s, 20001) << qsizetype(20000) << true;
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // 8 UTF-16 units, one character
        // 19,999 letters plus one family emoji make exactly 20,000 characters, so nothing is cut
        // although the string has 20,007 units. The next row adds one letter and must lose just
        // that letter, not part of the emoji.
        QTest::newRow("an emoji sequence is one character")
            << repeated(u"a"_s, 19999) + family << qsizetype(19999 + family.size()) << false;
        QTest::newRow("cut after a whole emoji sequence")
            << repeated(u"a"_s, 19999) + family + u"b"_s << qsizetype(19999 + family.size()) << true;
        QTest::newRow("20,000 emoji sequences") << repeated(family, 20000) << qsizetype(20000 * family.size()) << false;
        QTest::newRow("a combining mark stays with its letter")
            << repeated(u"e\u0301"_s, 20001) << qsizetype(40000) << true;
    }

    void displayLimit()
    {
        QFETCH(QString, content);
        QFETCH(qsizetype, shownLength);
        QFETCH(bool, truncated);
        const ToolMessagePresentation p(toolResultMessage(content));
        // None of these inputs is JSON, so no re-indenting happens and the shown text must be an
        // exact prefix of the content.
        QCOMPARE(p.displayPayload, content.left(shownLength));
        QCOMPARE(p.isDisplayTruncated, truncated);
        QCOMPARE(p.payload, content);
    }

    void limitAppliesAfterReindenting()
    {
        // 12,001 characters raw, about 30,000 once each element is on its own line.
        const QString content = u"["_s + repeated(u"1,"_s, 5999) + u"1]"_s;
        const QString pretty = *prettyPrintedJSON(content);
        // Guards the premise: the raw text has to fit the limit and the indented text has to
        // exceed it, or the test would pass without showing which of the two is measured.
        // Indented, the 6,000 elements take 30,002 characters.
        QVERIFY(content.size() < 20000 && pretty.size() > 20000);
        const ToolMessagePresentation p(toolResultMessage(content));
        QVERIFY(p.isDisplayTruncated);
        QCOMPARE(p.displayPayload, pretty.left(20000));
        QCOMPARE(p.payload, content);
    }

    // Indentation grows with depth, so a small input can print very large. At depth 400 each
    // element line carries 800 spaces, and 3,000 of them come to about 2.4 million characters.
    // Depth 40 with 180 elements prints 18,218 characters, which still fits in 20,000.
    void deepNestingIsCutWithoutPrintingEverything_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("elements");
        QTest::newRow("shallow, short") << 3 << 10;
        QTest::newRow("deep, many elements") << 400 << 3000;
        QTest::newRow("deep, just under the limit") << 40 << 180;
    }

    void deepNestingIsCutWithoutPrintingEverything()
    {
        QFETCH(int, depth);
        QFETCH(int, elements);
        // The last element is added separately because a trailing comma would make the text
        // invalid JSON.
        const QString content =
            repeated(u"["_s, depth) + repeated(u"7,"_s, elements - 1) + u"7"_s + repeated(u"]"_s, depth);
        const QString full = *prettyPrintedJSON(content);
        const std::optional<PrettyPrintedJSONPrefix> prefix = prettyPrintedJSONPrefix(content, 20000);
        QVERIFY(prefix);
        QVERIFY(full.startsWith(prefix->text));
        // The complete flag must agree with the text in both directions: set when everything was
        // printed, clear when anything is left out.
        QCOMPARE(prefix->complete, prefix->text == full);
        // An incomplete prefix may run past the limit, but must stay well below the full size.
        // This catches an implementation that prints everything and cuts afterwards.
        if (!prefix->complete)
            QVERIFY(prefix->text.size() < full.size() / 4);
        const ToolMessagePresentation p(toolResultMessage(content));
        QCOMPARE(p.displayPayload, full.left(20000));
        QCOMPARE(p.isDisplayTruncated, full.size() > 20000);
    }

    // Units are decimal, so 102,400 bytes is 102 KB and not 100. KB values are rounded to whole
    // numbers, with 1,500 going up to 2 KB, while MB and above keep up to two decimals without
    // trailing zeros. The locale is passed in to pin the decimal separator.
    void byteCounts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("zero") << qint64(0) << english << u"Zero KB"_s;
        QTest::newRow("one") << qint64(1) << english << u"1 byte"_s;
        QTest::newRow("999") << qint64(999) << english << u"999 bytes"_s;
        QTest::newRow("1,000") << qint64(1000) << english << u"1 KB"_s;
        QTest::newRow("1,499") << qint64(1499) << english << u"1 KB"_s;
        QTest::newRow("1,500") << qint64(1500) << english << u"2 KB"_s;
        QTest::newRow("102,400") << qint64(102400) << english << u"102 KB"_s;
        QTest::newRow("999,499") << qint64(999499) << english << u"999 KB"_s;
        // 999.5 KB rounds to 1,000 KB, which has to move to the next unit and read "1 MB".
        QTest::newRow("999,500 carries") << qint64(999500) << english << u"1 MB"_s;
        QTest::newRow("1,500,000") << qint64(1500000) << english << u"1.5 MB"_s;
        QTest::newRow("2,000,000") << qint64(2000000) << english << u"2 MB"_s;
        QTest::newRow("1,234,567,890") << qint64(1234567890) << english << u"1.23 GB"_s;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << english << u"9.22 EB"_s;
        QTest::newRow("German decimal comma")
            << qint64(1500000) << QLocale(QLocale::German, QLocale::Germany) << u"1,5 MB"_s;
    }

    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        QCOMPARE(fileByteCountText(bytes, locale), expected);
    }

    void rowWithoutResults()
    {
        // Declared before the row, so it is destroyed after the row that was given it.
        ArtifactChipSource research(noSummary, {});
        ToolMessageRow row(toolResultMessage(QString()), research);
        QCOMPARE(row.accessibleName(), u"Tool tool result"_s);
        QCOMPARE(row.findChild<QLabel *>(u"tool-row-name"_s)->text(), u"Tool"_s);
        // The row is never shown here, so isVisible() would be false for each child whatever its
        // state. isHidden() reads the label's own state.
        QVERIFY(row.findChild<QLabel *>(u"tool-row-status"_s)->isHidden());
        QCOMPARE(row.findChild<QLabel *>(u"tool-row-status-symbol"_s)->property("symbol").toString(),
                 u"wrench.and.screwdriver"_s);
        QCOMPARE(row.findChild<QToolButton *>(u"tool-row-disclosure"_s)->text(), u"Raw result \u00B7 Zero KB"_s);
        QCOMPARE(row.findChild<RawResultBox *>(u"tool-row-raw-box"_s)->accessibleName(), u"Raw result"_s);
    }

    void rowStatus_data()
    {
        QTest::addColumn<QList<ToolResult>>("results");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("rawTitle");
        QTest::addColumn<QString>("label");
        QTest::newRow("completed") << QList{result(u"get_time"_s)} << u"Completed"_s << u"checkmark.circle"_s
                                   << u"Raw result"_s << u"get_time tool result, Completed"_s;
        QTest::newRow("failed") << QList{result(u"get_time"_s, QString())} << u"Failed"_s
                                << u"exclamationmark.triangle.fill"_s << u"Raw error"_s
                                << u"get_time tool result, Failed"_s;
    }

    void rowStatus()
    {
        QFETCH(QList<ToolResult>, results);
        QFETCH(QString, word);
        QFETCH(QString, symbol);
        QFETCH(QString, rawTitle);
        QFETCH(QString, label);
        ArtifactChipSource research(noSummary, {});
        ToolMessageRow row(toolResultMessage(u"h\u00E9"_s, results), research);
        QCOMPARE(row.accessibleName(), label);
        const QLabel *status = row.findChild<QLabel *>(u"tool-row-status"_s);
        QVERIFY(!status->isHidden());
        QCOMPARE(status->text(), word);
        QCOMPARE(row.findChild<QLabel *>(u"tool-row-status-symbol"_s)->property("symbol").toString(), symbol);
        // The size counts UTF-8 bytes of the raw text.
        QCOMPARE(row.findChild<QToolButton *>(u"tool-row-disclosure"_s)->text(), rawTitle + u" \u00B7 3 bytes"_s);
        QCOMPARE(row.findChild<RawResultBox *>(u"tool-row-raw-box"_s)->accessibleName(), rawTitle);
        const bool red = word == u"Failed";
        // Compared in both directions: the failed status must have this colour and the completed
        // one must not.
        QCOMPARE(status->palette().color(QPalette::WindowText) == QColor(255, 59, 48), red);

        // The header is read as one element; its symbol is not read at all.
        QAccessibleInterface *header =
            QAccessible::queryAccessibleInterface(row.findChild<QWidget *>(u"tool-row-header"_s));
        // The interface belongs to Qt's accessibility cache and is not deleted here. No children
        // means a screen reader cannot step into the labels separately, so the header's own name
        // has to carry the tool name and the status word.
        QCOMPARE(header->childCount(), 0);
        QVERIFY(header->text(QAccessible::Name).startsWith(u"get_time, "_s + word + u", "_s));
    }

    void disclosureShowsTheRawResult()
    {
        ArtifactChipSource research(noSummary, {});
        const QString content = u"  {\"city\":\"Paris\"}\n"_s;
        ToolMessageRow row(toolResultMessage(content, {result(u"weather"_s)}), research);
        row.resize(600, 400);
        // isVisible() is true only when the ancestors are shown too, so the row must be shown
        // before the checks on the content below.
        row.show();
        QWidget *content_ = row.findChild<QWidget *>(u"tool-row-raw-content"_s);
        QToolButton *disclosure = row.findChild<QToolButton *>(u"tool-row-disclosure"_s);
        QVERIFY(!row.isExpanded());
        QVERIFY(!content_->isVisible());
        QCOMPARE(disclosure->accessibleDescription(), u"Shows the unformatted data the tool returned to the model"_s);
        disclosure->click();
        QVERIFY(row.isExpanded());
        QVERIFY(content_->isVisible());
        const RawResultBox *box = row.findChild<RawResultBox *>(u"tool-row-raw-box"_s);
        QCOMPARE(box->text(), u"{\n  \"city\": \"Paris\"\n}"_s);
        QCOMPARE(box->textEdit()->toPlainText(), box->text());
        QVERIFY(box->textEdit()->isReadOnly());
        QVERIFY(box->textEdit()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(row.findChild<QLabel *>(u"tool-row-truncation-notice"_s)->isHidden());
        QCOMPARE(row.findChild<QToolButton *>(u"tool-row-copy"_s)->accessibleDescription(),
                 u"Copies the full text the tool returned"_s);
        // A short result takes its own height, not the limit.
        QVERIFY(box->height() < row.rawResultMaximumHeight());
        disclosure->click();
        QVERIFY(!content_->isVisible());
    }

    void longResultsScrollWithinTheScaledLimit()
    {
        ArtifactChipSource research(noSummary, {});
        // 150,000 characters that are not JSON, enough to reach both the display limit and the
        // height limit.
        ToolMessageRow row(toolResultMessage(repeated(u"line\n"_s, 30000)), research);
        QCOMPARE(row.rawResultMaximumHeight(), 260);
        // Expanded before it is shown, so the box already has its limited height when it is first
        // checked.
        row.setExpanded(true);
        row.resize(600, 800);
        row.show();
        const RawResultBox *box = row.findChild<RawResultBox *>(u"tool-row-raw-box"_s);
        QCOMPARE(box->height(), 260);
        const QLabel *notice = row.findChild<QLabel *>(u"tool-row-truncation-notice"_s);
        QVERIFY(!notice->isHidden());
        QCOMPARE(notice->text(), ToolMessageRow::truncationNotice());
        QCOMPARE(ToolMessageRow::truncationNotice(QLocale(QLocale::English, QLocale::UnitedStates)),
                 u"Showing the first 20,000 characters. Copy Raw Result copies all of it."_s);
        row.setTextScale(1.5);
        QCOMPARE(row.rawResultMaximumHeight(), 390);
        // The height limit follows the text scale at once, 260 * 1.5 = 390, but the box may get
        // its new height only when the event loop handles the layout, so this check retries.
        QTRY_COMPARE(box->height(), 390);
    }

    void aLineWithoutBreaksIsShownCutAndCopiedWhole()
    {
        // 5,000 characters without a break, then a short line: shown as lines of at most 2,000.
        QString encoded;
        // Cycling through the alphabet makes neighbouring characters differ, so a piece that is
        // lost, doubled or shifted by a few places shows up in the comparisons.
        for (int i = 0; i < 5000; ++i)
            encoded.append(QChar(u'a' + i % 26));
        const QString text = encoded + u"\nend"_s;
        RawResultBox box;
        box.setText(text);
        QCOMPARE(box.text(), text);
        QTextDocument *document = box.textEdit()->document();
        // 5,000 characters need three blocks of at most 2,000, and "end" is the fourth.
        QCOMPARE(document->blockCount(), 4);
        for (int block = 0; block < 3; ++block)
            QVERIFY(document->findBlockByNumber(block).length() - 1 <= 2000);
        // The added breaks exist only in the document, so newlines are removed on both sides
        // before comparing the characters.
        QCOMPARE(document->toPlainText().remove(u'\n'), QString(text).remove(u'\n'));

        // A selection across the cuts copies the text as it is; so does one that starts on a cut.
        QTextCursor cursor(document);
        cursor.select(QTextCursor::Document);
        box.textEdit()->setTextCursor(cursor);
        box.textEdit()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        const int firstCut = document->findBlockByNumber(0).length() - 1;
        // Arguments are document positions, where the added break takes up one. The range spans
        // five positions, two before the cut, the break and two after, and must give four source
        // characters.
        QCOMPARE(box.sourceText(firstCut - 2, firstCut + 3), text.mid(firstCut - 2, 4));
        // characterCount() includes the final block separator, so one less is the end of the text.
        // Starting on the break itself must neither drop nor repeat a source character.
        QCOMPARE(box.sourceText(firstCut, document->characterCount() - 1), text.mid(firstCut));
    }

    void copyPutsTheUntrimmedPayloadOnTheClipboard()
    {
        ArtifactChipSource research(noSummary, {});
        const QString content = u"\n\n  {\"a\":[1,2]}  \n"_s;
        ToolMessageRow row(toolResultMessage(content, {result(u"calculate"_s)}), research);
        // Puts a known other text on the clipboard first, so a copy that does nothing cannot pass
        // because of an earlier test.
        QGuiApplication::clipboard()->setText(u"old"_s);
        row.setExpanded(true);
        QVERIFY(AccessibilityAnnouncement::lastText(row).isEmpty());
        row.findChild<QToolButton *>(u"tool-row-copy"_s)->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), content);
        QCOMPARE(AccessibilityAnnouncement::lastText(row), u"Raw result copied"_s);
        QVERIFY(row.isExpanded());

        // Beyond the display limit the whole text is copied, not what is shown.
        const QString huge = repeated(u"x"_s, 25000);
        // The new message has the same id as the first one, so the row must take over the new
        // content even though the id has not changed.
        row.setMessage(toolResultMessage(huge));
        QCOMPARE(row.presentation().displayPayload.size(), 20000);
        row.copyRawResult();
        QCOMPARE(QGuiApplication::clipboard()->text(), huge);
    }

    // Chips come from the message's results: one result gives one chip, and the same content
    // without results leaves the strip hidden.
    void rowCarriesResultOnlyChips()
    {
        ArtifactChipSource research(noSummary, {});
        ToolMessageRow row(toolResultMessage(u"{}"_s, {result(u"weather"_s)}), research);
        QCOMPARE(row.chips()->labelStyle(), MessageArtifactChips::LabelStyle::resultOnly);
        QCOMPARE(row.chips()->chips().size(), 1);
        QCOMPARE(row.chips()->chips().front()->text(), u"Tool result"_s);
        // A row without derivable artifacts has no chip strip at all.
        ToolMessageRow bare(toolResultMessage(u"{}"_s), research);
        QVERIFY(bare.chips()->isHidden());
    }
};

QTEST_MAIN(tst_ToolMessageRow)
#include "tst_ToolMessageRow.moc"
