/*
 * Checks a text view that shows rendered Markdown through a QTextDocument: its character formats,
 * measured sizes, painting, selection and links. Markdown goes through rendered() into an
 * attributed string, which a view takes whole by setText() or from a position on by replaceTail().
 * Several tests take a view through a series of changes and compare it with a freshly built or
 * fully painted one, since a changed view must not differ from one made at once. Sizes depend on
 * the font, so most are compared with each other and not with fixed numbers.
 */
#include "MarkdownRenderer.h"
#include "MarkdownTextDocument.h"
#include "MarkdownTextView.h"
#include "EventCounter.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QScreen>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <QTextFragment>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Takes the first segment alone, so callers pass Markdown that renders to one piece of text. No
// segments give an empty text; a first segment of another kind makes std::get throw.
MarkdownAttributedString rendered(const QString &markdown, double scale = 1)
{
    const QList<MarkdownRenderer::Segment> segments = MarkdownRenderer::segments(markdown, scale);
    return segments.isEmpty() ? MarkdownAttributedString() : std::get<MarkdownAttributedString>(segments.first());
}

// The character format at the first occurrence of `text` in the document.
QTextCharFormat formatOf(QTextDocument *document, const QString &text)
{
    // The search ignores case and stops at the first match, so the text asked for must not occur
    // earlier in the document. Without a match the result is a default format with no properties.
    const QTextCursor found = document->find(text);
    if (found.isNull())
        return {};
    QTextCursor cursor(document);
    // QTextCursor::charFormat() describes the character before the cursor, hence one past the
    // start: for a match at 5 the cursor goes to 6 and reads character 5.
    cursor.setPosition(found.selectionStart() + 1);
    return cursor.charFormat();
}

// An image in a QTextDocument is a character whose format is an image format, so it is found by
// looking at the format of every fragment in every block.
bool hasImages(QTextDocument *document)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                return true;
        }
    }
    return false;
}

// The characters of `text` from `from` on, with their attributes.
MarkdownAttributedString after(const MarkdownAttributedString &text, qsizetype from)
{
    MarkdownAttributedString tail;
    for (const MarkdownAttributedString::Run &run : text.runs()) {
        // A run that starts before `from` is cut and a run that ends by then is skipped. With
        // `from` at 6, a run over 0 to 4 gives a start of 6, which is not below 4, and adds
        // nothing; a run over 4 to 10 adds its last four characters. `from` at the end of the text
        // gives an empty tail.
        const qsizetype start = std::max(run.start, from);
        if (start < run.start + run.length)
            tail.append(QStringView(text.text()).sliced(start, run.start + run.length - start), run.attributes);
    }
    return tail;
}

} // namespace

class MarkdownTextViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void documentCarriesTheRunAttributes()
    {
        MarkdownTextView view;
        QFont base = view.font();
        // The view's own size is fixed at 13 pixels while the text is rendered at scale 1.5, so
        // sizes set by a run can be told from those taken from the widget.
        base.setPixelSize(13);
        view.setFont(base);
        view.setText(
            rendered(u"# Head\n**bold** *it* `code` [web](https://x.org) ~~gone~~ plain\n```\nblock\n```"_s, 1.5));
        QTextDocument *document = view.document();
        QCOMPARE(document->toPlainText(), u"Head\n\nbold it code web gone plain\n\nblock"_s);

        const QTextCharFormat heading = formatOf(document, u"Head"_s);
        QCOMPARE(heading.font().pixelSize(), 26); // 17 × 1.5 = 25.5, rounded
        QCOMPARE(heading.font().weight(), QFont::Bold);

        QCOMPARE(formatOf(document, u"bold"_s).font().pixelSize(), 20); // 19.5 rounded
        QCOMPARE(formatOf(document, u"bold"_s).font().weight(), QFont::Bold);
        QVERIFY(formatOf(document, u"it"_s).font().italic());
        QVERIFY(formatOf(document, u"code"_s).font().fixedPitch());
        QVERIFY(formatOf(document, u"gone"_s).fontStrikeOut());

        const QTextCharFormat link = formatOf(document, u"web"_s);
        QVERIFY(link.isAnchor());
        QCOMPARE(link.anchorHref(), u"https://x.org"_s);
        QVERIFY(link.fontUnderline());
        // The link colour comes from the palette and not from the rendered text.
        QCOMPARE(link.foreground().color(), view.palette().color(QPalette::Link));

        const QTextCharFormat block = formatOf(document, u"block"_s);
        QVERIFY(block.font().fixedPitch());
        QVERIFY(block.background().style() != Qt::NoBrush);
        // The background of a code block is there but faint, under 5 percent opaque.
        QVERIFY(block.background().color().alphaF() < 0.05);

        // Runs without a font take the widget's.
        const QTextCharFormat plain = formatOf(document, u"plain"_s);
        // The plain run has no size of its own, so it is shown in the document's default font at
        // 13 pixels, not at a scaled size.
        QVERIFY(!plain.hasProperty(QTextFormat::FontPixelSize));
        QCOMPARE(document->defaultFont().pixelSize(), 13);
    }

    void hostileTextStaysCharacters_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");

        QTest::newRow("bold tag") << u"<b>x</b>"_s << u"<b>x</b>"_s;
        QTest::newRow("image tag") << u"<img src=\"file:///etc/passwd\">"_s << u"<img src=\"file:///etc/passwd\">"_s;
        // An image is reduced to its alternative text, so nothing refers to the file any more.
        QTest::newRow("markdown image") << u"![secret](file:///etc/passwd)"_s << u"secret"_s;
        // The label stays but is no link, because of the script address.
        QTest::newRow("script link") << u"[x](javascript:alert(1))"_s << u"x"_s;
        // Entities are decoded to the characters of a tag, which must then not be read as a tag in
        // a second pass.
        QTest::newRow("entity of a tag") << u"&lt;i&gt;y&lt;/i&gt;"_s << u"<i>y</i>"_s;
    }

    void hostileTextStaysCharacters()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        MarkdownTextView view;
        view.setText(rendered(markdown));
        QCOMPARE(view.document()->toPlainText(), shown);
        QVERIFY(!hasImages(view.document()));
        // Looks at the first visible character: had the markup taken effect, it would be bold or
        // part of a link.
        const QTextCharFormat format = formatOf(view.document(), shown.left(1));
        QVERIFY(!format.isAnchor());
        QVERIFY(!format.font().bold());
    }

    void heightFollowsWidth()
    {
        MarkdownTextView view;
        view.setPadding(8, 5);
        view.setText(rendered(QString(u"word "_s).repeated(40)));
        const QSize ideal = view.sizeHint();
        QVERIFY(ideal.width() > 200);
        QCOMPARE(view.heightForWidth(ideal.width()), ideal.height());
        // At a quarter of the width the single line becomes at least four. With lines of 16 pixels
        // that is 4 × 16 + 10 = 74 against an ideal height of 26, well over twice as tall.
        QVERIFY(view.heightForWidth(ideal.width() / 4) > 2 * ideal.height());
        QCOMPARE(view.idealWidth(), qreal(ideal.width()));

        view.setText(MarkdownAttributedString());
        // An empty text has no line, which leaves the padding of 5 above and 5 below.
        QCOMPARE(view.heightForWidth(100), 10);
    }

    // The height at the ideal width or wider comes from the unwrapped layout without another
    // one, and is the height a fresh view laid out at that width has.
    void atItsIdealWidthOrWiderTheTextIsAsTallAsUnwrapped_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::newRow("one line") << u"A short line with **bold** words."_s;
        QTest::newRow("paragraphs") << u"First paragraph of text.\n\nA second, longer paragraph of text here."_s;
        QTest::newRow("list") << u"- one item\n- a second, longer item\n  1. nested"_s;
        QTest::newRow("code") << u"```\nint main() { return 0; }\n    indented line\n```"_s;
    }
    void atItsIdealWidthOrWiderTheTextIsAsTallAsUnwrapped()
    {
        QFETCH(QString, markdown);
        MarkdownTextView view;
        view.setPadding(8, 5);
        view.setLineSpacing(4);
        view.setText(rendered(markdown));
        // Asking for the ideal width makes the unwrapped layout, so this must come before the
        // layout count is read. Rounding up keeps the whole width from falling short of a
        // fractional ideal.
        const int ideal = int(std::ceil(view.idealWidth()));
        const int layouts = view.layoutCount();
        for (const int width : {ideal, ideal + 1, ideal + 300}) {
            // A new view for each width, never asked for its ideal width here, so its height comes
            // from a layout at that width.
            MarkdownTextView fresh;
            fresh.setPadding(8, 5);
            fresh.setLineSpacing(4);
            fresh.setText(rendered(markdown));
            QCOMPARE(view.heightForWidthF(width), fresh.heightForWidthF(width));
        }
        // None of the three heights may have cost the view another layout.
        QCOMPARE(view.layoutCount(), layouts);
    }

    // A streamed reply is applied to the shown document in place; it must end up exactly as a
    // fresh one, also when the change lands inside earlier runs or removes text.
    void inPlaceUpdateMatchesAFreshDocument_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("grows inside a run") << u"Hello wor"_s << u"Hello world, again"_s;
        QTest::newRow("new paragraph") << u"First paragraph"_s << u"First paragraph\n\nSecond **bold** one"_s;
        // The asterisk is a plain character until its partner arrives, then it disappears. The
        // texts therefore differ from character 6 on, right after "plain ", and not just at the
        // old end.
        QTest::newRow("emphasis closes later") << u"plain *start of"_s << u"plain *start of emphasis* done"_s;
        QTest::newRow("link completes") << u"see [site](https://exa"_s << u"see [site](https://example.com) now"_s;
        QTest::newRow("shrinks") << u"one two three\n\nfour"_s << u"one two"_s;
        // The heading turns into plain text, so the change is at the very start while the
        // paragraph after it stays.
        QTest::newRow("change at the start") << u"# Title\n\nbody"_s << u"Title\n\nbody"_s;
        QTest::newRow("to empty") << u"text"_s << QString();
        QTest::newRow("from empty") << QString() << u"- item\n- `code`"_s;
    }

    void inPlaceUpdateMatchesAFreshDocument()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        MarkdownTextView updated;
        updated.setLineSpacing(4);
        updated.resize(300, 100);
        // The first text is also measured before it is replaced, so that there is an old layout
        // and an old height the update must not leave behind.
        updated.setText(rendered(before));
        (void)updated.heightForWidth(300);
        updated.setText(rendered(after));

        MarkdownTextView fresh;
        fresh.setLineSpacing(4);
        fresh.resize(300, 100);
        fresh.setText(rendered(after));

        QCOMPARE(updated.document()->toPlainText(), fresh.document()->toPlainText());
        // HTML also carries the formats and the block structure, which equal plain text would not
        // prove.
        QCOMPARE(updated.document()->toHtml(), fresh.document()->toHtml());
        QCOMPARE(updated.heightForWidth(300), fresh.heightForWidth(300));
        // A width not measured before, which needs a new layout of the updated document.
        QCOMPARE(updated.heightForWidth(120), fresh.heightForWidth(120));
        QCOMPARE(updated.sizeHint(), fresh.sizeHint());
    }

    // Only what a change can reach is painted again: after each step of a streamed text the
    // screen shows what a full paint of the text shows.
    void streamedStepsShowAsAFullPaint_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("asTails");
        QStringList words{u"Some words first, then"_s};
        // Each step is the one before plus a word, 41 steps in all, so the last line fills up and
        // wraps many times.
        for (int i = 0; i < 40; ++i)
            words.append(words.last() + u" word"_s);
        QTest::newRow("words, as tails") << words << true;
        QTest::newRow("words, as whole texts") << words << false;
        // A growing word can stop fitting and move to the next line, so the line it leaves has to
        // be painted again as well.
        QTest::newRow("a wrapped word grows")
            << QStringList{u"aaaa bbbb cccc dddd eeee ffff gggg wor"_s, u"aaaa bbbb cccc dddd eeee ffff gggg word"_s,
                           u"aaaa bbbb cccc dddd eeee ffff gggg wordiest"_s}
            << true;
        QTest::newRow("emphasis closes") << QStringList{u"plain words and more words then *start of"_s,
                                                        u"plain words and more words then *start of emphasis* done"_s}
                                         << true;
        // Digits and spaces set no direction. The Hebrew word at the end is the first strong
        // character and turns the whole paragraph right to left, so lines far above the change
        // have to be painted again too.
        QTest::newRow("right to left after neutrals")
            << QStringList{u"123 456 789 123 456 789 123 456 789 123 456 789"_s,
                           u"123 456 789 123 456 789 123 456 789 123 456 789 \u05E9\u05DC\u05D5\u05DD"_s}
            << false;
        QTest::newRow("a new paragraph") << QStringList{u"one two three four five six seven eight"_s,
                                                        u"one two three four five six seven eight\n\nnine ten"_s}
                                         << true;
    }

    void streamedStepsShowAsAFullPaint()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, asTails);
        MarkdownTextView view;
        view.setLineSpacing(4);
        // Narrow enough to wrap the steps into several lines.
        view.resize(160, 420);
        view.setText(rendered(steps.first()));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        for (const QString &step : steps) {
            const MarkdownAttributedString text = rendered(step);
            // The tail starts at 1, far before the real change, so the view has to find out for
            // itself what is new. The steps of a row must share their first character, which the
            // tail leaves out.
            if (asTails)
                view.replaceTail(1, after(text, 1));
            else
                view.setText(text);
            QCOMPARE(view.text(), text);
            // Delivers the pending updates, so that the view has painted before its window is
            // read.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            // Reads the pixels the partial paints have left on the screen, while grab() below
            // renders the whole view again. Both are converted to a format without alpha, so that
            // colours alone decide.
            const QImage shown =
                view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
            const QImage full = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(shown.size(), full.size());
            QVERIFY2(shown == full, qPrintable(step));
        }
    }

    // Handed the tail it shows already (a streaming reply hands its earlier views theirs again),
    // a view paints nothing and keeps what the user selected.
    void theTailItShowsChangesNothing()
    {
        MarkdownTextView view;
        const MarkdownAttributedString text = rendered(u"first paragraph\n\nthe second, *emphasised*"_s);
        view.resize(300, 200);
        view.setText(text);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.selectAll();
        // Lets the paints for showing and selecting finish first; the counter installed next must
        // see nothing but what replaceTail() causes.
        QCoreApplication::processEvents();
        tessary::test::EventCounter paints;
        view.installEventFilter(&paints);
        // The tails start near the beginning, at the second paragraph (15 characters and two line
        // breaks make 17), inside the emphasised word, and at the end, where the tail is empty.
        for (const qsizetype from : {qsizetype(1), qsizetype(17), text.size() - 3, text.size()})
            view.replaceTail(from, after(text, from));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(paints.count, 0);
        // The selection made before must still cover the whole text.
        QCOMPARE(view.selectedText(), view.plainText());
        QCOMPARE(view.text(), text);
    }

    // A streaming view's last paragraph stays shaped between its paints; only the two views that
    // grew last keep theirs, so a long transcript does not hold every paragraph's glyphs, and one
    // that lets go keeps its lines.
    void onlyTheViewsThatGrewLastKeepTheirGlyphs()
    {
        // Three views, one more than may keep their glyphs, so growing the last one has to push
        // out the first.
        std::array<MarkdownTextView, 3> views;
        // Whether the layout of the last paragraph has its cache enabled tells whether its glyphs
        // are kept.
        const auto keeps = [](MarkdownTextView &view) { return view.document()->lastBlock().layout()->cacheEnabled(); };
        for (MarkdownTextView &view : views) {
            view.setText(rendered(u"first\n\nsome words that wrap at the width"_s));
            (void)view.heightForWidth(120);
        }
        for (MarkdownTextView &view : views) {
            // Starting at the end of the text replaces nothing and just appends.
            view.replaceTail(view.text().size(), MarkdownAttributedString(u" more"_s));
            QVERIFY(keeps(view));
        }
        QVERIFY(!keeps(views[0]));
        QVERIFY(keeps(views[1]));
        const auto lines = [](MarkdownTextView &view) { return view.document()->lastBlock().layout()->lineCount(); };
        // The paragraph must really wrap, or the equal line counts below would prove little.
        QVERIFY(lines(views[1]) > 1);
        QCOMPARE(lines(views[0]), lines(views[1]));
        QCOMPARE(views[0].heightForWidth(120), views[1].heightForWidth(120));
        // A new paragraph: the one before lets go, the new one keeps.
        const int kept = views[2].document()->lastBlock().position();
        views[2].replaceTail(views[2].text().size(), MarkdownAttributedString(u"\n\nnext"_s));
        QVERIFY(views[2].document()->lastBlock().position() > kept);
        QVERIFY(keeps(views[2]));
        QVERIFY(!views[2].document()->findBlock(kept).layout()->cacheEnabled());
    }

    // A change tells whether the view kept its size: only a view its owner places, shown at the
    // width its text fills and as tall after the change, keeps it; any other is measured again.
    void aChangeTellsWhetherTheSizeWasKept_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("added");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("placedByOwner");
        QTest::addColumn<bool>("resized");
        const QString wrapping = u"some words that wrap at the width of the view"_s;
        // The short word fits on the last line of a text that already fills the width, so neither
        // width nor height changes.
        QTest::newRow("a word on the last line") << wrapping << u" a"_s << true << true << false;
        QTest::newRow("a new paragraph") << wrapping << u"\n\nnext"_s << true << true << true;
        // The height stays the same here, but the text is narrower than the view, so its natural
        // width grows with the added word.
        QTest::newRow("text short of the width") << u"short"_s << u" a"_s << true << true << true;
        QTest::newRow("not shown") << wrapping << u" a"_s << false << true << true;
        QTest::newRow("held by a layout") << wrapping << u" a"_s << true << false << true;
    }
    void aChangeTellsWhetherTheSizeWasKept()
    {
        QFETCH(QString, text);
        QFETCH(QString, added);
        QFETCH(bool, shown);
        QFETCH(bool, placedByOwner);
        QFETCH(bool, resized);
        // Both ways of changing the text, replaceTail() and setText(), must give the same answer.
        for (const bool whole : {false, true}) {
            MarkdownTextView view;
            view.setPlacedByOwner(placedByOwner);
            view.setText(rendered(text));
            view.resize(120, 200);
            if (shown) {
                view.show();
                QVERIFY(QTest::qWaitForWindowExposed(&view));
            }
            // Measured before the change, as the height the view has to keep when it reports no
            // new size.
            const int height = view.heightForWidth(view.width());
            const MarkdownAttributedString grown = rendered(text + added);
            // True means the view may need another size, false that it kept the one it had. The
            // tail is what the grown text has beyond the old one, which works because the old text
            // is its beginning.
            const bool told =
                whole ? view.setText(grown) : view.replaceTail(view.text().size(), after(grown, view.text().size()));
            QCOMPARE(view.text(), grown);
            QCOMPARE(told, resized);
            // A view that says it kept its size is held to it: its owner would not measure it
            // again.
            if (!told)
                QCOMPARE(view.heightForWidth(view.width()), height);
        }
    }

    // A word longer than many lines wraps anywhere, filling each line, as Qt wraps it on its own;
    // the zero-width spaces that keep that linear never reach the copied text, and a text that
    // has its own keeps them.
    void aVeryLongWordWrapsAsItWouldAnywhere_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("streamed");
        const QString letters = u"abcdefghij"_s.repeated(200);
        QTest::newRow("letters") << letters << false;
        QTest::newRow("letters, streamed") << letters << true;
        // Each repeat is five code units: a letter, its combining accent, a surrogate pair and
        // another letter. A break may not fall inside the pair.
        QTest::newRow("emoji and accents") << u"e\u0301\U0001F600x"_s.repeated(300) << false;
        // This zero-width space belongs to the text and must survive when those the view adds are
        // taken out of a copy.
        QTest::newRow("own zero-width spaces") << u"x\u200B"_s + letters << false;
        // Non-breaking spaces offer no place to wrap, so all 800 characters count as one word.
        QTest::newRow("non-breaking spaces") << u"abcdefg\u00A0"_s.repeated(100) << false;
    }

    void aVeryLongWordWrapsAsItWouldAnywhere()
    {
        QFETCH(QString, word);
        QFETCH(bool, streamed);
        const QString text = u"lead "_s + word + u" tail"_s;
        MarkdownTextView view;
        if (streamed) {
            // Begins inside the long word, after "lead " and 115 of its letters, so the pieces
            // that follow make an already laid out word longer.
            view.setText(MarkdownAttributedString(text.first(120)));
            (void)view.heightForWidth(300);
            // Appends 97 characters at a time and stops at the end of the text: from 120 to 2010
            // that is 19 full pieces and a last one of 47.
            for (qsizetype size = 120; size < text.size(); size = qMin(text.size(), size + 97))
                view.replaceTail(size,
                                 MarkdownAttributedString(text.sliced(size, qMin<qsizetype>(97, text.size() - size))));
        } else {
            view.setText(MarkdownAttributedString(text));
        }
        QCOMPARE(view.plainText(), text);

        // Plain Qt is the measure: a QTextDocument wraps at word boundaries and, where a word is
        // too long, anywhere. Its default margin would add to the height, so it is set to 0.
        QTextDocument reference;
        reference.setDocumentMargin(0);
        reference.setDefaultFont(view.font());
        reference.setPlainText(text);
        for (const int width : {300, 77}) {
            reference.setTextWidth(width);
            QCOMPARE(view.heightForWidthF(width), reference.size().height());
        }

        view.selectAll();
        QCOMPARE(view.selectedText(), text);
        // Here the zero-width spaces the view adds can show, so the loop checks that none has come
        // between the two halves of a surrogate pair.
        const QString shown = view.document()->toPlainText();
        for (qsizetype i = 1; i < shown.size(); ++i)
            QVERIFY(!shown[i - 1].isHighSurrogate() || shown[i].isLowSurrogate());
    }

    void lineSpacingGoesBetweenLines()
    {
        MarkdownTextView spaced;
        MarkdownTextView tight;
        spaced.setWordWrap(false);
        tight.setWordWrap(false);
        const MarkdownAttributedString text(u"one\ntwo\nthree"_s);
        spaced.setText(text);
        tight.setText(text);
        // Set after the text, so the view must give up the size it had. Three lines have two gaps,
        // 2 × 2 = 4 pixels more, with nothing added above the first or below the last.
        spaced.setLineSpacing(2);
        QCOMPARE(spaced.sizeHint().height() - tight.sizeHint().height(), 4);
    }

    void selectAndCopy()
    {
        MarkdownTextView view;
        view.setText(rendered(u"first *line*\n\n- item"_s));
        view.show();
        QVERIFY(!view.hasSelectedText());
        view.selectAll();
        // The bullet is part of the text and is copied with it, without the Markdown that made it.
        QCOMPARE(view.selectedText(), u"first line\n\n\u2022 item"_s);
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"first line\n\n\u2022 item"_s);

        view.clearSelection();
        QVERIFY(view.selectedText().isEmpty());
        // Dragging across the text selects from the press to the release point.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(1, 3));
        QTest::mouseMove(&view, QPoint(view.width() - 1, 3));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(view.width() - 1, 3));
        // Just the beginning is checked, since the width of the view, and so where the drag ends,
        // is not fixed here.
        QVERIFY(view.selectedText().startsWith(u"first"_s));
    }

    void clickingALinkReportsIt()
    {
        MarkdownTextView view;
        // With this off, the click is expected to come out as linkActivated().
        view.setOpenExternalLinks(false);
        view.setPadding(4, 4);
        view.setText(rendered(u"[go](https://example.com/path?q=1) after"_s));
        // At its preferred size the view shows the text on one line, which the two click positions
        // rely on.
        view.resize(view.sizeHint());
        view.show();
        QSignalSpy activated(&view, &MarkdownTextView::linkActivated);
        const qreal lineHeight =
            view.document()->documentLayout()->blockBoundingRect(view.document()->begin()).height();
        const QPoint onLink(6, 4 + int(lineHeight / 2));
        QCOMPARE(view.linkAt(onLink), QUrl(u"https://example.com/path?q=1"_s));
        QTest::mouseClick(&view, Qt::LeftButton, {}, onLink);
        QCOMPARE(activated.size(), 1);
        QCOMPARE(activated.first().first().toUrl(), QUrl(u"https://example.com/path?q=1"_s));

        // Two pixels from the right edge is inside the padding, next to the text on the same line.
        // The click there must not add a second signal.
        const QPoint offLink(view.width() - 2, onLink.y());
        QVERIFY(view.linkAt(offLink).isEmpty());
        QTest::mouseClick(&view, Qt::LeftButton, {}, offLink);
        QCOMPARE(activated.size(), 1);
    }

    void paletteChangeRecoloursLinks()
    {
        MarkdownTextView view;
        view.setText(rendered(u"[l](https://x.org)"_s));
        QPalette dark = view.palette();
        dark.setColor(QPalette::Link, QColor(u"#4aa3ff"_s));
        // The document already holds the link in the old colour, so the view has to rewrite that
        // format when its palette changes.
        view.setPalette(dark);
        QCOMPARE(formatOf(view.document(), u"l"_s).foreground().color(), QColor(u"#4aa3ff"_s));
    }

    void accessibleNameIsTheText()
    {
        MarkdownTextView view;
        view.setText(rendered(u"**Hi** there"_s));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&view);
        QCOMPARE(accessible->role(), QAccessible::StaticText);
        QCOMPARE(accessible->text(QAccessible::Name), u"Hi there"_s);
        view.setAccessibleName(u"Greeting"_s);
        // A name set by hand takes the place of the text, and the interface obtained earlier must
        // report it at once.
        QCOMPARE(accessible->text(QAccessible::Name), u"Greeting"_s);
    }
};

QTEST_MAIN(MarkdownTextViewTest)
#include "tst_MarkdownTextView.moc"
