/*
 * These tests check a chat message row and the content view inside it: header controls,
 * attachments, thinking, suggestions, layout, colours and the rendering of Markdown while a reply
 * streams in. Most build a widget from a ChatMessage, find its children by object name and compare
 * them with expected text or geometry. The streaming tests feed text in small steps, force a
 * render after each with flush(), and compare the outcome with a one-pass render or with the
 * source rows. Geometry is read only after pending layout events have been delivered, since sizes
 * are stale before that.
 */
#include "MarkdownTableTextForm.h"
#include "MarkdownTableView.h"
#include "MarkdownTextView.h"
#include "MessageActions.h"
#include "MessageContentView.h"
#include "MessageRow.h"
#include "PimbrelTheme.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace tessary;

namespace {

// Encodes a real PNG in memory, so the rows under test have something they can decode without any
// file on disk.
QByteArray png(int width = 20, int height = 10)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The type is image/png whatever the bytes are, which lets a test pass in data that claims to be
// an image and cannot be decoded.
ChatImageAttachment attachment(QByteArray data)
{
    ChatImageAttachment result;
    result.mimeType = QStringLiteral("image/png");
    result.data = std::move(data);
    return result;
}

// Takes only labels that sit directly in the header; text in nested containers such as the model
// labels is left out. isVisibleTo() asks whether a label would show if the row did, so the row
// need not be on screen.
QStringList headerTexts(const MessageRow &row)
{
    QStringList texts;
    for (const QLabel *label : row.findChildren<QLabel *>())
        if (label->isVisibleTo(&row) && label->parentWidget()->objectName() == u"message-header")
            texts.append(label->text());
    return texts;
}

// Searches at any depth and ignores visibility, so a negative result means the widget does not
// exist, not merely that it is hidden.
bool has(const MessageRow &row, const QString &objectName)
{
    return row.findChild<QWidget *>(objectName) != nullptr;
}

} // namespace

class MessageRowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accessibilitySummary_data()
    {
        // A null thinking string means the message has none, while "" means thinking that is
        // present but empty. Neither may add "includes thinking" to the summary.
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("images");
        QTest::addColumn<QString>("thinking");
        QTest::addColumn<QString>("summary");
        QTest::newRow("user, two images")
            << int(ChatMessage::Role::user) << 2 << QString() << "Your message, 2 images attached";
        QTest::newRow("reply, one image, thinking") << int(ChatMessage::Role::assistant) << 1 << "hmm"
                                                    << "Pimbrel response, 1 image attached, includes thinking";
        QTest::newRow("system, empty thinking") << int(ChatMessage::Role::system) << 0 << ""
                                                << "Pimbrel response";
    }

    void accessibilitySummary()
    {
        QFETCH(int, role);
        QFETCH(int, images);
        QFETCH(QString, thinking);
        QFETCH(QString, summary);
        ChatMessage message{ChatMessage::Role(role), QString()};
        for (int i = 0; i < images; ++i)
            message.attachments.append(attachment(png()));
        // Only a non-null column sets the optional, which keeps absent and empty thinking apart.
        if (!thinking.isNull())
            message.thinking = thinking;
        QCOMPARE(MessageRow::accessibilitySummary(message), summary);
        // The row has to publish the same sentence as its accessible name that the static function
        // returns.
        MessageRow row(message, false);
        QCOMPARE(row.accessibleName(), summary);
    }

    void userMessageWithImagesOnly()
    {
        // There is no text, so there is nothing to copy and no copy button is made.
        ChatMessage message(ChatMessage::Role::user, QString());
        message.attachments = {attachment(png()), attachment(png(10, 30))};
        MessageRow row(message, false);
        QVERIFY(headerTexts(row).contains(QStringLiteral("You")));
        QVERIFY(!has(row, QStringLiteral("message-copy")));
        QVERIFY(!has(row, QStringLiteral("message-speak")));
        QVERIFY(!has(row, QStringLiteral("pimbrel-avatar")));
        const auto thumbnails = row.findChildren<QToolButton *>(QStringLiteral("message-attachment"));
        QCOMPARE(thumbnails.size(), 2);
        // The source image is 20 by 10, so a square of 72 shows that the thumbnail size does not
        // follow the picture's proportions.
        QCOMPARE(thumbnails.first()->size(), QSize(72, 72));
        QCOMPARE(thumbnails.first()->accessibleName(), QStringLiteral("Attached image"));
        QCOMPARE(row.findChild<QScrollArea *>(QStringLiteral("message-attachments"))->accessibleName(),
                 QStringLiteral("2 attached images"));
    }

    void undecodableImagesAreLeftOutButCounted()
    {
        ChatMessage message(ChatMessage::Role::assistant, QStringLiteral("Here"));
        // The first attachment cannot be decoded and gets no thumbnail, but both labels still
        // count it: one button, two images.
        message.attachments = {attachment("not an image"), attachment(png())};
        MessageRow row(message, false);
        QCOMPARE(row.findChildren<QToolButton *>(QStringLiteral("message-attachment")).size(), 1);
        QCOMPARE(row.findChild<QScrollArea *>(QStringLiteral("message-attachments"))->accessibleName(),
                 QStringLiteral("2 attached images"));
        QCOMPARE(row.accessibleName(), QStringLiteral("Pimbrel response, 2 images attached"));
        // One image reads in the plural on the strip, singular in the row's label.
        message.attachments.removeFirst();
        row.setMessage(message, false);
        QCOMPARE(row.findChild<QScrollArea *>(QStringLiteral("message-attachments"))->accessibleName(),
                 QStringLiteral("1 attached images"));
        QCOMPARE(row.accessibleName(), QStringLiteral("Pimbrel response, 1 image attached"));
    }

    void copyAndSpeakFollowTheStream()
    {
        // A reply that has begun but has no text yet shows the placeholder, and there is nothing
        // to copy or speak.
        ChatMessage reply(ChatMessage::Role::assistant, QString());
        reply.modelName = QStringLiteral("model-x");
        MessageRow row(reply, true);
        QVERIFY(headerTexts(row).contains(QStringLiteral("Pimbrel")));
        QVERIFY(!has(row, QStringLiteral("message-copy")));
        QVERIFY(!has(row, QStringLiteral("message-speak")));
        QVERIFY(row.contentView()->isShowingPlaceholder());

        // Copy appears with the first text, even in mid-stream; Speak waits for the stream to end.
        reply.content = QStringLiteral("Hello");
        row.setMessage(reply, true);
        QVERIFY(has(row, QStringLiteral("message-copy")));
        QVERIFY(!has(row, QStringLiteral("message-speak")));

        // A finished reply offers Speak only where speech can be made.
        row.setMessage(reply, false);
        QVERIFY(!has(row, QStringLiteral("message-speak")));
        int spoken = 0;
        // Setting the handler is enough to make the button appear; no further setMessage() call is
        // needed.
        row.setOnSpeak([&spoken] { ++spoken; });
        auto *speak = row.findChild<QToolButton *>(QStringLiteral("message-speak"));
        QVERIFY(speak);
        QCOMPARE(speak->accessibleName(), QStringLiteral("Generate speech for this reply"));
        speak->click();
        QCOMPARE(spoken, 1);

        reply.role = ChatMessage::Role::system;
        MessageRow system(reply, false);
        QVERIFY(has(system, QStringLiteral("message-copy")));
        QVERIFY(!has(system, QStringLiteral("message-speak")));
        // System messages carry the avatar as replies do, whereas the user's own message has none.
        QVERIFY(has(system, QStringLiteral("pimbrel-avatar")));
    }

    void modelControl()
    {
        ChatMessage reply(ChatMessage::Role::assistant, QStringLiteral("Hi"));
        // Markup and an ampersand in the name must come through literally, both in the accessible
        // name and in the label, which is why the label has to be plain text.
        reply.modelName = QStringLiteral("<b>model</b> & co");
        reply.providerID = ProviderID::anthropic;
        MessageRow row(reply, false);
        int chosen = 0;
        row.setOnChooseModel([&chosen] { ++chosen; });
        auto *button = row.findChild<QPushButton *>(QStringLiteral("message-model-button"));
        QVERIFY(button);
        // Having a handler creates the button but does not enable it; that takes
        // setCanChooseModel(true). click() does nothing on a disabled button, so the enabling call
        // has to come before the click below.
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->accessibleName(), displayName(ProviderID::anthropic) + QStringLiteral(", <b>model</b> & co"));
        QCOMPARE(button->toolTip(), QStringLiteral("Choose a model"));
        auto *name = row.findChild<QLabel *>(QStringLiteral("message-model-name"));
        QCOMPARE(name->textFormat(), Qt::PlainText);
        row.setCanChooseModel(true);
        button->click();
        QCOMPARE(chosen, 1);

        // Without a model name there is no button to press, but the provider is still known and
        // keeps its badge.
        reply.modelName.reset();
        row.setMessage(reply, false);
        QVERIFY(!has(row, QStringLiteral("message-model-button")));
        QVERIFY(has(row, QStringLiteral("message-provider-badge")));
    }

    // The header's pieces wrap rather than overlap, and stay inside the bubble, at any width the
    // chat column allows (the inspector open in the smallest window, up to a wide one).
    void headerFitsTheBubble_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("model");
        const QString shortName = QStringLiteral("gpt-4o");
        const QString longName = QStringLiteral("hf.co/bartowski/Llama-3.2-3B-Instruct-GGUF:Q4_K_M");
        // Two scales, two widths and two names give eight rows, named like "100%, 380px, short".
        for (const double scale : {1.0, 2.0}) {
            for (const int width : {380, 900}) {
                for (const QString &model : {shortName, longName})
                    QTest::addRow("%d%%, %dpx, %s", int(scale * 100), width, model == shortName ? "short" : "long")
                        << scale << width << model;
            }
        }
    }
    void headerFitsTheBubble()
    {
        QFETCH(double, scale);
        QFETCH(int, width);
        QFETCH(QString, model);
        ChatMessage reply(ChatMessage::Role::assistant, QStringLiteral("Hello"));
        reply.modelName = model;
        reply.providerID = ProviderID::openAICompatible;
        // The transcript places rows at its width whatever they ask for.
        QWidget column;
        // The parent has no layout, so the row keeps whatever geometry the test gives it.
        auto *row = new MessageRow(reply, false, &column);
        row->setOnSpeak([] {});
        row->setTextScale(scale);
        column.resize(width, 2000);
        column.show();
        QVERIFY(QTest::qWaitForWindowExposed(&column));
        // The height depends on the width, because the header wraps onto more lines when narrow,
        // so it is asked for at the very width being set.
        row->setGeometry(0, 0, width, row->heightForWidth(width));
        // Lets posted layout requests run; the children's geometry read below could otherwise be
        // out of date.
        QApplication::processEvents();

        // Gives the widget's rectangle in the coordinates of an outer widget, so that pieces with
        // different parents can be compared.
        const auto inside = [](const QWidget *widget, const QWidget *outer) {
            return QRect(widget->mapTo(outer, QPoint(0, 0)), widget->size());
        };
        // Looks at direct children only, since their geometries share the parent's coordinates.
        // The model labels nest their own pieces and are therefore checked in a second call.
        const auto checkPieces = [&](const QWidget *parent) {
            const QList<QWidget *> pieces = parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
            QVERIFY(!pieces.isEmpty());
            for (const QWidget *piece : pieces) {
                const QString name = piece->objectName();
                // Three ways a piece can go wrong: reaching outside its parent, being squeezed
                // below its minimum size, or covering a sibling.
                QVERIFY2(parent->rect().contains(piece->geometry()), qPrintable(name));
                QVERIFY2(piece->width() >= piece->minimumSizeHint().width(), qPrintable(name));
                QVERIFY2(piece->height() >= piece->minimumSizeHint().height(), qPrintable(name));
                for (const QWidget *other : pieces)
                    QVERIFY2(piece == other || !piece->geometry().intersects(other->geometry()),
                             qPrintable(name + QStringLiteral(" overlaps ") + other->objectName()));
            }
        };
        auto *header = row->findChild<QWidget *>(QStringLiteral("message-header"));
        checkPieces(header);
        checkPieces(row->findChild<QWidget *>(QStringLiteral("message-model-labels")));
        // The header must fit in the area left inside the bubble's layout margins, not just within
        // its outer edge.
        QVERIFY(row->bubble()
                    ->rect()
                    .marginsRemoved(row->bubble()->layout()->contentsMargins())
                    .contains(inside(header, row->bubble())));
        QVERIFY(row->rect().contains(row->bubble()->geometry()));
        // QRect::bottom() is the last row of pixels inside, so this lets the two touch: a header
        // ending at 29 may be followed by content starting at 30.
        QVERIFY(inside(header, row->bubble()).bottom() < inside(row->contentView(), row->bubble()).top());
    }

    void thinkingOpensWhileStreamingOnly()
    {
        ChatMessage reply(ChatMessage::Role::assistant, QString());
        // A label that guesses its format would take this for rich text and try to load the image,
        // so the format is checked to be plain text.
        reply.thinking = QStringLiteral("Let me see <img src=\"file:///etc/passwd\">");
        MessageRow streaming(reply, true);
        QVERIFY(streaming.isThinkingExpanded());
        auto *text = streaming.findChild<QLabel *>(QStringLiteral("message-thinking-text"));
        QCOMPARE(text->textFormat(), Qt::PlainText);
        // Nothing but the user closes it again.
        reply.content = QStringLiteral("Done");
        // Ending the stream on the same row keeps the section open, whereas the new row made below
        // for the finished message starts closed.
        streaming.setMessage(reply, false);
        QVERIFY(streaming.isThinkingExpanded());
        streaming.findChild<QToolButton *>(QStringLiteral("message-thinking-toggle"))->click();
        QVERIFY(!streaming.isThinkingExpanded());

        MessageRow finished(reply, false);
        QVERIFY(!finished.isThinkingExpanded());
    }

    void suggestionsCallBackWithTheirText()
    {
        ChatMessage reply(ChatMessage::Role::assistant, QStringLiteral("Hi"));
        reply.suggestions = {QStringLiteral("Tell me more"), QStringLiteral("Fish & chips")};
        MessageRow row(reply, false);
        QStringList chosen;
        row.setOnSuggestion([&chosen](const QString &text) { chosen.append(text); });
        const auto buttons = row.findChildren<QPushButton *>(QStringLiteral("message-suggestion"));
        QCOMPARE(buttons.size(), 2);
        // The button doubles the ampersand to show it literally, but the callback must get the
        // suggestion as it was written, not the button's text.
        QCOMPARE(buttons[1]->text(), QStringLiteral("Fish && chips"));
        buttons[1]->click();
        QCOMPARE(chosen, QStringList{QStringLiteral("Fish & chips")});
        QCOMPARE(row.findChild<QScrollArea *>(QStringLiteral("message-suggestions"))->accessibleName(),
                 QStringLiteral("Suggested follow-up prompts"));
    }

    void contentView()
    {
        MessageContentView view;
        // With no text yet, the placeholder stands in for the reply and the cursor stays hidden,
        // so the two are not shown together.
        view.setContent(QString(), true);
        QVERIFY(view.isShowingPlaceholder());
        QCOMPARE(view.placeholderLabel()->text(), QStringLiteral("Thinking\u2026"));
        QCOMPARE(view.placeholderLabel()->accessibleName(), QStringLiteral("Pimbrel is thinking"));
        QVERIFY(view.cursor()->isHidden());

        // An empty reply that has finished shows no placeholder but still has one segment view.
        view.setContent(QString(), false);
        QVERIFY(!view.isShowingPlaceholder());
        QCOMPARE(view.segmentViews().size(), 1);
        QVERIFY(view.cursor()->isHidden());

        // Blanks count as content: they end the placeholder and bring in the cursor, so the text
        // is not trimmed before that choice.
        view.setContent(QStringLiteral("   "), true);
        QVERIFY(!view.isShowingPlaceholder());
        QVERIFY(!view.cursor()->isHidden());

        // Markup shows as text, never as HTML.
        view.setContent(QStringLiteral("<b>x</b> <img src=\"file:///etc/passwd\">"), false);
        auto *text = qobject_cast<MarkdownTextView *>(view.segmentViews().value(0));
        QVERIFY(text);
        QCOMPARE(text->plainText(), QStringLiteral("<b>x</b> <img src=\"file:///etc/passwd\">"));

        // A table gets a view of its own and splits the text around it, giving text, table, text.
        view.setContent(QStringLiteral("Before\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\nAfter"), false);
        const QList<QWidget *> segments = view.segmentViews();
        QCOMPARE(segments.size(), 3);
        QVERIFY(qobject_cast<MarkdownTextView *>(segments[0]));
        QVERIFY(qobject_cast<MarkdownTableView *>(segments[1]));
        QVERIFY(qobject_cast<MarkdownTextView *>(segments[2]));
    }

    void scaledLengths_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("cursorHeight");
        QTest::addColumn<double>("spacing");
        // Both lengths grow in proportion to the scale, from 16 for the cursor and 10 for the
        // spacing: 1.5 gives 24 and 15, and 3 gives 48 and 30 with no upper limit applied.
        QTest::newRow("1.5") << 1.5 << 24.0 << 15.0;
        QTest::newRow("3, unclamped") << 3.0 << 48.0 << 30.0;
    }

    void scaledLengths()
    {
        QFETCH(double, scale);
        QFETCH(double, cursorHeight);
        QFETCH(double, spacing);
        MessageContentView view;
        view.setTextScale(scale);
        QCOMPARE(StreamingCursor::cursorSize(scale).height(), cursorHeight);
        QCOMPARE(view.cursor()->height(), int(cursorHeight));
        QCOMPARE(view.segmentSpacing(), spacing);
    }

    void cursorBlinksUnlessReduceMotion()
    {
        // isVisible() is true only inside a shown window, so the view gets one here.
        QWidget window;
        auto *view = new MessageContentView(&window);
        view->setReduceMotion(true);
        view->setContent(QStringLiteral("Hi"), true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(view->cursor()->isVisible());
        QVERIFY(!view->cursor()->isBlinking());
        // Leaves time in which a running blink would have moved the opacity away from 1.
        QTest::qWait(300);
        QCOMPARE(view->cursor()->opacity(), 1.0);

        view->setReduceMotion(false);
        QVERIFY(view->cursor()->isBlinking());
        // The opacity changes over time, so this polls while the event loop runs instead of
        // reading it once.
        QTRY_VERIFY(view->cursor()->opacity() < 0.5);
        view->setContent(QStringLiteral("Hi"), false);
        QVERIFY(view->cursor()->isHidden());
    }

    void streamedUpdatesAreCoalesced()
    {
        MessageContentView view;
        view.setContent(QStringLiteral("a"), true);
        // The baseline is taken after the first text, so whatever that text rendered does not
        // count towards the updates below.
        const int before = view.renderCount();
        QString text = QStringLiteral("a");
        // The loop never returns to the event loop, so all 200 updates pile up behind a single
        // pending render.
        for (int i = 0; i < 200; ++i) {
            text += QStringLiteral(" token");
            view.setContent(text, true);
        }
        // Nothing renders until the event loop runs, then one render shows every update.
        QCOMPARE(view.renderCount(), before);
        QVERIFY(view.hasPendingRender());
        QTRY_VERIFY(!view.hasPendingRender());
        QCOMPARE(view.renderCount(), before + 1);
        QCOMPARE(qobject_cast<MarkdownTextView *>(view.segmentViews().value(0))->plainText(), text);
        // The end of the stream shows at once.
        view.setContent(text + QStringLiteral(" end"), false);
        QCOMPARE(qobject_cast<MarkdownTextView *>(view.segmentViews().value(0))->plainText(),
                 text + QStringLiteral(" end"));
    }

    // A reply rendered piece by piece while it streams ends up exactly as the same text rendered
    // at once: every segment view, its styled text and its document.
    void streamedReplyRendersAsAFreshOne_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("step");
        // Packs in heading, soft line break, emphasis, links, both list kinds, a code fence and
        // two tables, the second followed by a heading with no blank line between.
        const QString reply =
            QStringLiteral("## Plan\nFirst **bold** words and a [link](https://example.com/a) or https://x.org/p.\n"
                           "Same paragraph, *still*.\n\n- one\n- two `code`\n\n1. first\n2. second\n\n"
                           "| Name | Qty |\n|:--|--:|\n| kiwi | 3 |\n| fig | 12 |\n\nAfter the table.\n\n"
                           "```cpp\nint main() {}\n```\n\n| a | b |\n|---|---|\n| c | d |\n# End\nlast line");
        // A step of 1 cuts through every marker: "**" arrives as two single stars, and in the CRLF
        // rows the carriage return arrives without its newline. A step of 40 can bring several
        // short lines at once.
        for (int step : {1, 2, 7, 40}) {
            QTest::addRow("LF, %d characters a time", step) << reply << step;
            QTest::addRow("CRLF, %d characters a time", step)
                << QString(reply).replace(QStringLiteral("\n"), QStringLiteral("\r\n")) << step;
        }
        // Long enough to be shown in several text views.
        QTest::addRow("long text, 97 characters a time") << longReply(12000) << 97;
        // Several views' worth at a time, as when the view falls behind a fast stream.
        QTest::addRow("long text, 5000 characters a time") << longReply(30000) << 5000;
        // One block longer than a view holds: it is shown in pieces, each in a view of its own.
        QString code = QStringLiteral("```cpp\n");
        QString numbered;
        QString table = QStringLiteral("| Name | Qty |\n|:--|--:|\n");
        for (int i = 0; i < 300; ++i) {
            code += QStringLiteral("    total += values[%1] * weight;\n").arg(i);
            numbered += QStringLiteral("%1. step *%1* of the plan\n").arg(i + 1);
            table += QStringLiteral("| item %1 | %1 |\n").arg(i);
        }
        // The step lengths here do not line up with the repeating text, so the cuts keep falling
        // at different points of a line.
        QTest::addRow("long code block") << code + QStringLiteral("```\nafter") << 113;
        QTest::addRow("long numbered list") << numbered << 61;
        QTest::addRow("long table") << table << 89;
        // The phrase is 14 characters long, making 9800 on one line; with a step of 131 the cuts
        // drift through words and bold markers alike.
        QTest::addRow("one long line") << QStringLiteral("word **bold** ").repeated(700) << 131;
        // These 9000 characters hold no space, so there is no word boundary at which the text
        // could be divided.
        QTest::addRow("text without breaks") << QStringLiteral("aGVsbG8gd29ybGQ").repeated(600) << 127;
    }

    // Although it is declared among the slots, Qt Test does not run this as a test, because it
    // takes an argument and returns a value. It adds whole paragraphs until the length is reached,
    // so the result can be slightly longer than asked. Numbering starts at 0 each time, so a
    // shorter reply is a prefix of a longer one.
    static QString longReply(qsizetype length)
    {
        QString text;
        for (int i = 0; text.size() < length; ++i)
            text +=
                QStringLiteral("Paragraph %1 has **bold** words, a `span` and more plain text to wrap.\n- item %1\n\n")
                    .arg(i);
        return text;
    }

    void longTextViewsStackWithoutGapsAsTheyGrow()
    {
        MessageContentView view;
        view.resize(500, 100);
        view.setContent(longReply(12000), true);
        // Renders the pending text now, so the segment views exist before the first check.
        view.flush();
        view.show();
        // Sizes the view to the height it asks for and walks the segments from the top. Posted
        // events are sent before the resize, so the height reflects the new content, and again
        // after it, so the children have been laid out.
        const auto check = [&view] {
            QCoreApplication::sendPostedEvents();
            view.resize(500, view.heightForWidth(500));
            QCoreApplication::sendPostedEvents();
            const QList<QWidget *> segments = view.segmentViews();
            // More than two segments means there is at least one between the first and the last.
            QVERIFY(segments.size() > 2);
            int top = 0;
            for (QWidget *segment : segments) {
                // Each segment starts right where the previous one ended plus the rounded spacing.
                // QRect::bottom() is one less than top plus height, hence the 1: a segment at 0
                // with height 100 has bottom 99, and the next starts at 100 plus the spacing.
                QCOMPARE(segment->y(), top);
                QCOMPARE(segment->height(), segment->heightForWidth(segment->width()));
                top = segment->geometry().bottom() + 1 + int(std::lround(view.segmentSpacing()));
            }
            // The last segment must end exactly at the container's edge, so no leftover space
            // collects below it.
            QCOMPARE(segments.last()->geometry().bottom() + 1, segments.last()->parentWidget()->height());
        };
        check();
        // A failing check macro returns only from the lambda it stands in, so the test has to ask
        // for the outcome and stop by itself.
        if (QTest::currentTestFailed())
            return;
        // The last view grows, then new ones follow it.
        for (int round = 0; round < 3; ++round) {
            view.setContent(view.content() + longReply(2500), true);
            view.flush();
            check();
            if (QTest::currentTestFailed())
                return;
        }
        // The same text with the stream ended; the stacking must still hold.
        view.setContent(view.content(), false);
        check();
        if (QTest::currentTestFailed())
            return;
        // A shorter text (an edited message) drops views; the column ends with the last kept one.
        view.setContent(longReply(9000), false);
        check();
    }

    // A table longer than one view holds is shown over several views, and they read as one
    // table: the header once, every piece's columns as wide as the first piece's, no gap and no
    // outline between them, its rows in order; while it streams in small chunks and after.
    void longStreamedTableIsOneTable_data()
    {
        // The width picks the form of the table: 700 is wide enough for the grid, 120 makes it
        // fall back to text.
        QTest::addColumn<int>("width");
        QTest::newRow("grid") << 700;
        QTest::newRow("text form") << 120;
    }

    void longStreamedTableIsOneTable()
    {
        QFETCH(int, width);
        QString reply = QStringLiteral("Before.\n\n| Name | Qty | Note |\n|:--|--:|:--|\n");
        QList<QStringList> rows;
        // Three pieces: the first, one between, the last.
        for (int i = 0; i < 170; ++i) {
            // Later rows are wider than the first piece's: each piece measured alone would
            // lay its columns out otherwise.
            rows.append({i < 120 ? QStringLiteral("item %1").arg(i) : QStringLiteral("a longer item name %1").arg(i),
                         QString::number(i * 7), i % 2 ? QStringLiteral("*ripe*") : QString()});
            // Row 3, for example, becomes "| item 3 | 21 | *ripe* |"; even rows leave the last
            // cell empty, so empty cells are covered as well.
            reply += QStringLiteral("| %1 |\n").arg(rows.last().join(QStringLiteral(" | ")));
        }
        reply += QStringLiteral("\nAfter.");

        MessageContentView view;
        view.resize(width, 100);
        view.show();
        // Collects the table pieces and checks them as one table. With streamed set, the last row
        // may be incomplete and the number of pieces is left open; without it, every row must be
        // there.
        const auto check = [&](bool streamed) {
            QCoreApplication::sendPostedEvents();
            view.resize(width, view.heightForWidth(width));
            QCoreApplication::sendPostedEvents();
            QList<MarkdownTableView *> parts;
            for (QWidget *segment : view.segmentViews()) {
                if (auto *table = qobject_cast<MarkdownTableView *>(segment))
                    parts.append(table);
            }
            // Early in the stream the table has not begun, so there is nothing to compare yet.
            if (parts.isEmpty())
                return;
            QList<QStringList> shown;
            for (qsizetype k = 0; k < parts.size(); ++k) {
                const MarkdownTableView *part = parts[k];
                // When there is a single piece it has to be first and last at once.
                QCOMPARE(part->part().first, k == 0);
                QCOMPARE(part->part().last, k == parts.size() - 1);
                // Every piece carries the header data, but only the first may turn it into cells:
                // three there and none in the rest.
                QCOMPARE(part->table().header,
                         (QStringList{QStringLiteral("Name"), QStringLiteral("Qty"), QStringLiteral("Note")}));
                const int headerCells = int(std::count_if(part->cellViews().cbegin(), part->cellViews().cend(),
                                                          [](const auto *cell) { return cell->isHeader(); }));
                QCOMPARE(headerCells, k == 0 ? 3 : 0);
                // If one piece fell back to text while another kept the grid, they could not read
                // as one table.
                QCOMPARE(part->isShowingGrid(), parts.first()->isShowingGrid());
                if (k > 0) {
                    // Pieces touch directly, without the segment spacing that separates other
                    // views.
                    QCOMPARE(part->y(), parts[k - 1]->geometry().bottom() + 1);
                    if (part->isShowingGrid()) {
                        QCOMPARE(part->gridLayout()->columnWidths(width),
                                 parts.first()->gridLayout()->columnWidths(width));
                    }
                }
                shown += part->table().rows;
            }
            // Every row so far, in order; a row still arriving may be cut short.
            QVERIFY(shown.size() <= rows.size());
            // While streaming, the last row shown is skipped: with 5 rows shown, rows 0 to 3 are
            // compared. After the stream all are.
            for (qsizetype i = 0; i + (streamed ? 1 : 0) < shown.size(); ++i)
                QCOMPARE(shown[i], rows[i]);
            if (!streamed) {
                QCOMPARE(shown.size(), rows.size());
                // Three or more pieces guarantee a middle one, which is neither first nor last.
                QVERIFY(parts.size() > 2);
            }
            // Together the pieces' text forms read as the whole table's: their columns line up.
            if (!streamed && !parts.first()->isShowingGrid()) {
                // Trailing blanks are dropped from both sides, so only padding at the ends of
                // lines may differ between the pieces and the whole.
                const auto trimmedLines = [](const QString &text) {
                    QStringList lines = text.split(u'\n');
                    for (QString &line : lines) {
                        while (line.endsWith(u' '))
                            line.chop(1);
                    }
                    return lines;
                };
                QStringList shownLines;
                for (const MarkdownTableView *part : parts)
                    shownLines += trimmedLines(part->textForm()->textView()->plainText());
                // The reference is one table built from all the rows, so its column widths take in
                // the longer names from row 120 on. The pieces match only if they use those widths
                // too.
                const MarkdownTable whole(parts.first()->table().alignments, parts.first()->table().header, rows);
                QCOMPARE(shownLines, trimmedLines(MarkdownTable::monospacedText(whole)));
                // They scroll sideways as one, by the last piece's bar.
                QScrollBar *bar = parts.last()->textForm()->scrollArea()->horizontalScrollBar();
                // A scroll bar clamps its value to the maximum, so the range has to exceed 10 for
                // the value set next to hold.
                QVERIFY(bar->maximum() > 10);
                bar->setValue(10);
                for (const MarkdownTableView *part : parts)
                    QCOMPARE(part->textForm()->scrollArea()->horizontalScrollBar()->value(), 10);
            }
        };
        const auto text = std::make_shared<QString>();
        // Starts streaming with an empty text. The same shared string is appended to below and
        // handed over again after each change.
        view.setStreamingText(text);
        for (qsizetype end = 0; end < reply.size(); end += 5) {
            // Adds five characters at a time; std::min keeps the last slice within the reply.
            text->append(QStringView(reply).sliced(end, std::min<qsizetype>(5, reply.size() - end)));
            view.setStreamingText(text);
            view.flush();
            // Checking is costly, so it runs once in 80 steps, that is after every 400 characters.
            if (end % 400 == 0) {
                check(true);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        // Ends the stream with the complete text, after which the strict form of the check
        // applies.
        view.setContent(reply, false);
        check(false);
    }

    void streamedReplyRendersAsAFreshOne()
    {
        QFETCH(QString, reply);
        QFETCH(int, step);
        MessageContentView fresh;
        fresh.setContent(reply, false);
        // These views belong to fresh, which therefore has to stay alive until the comparisons are
        // done.
        const QList<QWidget *> expected = fresh.segmentViews();
        // Handed over as growing copies, and as one text grown in place.
        for (const bool grownInPlace : {false, true}) {
            MessageContentView streamed;
            const auto text = std::make_shared<QString>();
            if (grownInPlace)
                streamed.setStreamingText(text);
            else
                streamed.setContent(QString(), true);
            // The bound lets the last step run past the end, so the tail is not lost: 10
            // characters in steps of 4 give ends 4, 8 and 12, where left(12) is the whole text and
            // the in-place branch appends the remaining 2.
            for (qsizetype end = step; end < reply.size() + step; end += step) {
                if (grownInPlace) {
                    text->append(QStringView(reply).sliced(text->size(), std::min(reply.size(), end) - text->size()));
                    streamed.setStreamingText(text);
                } else {
                    streamed.setContent(reply.left(end), true);
                }
                // Without this the updates would be merged into a single render, and the piecemeal
                // path would go untested.
                streamed.flush();
            }
            streamed.setContent(reply, false);

            const QList<QWidget *> got = streamed.segmentViews();
            QCOMPARE(got.size(), expected.size());
            for (qsizetype i = 0; i < got.size(); ++i) {
                // Tables are compared by their parsed data, as they have no text document to
                // compare.
                if (const auto *table = qobject_cast<MarkdownTableView *>(expected[i])) {
                    QVERIFY(qobject_cast<MarkdownTableView *>(got[i]));
                    QCOMPARE(qobject_cast<MarkdownTableView *>(got[i])->table(), table->table());
                    continue;
                }
                const auto *shown = qobject_cast<MarkdownTextView *>(got[i]);
                QVERIFY(shown);
                // On failure the message gives the mode (1 for grown in place), the view's index
                // and both texts. The texts go into one arg() call so that a percent sign in the
                // first is not taken for a placeholder.
                QVERIFY2(shown->text() == qobject_cast<MarkdownTextView *>(expected[i])->text(),
                         qPrintable(
                             QStringLiteral("%1 view %2: %3 | %4")
                                 .arg(grownInPlace)
                                 .arg(i)
                                 .arg(shown->plainText(), qobject_cast<MarkdownTextView *>(expected[i])->plainText())));
                // The HTML also takes in block formatting, such as lists and margins.
                QCOMPARE(shown->document()->toHtml(),
                         qobject_cast<MarkdownTextView *>(expected[i])->document()->toHtml());
            }
        }
    }

    void copyResponseReplacesTheClipboard()
    {
        // A known old value shows that the click replaced the clipboard. What lands there is the
        // Markdown source, with its markers.
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        MessageActions copy(QStringLiteral("**bold** and `code`"));
        QCOMPARE(copy.accessibleName(), QStringLiteral("Copy response"));
        QCOMPARE(copy.toolTip(), QStringLiteral("Copy response"));
        copy.click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("**bold** and `code`"));
    }

    void themeColours()
    {
        // The two palettes differ only in their Window colour, so that role alone must decide
        // between the light and the dark set.
        QPalette light;
        light.setColor(QPalette::Window, Qt::white);
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        QCOMPARE(PimbrelTheme::userBubble(light), QColor::fromRgbF(0.93f, 0.93f, 0.93f));
        QCOMPARE(PimbrelTheme::userBubble(dark), QColor::fromRgbF(0.2f, 0.2f, 0.2f));
        QCOMPARE(PimbrelTheme::assistantBubble(light), QColor::fromRgbF(1.0f, 0.96f, 0.93f));
        QCOMPARE(PimbrelTheme::assistantBubble(dark), QColor::fromRgbF(0.18f, 0.13f, 0.12f));
        QCOMPARE(PimbrelTheme::accent(), QColor::fromRgbF(0.96f, 0.20f, 0.37f));

        // The bubble paints with the palette it has now.
        ChatMessage message(ChatMessage::Role::user, QStringLiteral("Hi"));
        MessageRow row(message, false);
        row.resize(500, 200);
        // The palette changes after the row was built, so a colour stored at construction would
        // show up as a wrong pixel.
        row.setPalette(dark);
        QImage image = row.bubble()->grab().toImage();
        // The sample point is centred near the top edge, away from the corners and above the text.
        // rgb() reduces the expected colour to 8 bits per channel, which is what the grabbed image
        // holds.
        QCOMPARE(image.pixelColor(image.width() / 2, 3).rgb(), QColor::fromRgbF(0.2f, 0.2f, 0.2f).rgb());
        row.setPalette(light);
        image = row.bubble()->grab().toImage();
        QCOMPARE(image.pixelColor(image.width() / 2, 3).rgb(), QColor::fromRgbF(0.93f, 0.93f, 0.93f).rgb());
    }

    void toolAccent_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QColor>("colour");
        // The fallback for categories without a colour of their own, taken from the same default
        // palette that toolAccent() passes in.
        const QColor secondary = QPalette().color(QPalette::Active, QPalette::PlaceholderText);
        QTest::newRow("Web") << "Web" << QColor(0, 122, 255);
        // Letter case does not matter, and this category shares its colour with "Web".
        QTest::newRow("SEARCH") << "SEARCH" << QColor(0, 122, 255);
        QTest::newRow("terminal") << "terminal" << QColor(52, 199, 89);
        QTest::newRow("image") << "image" << QColor(255, 45, 85);
        QTest::newRow("Document") << "Document" << QColor(255, 149, 0);
        // The whole string has to match: "web search" contains two known words and still gets the
        // fallback.
        QTest::newRow("two words") << "web search" << secondary;
        QTest::newRow("empty") << "" << secondary;
        QTest::newRow("absent") << QString() << secondary;
    }

    void toolAccent()
    {
        QFETCH(QString, category);
        QFETCH(QColor, colour);
        // Turns a null string into no category and keeps "" as a present but empty one, so the
        // last two rows reach the function by different inputs.
        const std::optional<QString> value = category.isNull() ? std::nullopt : std::optional(category);
        QCOMPARE(toolAccentColor(value, QPalette()), colour);
    }
};

QTEST_MAIN(MessageRowTest)
#include "tst_MessageRow.moc"
