/*
 * Drives a TranscriptView in real windows with synthetic wheel, key and mouse input, and checks
 * where its rows end up, when it follows the newest message, and how much it builds, lays out and
 * paints. The helper structs come first: one puts the transcript above a composer, one grows a
 * streaming reply word by word on top of that, and one leaves the window hidden so that a test
 * decides when it is shown. The test class then builds a fresh window in each test, so scroll
 * position and following never carry over. Most checks compare pixel geometry, so a test first
 * waits for its window, and lets pending events run wherever layout or rendering may come later
 * than the call that caused it.
 */
#include "MarkdownTableView.h"
#include "MarkdownTextView.h"
#include "MessageContentView.h"
#include "MessageRow.h"
#include "EventCounter.h"
#include "SegmentColumn.h"
#include "TranscriptReaderObserver.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <limits>

using namespace tessary;

namespace {

// The role follows the parity of the index, not the position in the list, so a list can be
// continued without breaking the alternation: conversation(2) ends with index 1, an assistant
// message, and conversation(38, 2) goes on with index 2, a user one. An even count from an even
// start ends with an assistant message, which the streaming tests need as the reply to grow.
QList<ChatMessage> conversation(int count, int firstIndex = 0)
{
    QList<ChatMessage> messages;
    for (int i = firstIndex; i < firstIndex + count; ++i) {
        const auto role = i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
        messages.append(ChatMessage(
            role, QStringLiteral("Message %1\n\nSome **text** that runs on for a while so the row wraps.").arg(i)));
    }
    return messages;
}

// The event goes straight to the given widget and is handled before the call returns, so a caller
// can check the scroll position on its next line. A positive deltaY turns the wheel up, towards
// earlier messages, and 120 is one notch of an ordinary wheel.
void sendWheel(QWidget *target, QPoint local, int deltaY)
{
    // Only the angle delta is set; the pixel delta stays null, as with a plain mouse wheel. The
    // global position is mapped from the target, so both positions name the same point.
    QWheelEvent wheel(QPointF(local), QPointF(target->mapToGlobal(local)), QPoint(), QPoint(0, deltaY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

// A window with the transcript above a composer field, as the chat screen lays them out.
struct Screen {
    // Held by value and declared first. Adding the transcript and the composer to its layout makes
    // them its children, so they are deleted with it and the raw pointers below own nothing.
    QWidget window;
    TranscriptView *transcript = new TranscriptView;
    QPlainTextEdit *composer = new QPlainTextEdit;

    // The conversation is set before the window has its size and is shown, so the opening position
    // has to come out right from there. A count of 0 gives an empty transcript, for tests that
    // hand over their own list later.
    explicit Screen(int count = 40)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(transcript, 1);
        layout->addWidget(composer);
        composer->setFixedHeight(60);
        transcript->setConversation(QUuid::createUuid(), conversation(count));
        window.resize(700, 560);
        window.show();
        window.activateWindow();
    }

    // Waits for activation and not merely exposure, since keyboard focus takes effect only in the
    // active window. It gives false when the wait times out, so callers wrap it in QVERIFY.
    bool ready() { return QTest::qWaitForWindowActive(&window); }

    int value() const { return transcript->verticalScrollBar()->value(); }
    int maximum() const { return transcript->verticalScrollBar()->maximum(); }
    // True when exactly the padding is left under the newest row. QRect::bottom() is the last row
    // of pixels inside the rectangle, hence the + 1: a row with top 400 and height 60 has bottom()
    // 459, its edge is at 460, and with a padding of 20 it would fit a viewport 480 high. The
    // conversation must not be empty, because last() needs an element.
    bool lastRowAtBottom() const
    {
        const QRect last = transcript->rowRect(transcript->messages().last().id);
        return last.bottom() + 1 + TranscriptView::padding == transcript->viewport()->height();
    }
};

// The newest message of a shown transcript streaming as a reply, a word at a time.
struct GrowingReply {
    // The members below initialise one another from top to bottom, so their order matters: the
    // transcript comes from the screen, the list from the transcript, the reply from the list and
    // the text from the reply.
    Screen screen;
    TranscriptView *transcript = screen.transcript;
    // The comma operator switches generating on before the list is read, so the transcript is
    // already in that state when the first word is handed over.
    QList<ChatMessage> messages = (transcript->setGenerating(true), transcript->messages());
    ChatMessage reply = messages.last();
    // One string for the whole life of the struct. It starts as the reply's content, and each
    // StreamingReplyText handed over points to it, so a word is added by appending here and not by
    // changing the message.
    std::shared_ptr<QString> text = std::make_shared<QString>(reply.content);
    // Null until start() finds the row. grow() dereferences it, so start() has to come first.
    MessageRow *row = nullptr;

    // Rendered, and shown once the frame after it has passed.
    bool grow(QStringView word = u" word")
    {
        // The text grows before the transcript is told; the message list passed next is the same
        // one each time.
        text->append(word);
        transcript->setConversation(transcript->conversationID(), messages, StreamingReplyText{reply.id, text});
        MessageContentView *content = row->contentView();
        // Rendering may lag behind the call, so this runs the event loop until the row holds the
        // whole text and has no render left to do. A timeout is reported as false.
        if (!QTest::qWaitFor([&] { return content->content() == *text && !content->hasPendingRender(); }))
            return false;
        // Gives layout and painting time to follow the render; 40 ms is longer than two frames at
        // 60 Hz. Tests that count paints or layout requests rely on those events having arrived by
        // now.
        QTest::qWait(40);
        return true;
    }
    // Shown and grown once: the view the reply grows in, or null.
    MarkdownTextView *start()
    {
        // The order of the conditions matters: the window is waited for, then the row is looked up
        // and stored, and only then can grow() use it. The first failure ends the chain and gives
        // null.
        if (!screen.ready() || !(row = qobject_cast<MessageRow *>(transcript->rowWidget(reply.id))) || !grow())
            return nullptr;
        // The last segment is the one that appended words end up in. The cast gives null if that
        // segment is not a text view, which callers check.
        return qobject_cast<MarkdownTextView *>(row->contentView()->segmentViews().last());
    }
};

// A window with a transcript that is given its conversation before the window is shown, as
// the main window is built.
struct UnshownTranscript {
    QWidget window;
    TranscriptView *transcript = new TranscriptView;

    UnshownTranscript()
    {
        (new QVBoxLayout(&window))->addWidget(transcript);
        // The size is set without showing anything. Each test calls show() itself, after it has
        // set its conversation.
        window.resize(700, 560);
    }
};

} // namespace

// QTest runs each private slot as a test and uses a slot ending in _data as the table for the test
// of the same name, running that test once per row. QVERIFY and QCOMPARE return from the function
// on failure, so a later step can rely on the earlier checks.
class TranscriptViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A long list is indexed and estimated apart: the view shows what it showed until then,
    // and ends as one that took the list at once, with a message updated meanwhile kept. The
    // earlier messages of a long history joining the tail shown, also with the newest message
    // streaming.
    void longHistoryJoinsAsAtOnce_data()
    {
        QTest::addColumn<bool>("streams");
        QTest::newRow("earlier messages join") << false;
        QTest::newRow("while the newest streams") << true;
    }
    void longHistoryJoinsAsAtOnce()
    {
        QFETCH(bool, streams);
        const QUuid id = QUuid::createUuid();
        // Thirty past the limit, so the full list is long enough to be prepared apart, while the
        // tail of the last 20 messages is what both transcripts show first.
        const int count = int(TranscriptView::preparedApartMessages) + 30;
        QList<ChatMessage> all = conversation(count);
        const QList<ChatMessage> tail = all.mid(count - 20);
        // The streaming message keeps no text of its own: the one before it changes then.
        const int changedAt = streams ? count - 2 : count - 1;
        ChatMessage changed = all[changedAt];
        changed.content += QStringLiteral("\n\nAnd a line more.");
        std::optional<StreamingReplyText> streaming;
        if (streams)
            streaming = StreamingReplyText{all.last().id,
                                           std::make_shared<QString>(all.last().content + QStringLiteral(" more"))};

        Screen joined(0);
        Screen stepped(0);
        // With the limit out of reach this transcript takes any list at once, which makes it the
        // reference that the joined one is compared with.
        stepped.transcript->setPreparedApartMessages(std::numeric_limits<int>::max());
        QVERIFY(QTest::qWaitForWindowExposed(&joined.window) && QTest::qWaitForWindowExposed(&stepped.window));
        // Both show the tail laid out first, as the window shows it at the first paint.
        for (Screen *screen : {&joined, &stepped}) {
            screen->transcript->setGenerating(streams);
            screen->transcript->setConversation(id, tail, streaming);
            QTRY_VERIFY(screen->lastRowAtBottom() && screen->transcript->rowWidget(tail.last().id));
        }
        // The short tail is taken directly, so the preparing state seen next can only come from
        // the full list.
        QVERIFY(!joined.transcript->isPreparing());
        joined.transcript->setConversation(id, all, streaming);
        // No event is processed between handing over the list and the update below, so the update
        // is sure to arrive while the list is still being prepared.
        QVERIFY(joined.transcript->isPreparing());
        QCOMPARE(joined.transcript->messages().size(), tail.size());
        // The changed message is among the shown tail and also, with its old text, in the list
        // being prepared. The new text has to survive the join and not be overwritten by the older
        // copy.
        joined.transcript->updateMessage(changed);
        QTRY_VERIFY(!joined.transcript->isPreparing());

        stepped.transcript->setConversation(id, all, streaming);
        QVERIFY(!stepped.transcript->isPreparing());
        stepped.transcript->updateMessage(changed);
        for (Screen *screen : {&joined, &stepped})
            QTRY_VERIFY(screen->lastRowAtBottom());

        QCOMPARE(joined.transcript->messages().size(), count);
        QCOMPARE(joined.transcript->messages().at(changedAt), changed);
        // Equal range, equal position and equal rectangles for all messages, including those far
        // outside the view, show that the estimated heights agree too and not just the rows on
        // screen.
        QCOMPARE(joined.maximum(), stepped.maximum());
        QCOMPARE(joined.value(), stepped.value());
        for (const ChatMessage &message : std::as_const(all))
            QCOMPARE(joined.transcript->rowRect(message.id), stepped.transcript->rowRect(message.id));
        QVERIFY(joined.lastRowAtBottom());
    }

    // A list given while a long one is prepared supersedes it: the view shows the latest.
    void latestListWinsOverOnePrepared()
    {
        Screen screen(0);
        QVERIFY(screen.ready());
        // One message over the limit is enough to start preparation. The second list of 12
        // replaces it before any event has run, so a result of the first one that came in late
        // would show up in the comparisons below.
        screen.transcript->setConversation(QUuid::createUuid(),
                                           conversation(int(TranscriptView::preparedApartMessages) + 1));
        QVERIFY(screen.transcript->isPreparing());
        const QUuid other = QUuid::createUuid();
        const QList<ChatMessage> small = conversation(12, 7);
        screen.transcript->setConversation(other, small);
        QTRY_VERIFY(!screen.transcript->isPreparing());
        QCOMPARE(screen.transcript->conversationID(), other);
        QCOMPARE(screen.transcript->messages(), small);
        QVERIFY(screen.lastRowAtBottom());
    }

    // The length of the conversation must not decide how many row widgets exist. The rows standing
    // now are bounded, and so is the number created on the way, which would grow if rows were
    // built from the top and dropped again.
    void opensAtNewestWithOnlyVisibleRowsBuilt()
    {
        Screen screen(2000);
        QVERIFY(screen.ready());
        QVERIFY(screen.transcript->isFollowing());
        QVERIFY(screen.lastRowAtBottom());
        QCOMPARE(screen.value(), screen.maximum());
        // Visible rows plus half a screen either side, not two thousand.
        QVERIFY2(screen.transcript->builtRowCount() < 20,
                 qPrintable(QString::number(screen.transcript->builtRowCount())));
        QVERIFY(screen.transcript->rowsCreated() < 40);
        QVERIFY(!screen.transcript->returnToLatestButton()->isVisible());
    }

    // Direction and place decide the outcome. Any upward turn over the transcript or one of its
    // messages detaches it, even a delta of 1, while a downward turn, or an upward one over the
    // composer or another window, leaves it following.
    void wheel_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("delta");
        QTest::addColumn<bool>("detaches");
        QTest::newRow("up over the transcript") << "transcript" << 120 << true;
        QTest::newRow("small trackpad turn up") << "transcript" << 1 << true;
        QTest::newRow("down over the transcript") << "transcript" << -120 << false;
        QTest::newRow("up over a message") << "row" << 120 << true;
        QTest::newRow("up over the composer") << "composer" << 120 << false;
        QTest::newRow("up in another window") << "other" << 120 << false;
    }

    void wheel()
    {
        QFETCH(QString, where);
        QFETCH(int, delta);
        QFETCH(bool, detaches);
        Screen screen;
        QVERIFY(screen.ready());
        QWidget other;
        other.resize(200, 200);
        other.show();
        const int before = screen.value();

        // The viewport is the default target; the other names replace it. A row is looked up for
        // the newest message, which is in view while the transcript follows, and the check after
        // the choice catches a missing row before it is used.
        QWidget *target = screen.transcript->viewport();
        if (where == u"row")
            target = screen.transcript->rowWidget(screen.transcript->messages().last().id);
        else if (where == u"composer")
            target = screen.composer->viewport();
        else if (where == u"other")
            target = &other;
        QVERIFY(target);
        sendWheel(target, target->rect().center(), delta);

        QCOMPARE(screen.transcript->isFollowing(), !detaches);
        // The button stands for the detached state, so it is visible exactly when following is
        // off.
        QCOMPARE(screen.transcript->returnToLatestButton()->isVisible(), detaches);
        // Observed, not consumed: the transcript itself still scrolls.
        if (where == u"transcript" && delta >= 120)
            QVERIFY(screen.value() < before);
    }

    // Being at the end and following are separate states. One notch up detaches, twenty down go
    // well past what that notch moved, and the view then rests at its maximum without following.
    void scrollingDownToTheEndDoesNotFollowAgain()
    {
        Screen screen;
        QVERIFY(screen.ready());
        sendWheel(screen.transcript->viewport(), {50, 50}, 120);
        QVERIFY(!screen.transcript->isFollowing());
        for (int i = 0; i < 20; ++i)
            sendWheel(screen.transcript->viewport(), {50, 50}, -120);
        QCOMPARE(screen.value(), screen.maximum());
        QVERIFY(!screen.transcript->isFollowing());
    }

    // The keys that move up detach the transcript and those that move down do not. The last row
    // shows that the same key typed in the composer is none of the transcript's business.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("focusInTranscript");
        QTest::addColumn<bool>("detaches");
        QTest::newRow("up, transcript focused") << int(Qt::Key_Up) << true << true;
        QTest::newRow("home, transcript focused") << int(Qt::Key_Home) << true << true;
        QTest::newRow("page up, transcript focused") << int(Qt::Key_PageUp) << true << true;
        QTest::newRow("down") << int(Qt::Key_Down) << true << false;
        QTest::newRow("end") << int(Qt::Key_End) << true << false;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << true << false;
        QTest::newRow("up, composer focused") << int(Qt::Key_Up) << false << false;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(bool, focusInTranscript);
        QFETCH(bool, detaches);
        Screen screen;
        QVERIFY(screen.ready());
        // The cast gives both branches one type; pointers to two sibling widget classes have no
        // common type that the conditional operator could choose by itself.
        QWidget *focus = focusInTranscript ? static_cast<QWidget *>(screen.transcript) : screen.composer;
        focus->setFocus();
        // Focus may arrive only after some events, so it is waited for; a key sent earlier could
        // be judged with the focus still elsewhere.
        QTRY_COMPARE(QApplication::focusWidget(), focus);
        const int before = screen.value();
        QTest::keyClick(focus, Qt::Key(key));
        QCOMPARE(screen.transcript->isFollowing(), !detaches);
        if (detaches)
            QVERIFY2(screen.value() < before, "the key still reaches the transcript");
    }

    // A press on a message leaves the transcript following, but a press on the scroll bar detaches
    // it. The bar is pressed near its top, far from the slider, which stands at the bottom while
    // the newest message is shown.
    void presses()
    {
        Screen screen;
        QVERIFY(screen.ready());
        QWidget *row = screen.transcript->rowWidget(screen.transcript->messages().last().id);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 10));
        QVERIFY(screen.transcript->isFollowing());

        QScrollBar *bar = screen.transcript->verticalScrollBar();
        QVERIFY(bar->isVisible());
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 5));
        // The release ends the press, so the bar does not go on stepping by its repeat timer.
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, 5));
        QVERIFY(!screen.transcript->isFollowing());
    }

    // Tokens arrive either as the one changed message, as the whole conversation again, or, as
    // the chat view hands them over, as a text grown in place that the transcript reads where it
    // is (keeping no copy of it).
    void streamingFollowsOnlyWhileFollowing_data()
    {
        QTest::addColumn<QString>("delivery");
        QTest::newRow("one message") << "message";
        QTest::newRow("whole conversation") << "conversation";
        QTest::newRow("grown in place") << "in place";
    }
    void streamingFollowsOnlyWhileFollowing()
    {
        QFETCH(QString, delivery);
        Screen screen;
        QVERIFY(screen.ready());
        TranscriptView *transcript = screen.transcript;
        transcript->setGenerating(true);
        ChatMessage reply = transcript->messages().last();
        QList<ChatMessage> messages = transcript->messages();
        const auto text = std::make_shared<QString>(reply.content);
        // Sends the same new text by the route under test. Only the first route leaves the local
        // list alone; the other two replace its last message and hand the whole list over again.
        const auto deliver = [&](const ChatMessage &message) {
            if (delivery == u"message") {
                transcript->updateMessage(message);
                return;
            }
            messages.last() = message;
            std::optional<StreamingReplyText> streaming;
            if (delivery == u"in place") {
                // Appends just what the shared text does not have yet: with 70 characters there
                // and 100 in the message, the last 30 are added. This needs each new content to
                // begin with the earlier one, as sliced() must not start past the end.
                text->append(QStringView(message.content).sliced(text->size()));
                streaming = StreamingReplyText{message.id, text};
            }
            transcript->setConversation(transcript->conversationID(), messages, streaming);
        };
        // Reads the text from the row widget and not from the message list, so it tells what is
        // displayed. Without a row it gives an empty string, and the comparison fails instead of
        // dereferencing null.
        const auto shown = [&] {
            auto *row = qobject_cast<MessageRow *>(transcript->rowWidget(reply.id));
            return row ? row->contentView()->content() : QString();
        };

        reply.content += QStringLiteral("\n\nMore text arrives.\n\nAnd more.");
        deliver(reply);
        // textOf() gives the full text on each route. The message in the list has no content of
        // its own only when the reply is grown in place, so code that needs the text has to ask
        // textOf().
        QCOMPARE(transcript->textOf(transcript->messages().last()), reply.content);
        QCOMPARE(transcript->messages().last().content.isEmpty(), delivery == u"in place");
        QCOMPARE(shown(), reply.content);
        QTRY_VERIFY(screen.lastRowAtBottom());
        QCOMPARE(screen.value(), screen.maximum());

        sendWheel(transcript->viewport(), {40, 40}, 120);
        const int parked = screen.value();
        // Lets the scroll settle before rows are counted, so rows that the wheel turn itself
        // brings in are not blamed on the deliveries that follow.
        QTest::qWait(20);
        const int rowsBefore = transcript->rowsCreated();
        for (int i = 0; i < 5; ++i) {
            reply.content += QStringLiteral("\n\nAnother paragraph %1.").arg(i);
            deliver(reply);
        }
        // The rows that exist were updated, not made again.
        QCOMPARE(transcript->rowsCreated(), rowsBefore);
        // Five deliveries came without an event in between, so the text is waited for. The further
        // wait gives late layout a chance to move the view before the parked position is compared.
        QTRY_COMPARE(shown(), reply.content);
        QTest::qWait(50);
        QCOMPARE(screen.value(), parked);
        QPushButton *button = transcript->returnToLatestButton();
        QVERIFY(button->isVisible());
        // 12 inside the viewport's bottom trailing corner.
        QCOMPARE(button->geometry().right(), transcript->viewport()->geometry().right() - 12);
        // Both sides use the inclusive edge of a QRect, so no correction by one is needed: a
        // viewport bottom of 479 puts the button's bottom at 467.
        QCOMPARE(button->geometry().bottom(), transcript->viewport()->geometry().bottom() - 12);

        button->click();
        QVERIFY(transcript->isFollowing());
        QVERIFY(!button->isVisible());
        QTRY_VERIFY(screen.lastRowAtBottom());

        // The reply ends as the message's own text.
        messages.last() = reply;
        // Without a streaming text the message carries its content itself again, also after the
        // route that left it empty. The final list is handed over before generating is switched
        // off.
        transcript->setConversation(transcript->conversationID(), messages);
        transcript->setGenerating(false);
        QCOMPARE(transcript->messages().last().content, reply.content);
        QCOMPARE(shown(), reply.content);
    }

    // A streaming reply that grows by a line is painted once, where the transcript follows it
    // to, not first where it was.
    void aReplyGrowingALineIsPaintedOnce()
    {
        GrowingReply reply;
        MarkdownTextView *view = reply.start();
        QVERIFY(view);
        tessary::test::EventCounter paints;
        view->installEventFilter(&paints);
        int grewLines = 0;
        // Looks for three words that make the view taller. Words that leave the height alone are
        // skipped, and the limit of 200 ends the search if the text never wraps.
        for (int i = 0; i < 200 && grewLines < 3; ++i) {
            const int height = view->height();
            // Reset just before the word, so that the count covers this one step.
            paints.count = 0;
            QVERIFY(reply.grow());
            if (view->height() == height)
                continue;
            ++grewLines;
            // A second paint would mean that the taller reply was drawn at its old place before
            // the transcript moved it up.
            QCOMPARE(paints.count, 1);
            QVERIFY(reply.screen.lastRowAtBottom());
        }
        // Makes sure the check above ran three times and that the loop did not simply run out.
        QCOMPARE(grewLines, 3);
    }

    // A token that ends on the line it began changes no size: the column, the row and the
    // transcript lay nothing out for it, and the view only paints it.
    void aTokenEndingOnItsLineLaysNothingOut()
    {
        GrowingReply reply;
        MarkdownTextView *view = reply.start();
        QVERIFY(view);
        tessary::test::EventCounter layouts(QEvent::LayoutRequest);
        // Watches each ancestor from the view's parent up to the window, so a layout request at
        // any level between them is counted.
        for (QWidget *widget = view->parentWidget(); widget; widget = widget->parentWidget())
            widget->installEventFilter(&layouts);
        tessary::test::EventCounter paints;
        view->installEventFilter(&paints);
        // The paragraph fills the width once it wraps; the token after a wrap may still settle it.
        int steady = 0;
        // No height equals -1, so the first token can never count as settled.
        int heightBefore = -1;
        for (int i = 0; i < 200 && steady < 12; ++i) {
            const int height = view->height();
            layouts.count = 0;
            paints.count = 0;
            QVERIFY(reply.grow(u" a"));
            // A token counts only if neither it nor the one before changed the height, and the
            // text is wrapped, which holds when the view is narrower than its ideal width. If a
            // token takes the height from 60 to 80, it does not count, nor does the next, whose
            // previous height is still 60; the one after sees 80 twice and does.
            const bool settled =
                view->height() == height && height == heightBefore && view->width() < view->idealWidth();
            heightBefore = height;
            if (!settled)
                continue;
            ++steady;
            QCOMPARE(layouts.count, 0);
            QTRY_VERIFY(paints.count > 0);
            QVERIFY(view->plainText().endsWith(u" a"));
        }
        QCOMPARE(steady, 12);
        QVERIFY(reply.screen.lastRowAtBottom());
    }

    // Tokens that keep the reply's size at the shown width may still change it at another:
    // shown at a width it had before, the reply is as tall as its text there.
    void aReplyShownAgainAtAnEarlierWidthFitsItsText()
    {
        GrowingReply reply;
        MarkdownTextView *view = reply.start();
        QVERIFY(view);
        QWidget &window = reply.screen.window;
        const int wide = window.width();
        // Integer arithmetic: a window 700 wide gives 466.
        const int narrow = wide * 2 / 3;
        const auto showAt = [&](int width) {
            window.resize(width, window.height());
            QTest::qWait(60);
        };
        int narrowWidth = 0;
        int narrowHeight = 0;
        int wideHeight = 0;
        // Measures narrow first and wide last, so the loop below always grows the reply at the
        // wide width.
        const auto measureBoth = [&] {
            showAt(narrow);
            narrowWidth = view->width();
            narrowHeight = view->height();
            showAt(wide);
            wideHeight = view->height();
        };
        measureBoth();
        // Until a token needs another line at the narrow width and none at the wide one, which
        // its text fills.
        bool grewOnlyThere = false;
        for (int i = 0; i < 300 && !grewOnlyThere; ++i) {
            QVERIFY(reply.grow(u" a"));
            // A change at the wide width, or a text that does not fill it yet, makes the recorded
            // sizes useless, so both are taken again. Otherwise the view is asked what it would
            // need at the narrow width, and a height other than the recorded one is the case
            // looked for.
            if (view->height() != wideHeight || view->width() >= view->idealWidth())
                measureBoth();
            else
                grewOnlyThere = view->heightForWidth(narrowWidth) != narrowHeight;
        }
        QVERIFY(grewOnlyThere);
        showAt(narrow);
        // Confirms that the view is back at the very width measured before, so the height is
        // tested where a remembered size could be out of date.
        QCOMPARE(view->width(), narrowWidth);
        QCOMPARE(view->height(), view->heightForWidth(view->width()));
        QTRY_VERIFY(reply.screen.lastRowAtBottom());
    }

    // A transcript given its conversation while hidden (as the window is built before it is
    // shown) lays nothing out until it has its size; the scroll bar coming as the conversation
    // grows past the screen does not narrow the column, so nothing is wrapped again.
    void rowsAreLaidOutOnceAtTheShownWidth()
    {
        UnshownTranscript screen;
        TranscriptView *transcript = screen.transcript;
        transcript->setConversation(QUuid::createUuid(), conversation(2));
        // Hidden and without its final size, the transcript has made no row at all, so nothing can
        // have been laid out at a wrong width.
        QCOMPARE(transcript->rowsCreated(), 0);
        screen.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        QTRY_COMPARE(transcript->builtRowCount(), 2);
        QVERIFY(!transcript->verticalScrollBar()->isVisible());
        const QUuid first = transcript->messages().first().id;
        const QRect before = transcript->rowRect(first);

        QList<ChatMessage> more = transcript->messages();
        // Starts at index 2 to carry on after the two messages already there. The resulting 40 do
        // not fit the window, which brings the scroll bar in.
        more.append(conversation(38, 2));
        transcript->setConversation(transcript->conversationID(), more);
        QTRY_VERIFY(transcript->verticalScrollBar()->isVisible());
        // Brings the first row back near the view, as the longer conversation is shown at its end.
        // Its y may differ afterwards, so only x and width are compared.
        transcript->scrollRowToBottom(first);
        QCoreApplication::processEvents();
        QCOMPARE(transcript->rowRect(first).x(), before.x());
        QCOMPARE(transcript->rowRect(first).width(), before.width());
    }

    // Each text shown is laid out once, at the width it is shown at: not at a new widget's
    // default width, its ideal width or a size hint's width before, nor again when painted.
    void aReplyInViewIsLaidOutOnce()
    {
        UnshownTranscript screen;
        TranscriptView *transcript = screen.transcript;
        QList<ChatMessage> messages = conversation(1);
        QString reply;
        // Twelve sentences in one paragraph are too long for a single line, so the width matters
        // and a layout at any other width would be an extra one.
        for (int i = 0; i < 12; ++i)
            reply += QStringLiteral("A sentence of the answer, with *some* words in it, number %1. ").arg(i);
        messages.append(ChatMessage(ChatMessage::Role::assistant, reply));
        transcript->setConversation(QUuid::createUuid(), messages);
        screen.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        auto *row = qobject_cast<MessageRow *>(transcript->rowWidget(messages.last().id));
        QTRY_VERIFY(row && !row->contentView()->segmentViews().isEmpty());
        QCoreApplication::processEvents();
        // Paints at once instead of waiting for a paint event, so a layout caused by painting is
        // included in the count.
        screen.window.repaint();
        const auto *text = qobject_cast<MarkdownTextView *>(row->contentView()->segmentViews().first());
        QVERIFY(text);
        QCOMPARE(text->layoutCount(), 1);
    }

    // A message of the user's own is scrolled into view even while detached, but following stays
    // off. The assistant's answer appended after it therefore leaves the position as it is.
    void sendingWhileDetachedShowsTheMessageButStaysDetached()
    {
        Screen screen;
        QVERIFY(screen.ready());
        TranscriptView *transcript = screen.transcript;
        sendWheel(transcript->viewport(), {40, 40}, 120);
        QVERIFY(!transcript->isFollowing());

        QList<ChatMessage> messages = transcript->messages();
        const ChatMessage sent(ChatMessage::Role::user, QStringLiteral("A new question"));
        messages.append(sent);
        transcript->setConversation(transcript->conversationID(), messages);
        QVERIFY(!transcript->isFollowing());
        // The same measure as in lastRowAtBottom(), taken for the sent message.
        QCOMPARE(transcript->rowRect(sent.id).bottom() + 1 + TranscriptView::padding, transcript->viewport()->height());

        // The reply that starts streaming does not pull the view along.
        const int parked = screen.value();
        messages.append(ChatMessage(ChatMessage::Role::assistant, QStringLiteral("Answer\n\nwith\n\nlines")));
        transcript->setConversation(transcript->conversationID(), messages);
        QTest::qWait(20);
        QCOMPARE(screen.value(), parked);
    }

    // The new id is what makes this a switch. Lists given under the current id keep the transcript
    // detached, as the streaming and sending tests show.
    void switchingConversationsResumesFollowing()
    {
        Screen screen;
        QVERIFY(screen.ready());
        sendWheel(screen.transcript->viewport(), {40, 40}, 120);
        QVERIFY(!screen.transcript->isFollowing());
        screen.transcript->setConversation(QUuid::createUuid(), conversation(300, 1000));
        QVERIFY(screen.transcript->isFollowing());
        QVERIFY(screen.lastRowAtBottom());
        QVERIFY(!screen.transcript->returnToLatestButton()->isVisible());
    }

    void movingToAnotherWindowKeepsOneMonitor()
    {
        // The count is shared by all observers in the process, so the test compares with the value
        // found at the start and not with zero.
        const int before = TranscriptReaderObserver::activeMonitorCount();
        {
            Screen screen;
            QVERIFY(screen.ready());
            QCOMPARE(TranscriptReaderObserver::activeMonitorCount(), before + 1);
            QWidget second;
            auto *layout = new QVBoxLayout(&second);
            second.show();
            layout->addWidget(screen.transcript);
            // Moving a widget to another parent hides it, so it is shown explicitly before the
            // count is read. The monitor has to move along, neither doubled nor lost.
            screen.transcript->show();
            QCOMPARE(TranscriptReaderObserver::activeMonitorCount(), before + 1);
            // Hiding the window hides the transcript in it, and a hidden transcript keeps no
            // monitor.
            second.hide();
            QCOMPARE(TranscriptReaderObserver::activeMonitorCount(), before);
            // Also hands ownership back to the first window. The second was declared later and is
            // destroyed first, and would take the transcript with it.
            screen.window.layout()->addWidget(screen.transcript);
            screen.transcript->show();
            QCOMPARE(TranscriptReaderObserver::activeMonitorCount(), before + 1);
            QVERIFY(screen.transcript->readerObserver()->isMonitoring());
        }
        QCOMPARE(TranscriptReaderObserver::activeMonitorCount(), before);
    }

    void correctedEstimatesDoNotMoveTheVisibleRows()
    {
        Screen screen(400);
        QVERIFY(screen.ready());
        TranscriptView *transcript = screen.transcript;
        transcript->verticalScrollBar()->setValue(screen.maximum() / 2);
        sendWheel(transcript->viewport(), {40, 40}, 120);
        // Scroll back a long way: rows above come into the band and get measured.
        const QUuid watched = transcript->messages()[transcript->messages().size() / 2].id;
        // Puts message 200 of the 400 at the bottom of the view, as a fixed point to compare
        // before and after.
        transcript->scrollRowToBottom(watched);
        const QRect before = transcript->rowRect(watched);
        // Ten turns of 30 up and ten down cancel out, 300 each way. Rows measured for the first
        // time on the way may differ from their estimates, and the scroll position has to absorb
        // that difference, or the watched row would not return to the same rectangle.
        for (int i = 0; i < 10; ++i)
            sendWheel(transcript->viewport(), {40, 40}, 30);
        for (int i = 0; i < 10; ++i)
            sendWheel(transcript->viewport(), {40, 40}, -30);
        QCOMPARE(transcript->rowRect(watched), before);
    }

    // A long finished reply opens at its end with only the text near the view laid out; reading
    // back lays out the rest as it comes near, and what is shown never jumps while it does.
    void aLongReplyIsLaidOutAsItComesIntoView()
    {
        Screen screen(1);
        QVERIFY(screen.ready());
        TranscriptView *transcript = screen.transcript;
        QString reply;
        for (int i = 0; i < 150; ++i) {
            reply += QStringLiteral("Paragraph %1 of a long answer, with enough words in it to wrap over a few "
                                    "lines of the transcript at this width, and **some** `code`.\n\n")
                         .arg(i);
            // Holds for 0, 20, 40 and so on up to 140, which puts eight tables between the
            // paragraphs and splits the reply into segments. The first table follows paragraph 0
            // directly, so it is segment 1, which the end of the test relies on.
            if (i % 20 == 0)
                reply += QStringLiteral("| Name | Qty |\n|---|--:|\n| apple | 3 |\n| pear | 12 |\n\n");
        }
        QList<ChatMessage> messages = conversation(1);
        messages.append(ChatMessage(ChatMessage::Role::assistant, reply));
        transcript->setConversation(QUuid::createUuid(), messages);
        // Several passes, because handling one round of events can post the next: a measured
        // segment may change the layout and bring others near the view.
        auto settle = [] {
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents();
        };
        settle();
        QVERIFY(screen.lastRowAtBottom());

        auto *row = qobject_cast<MessageRow *>(transcript->rowWidget(messages.last().id));
        QVERIFY(row);
        MessageContentView *content = row->contentView();
        QVERIFY(content->segmentCount() > 4);
        auto *column = content->findChild<SegmentColumn *>();
        QVERIFY(column);
        QWidget *viewport = transcript->viewport();
        auto topOnScreen = [viewport](QWidget *view) { return view->mapTo(viewport, QPoint()).y(); };
        // True if any part is inside the viewport. With a height of 480, a view at -30 that is 40
        // high still shows 10 pixels, while one whose top is at 480 shows none.
        auto isShown = [&](QWidget *view) {
            const int top = topOnScreen(view);
            return top < viewport->height() && top + view->height() > 0;
        };
        // Every segment that shows has its view, measured and as tall as its text; far ones
        // have none.
        auto checkShownViews = [&] {
            // The viewport's rectangle in the column's coordinates, the same ones that the
            // geometry of the segment views uses.
            const QRect shown = QRect(column->mapFrom(viewport, QPoint()), viewport->size());
            int made = 0;
            for (int i = 0; i < column->count(); ++i) {
                QWidget *view = column->widgetAt(i);
                made += view ? 1 : 0;
                if (view && isShown(view)) {
                    QVERIFY2(column->isMeasured(i), qPrintable(QString::number(i)));
                    QCOMPARE(view->height(), view->heightForWidth(view->width()));
                } else if (view) {
                    QVERIFY(!view->isVisible() || !view->geometry().intersects(shown));
                }
            }
            QVERIFY2(made < column->count(), "far segments have no views");
        };
        // Segments run from top to bottom, so the first match is the topmost view on screen, the
        // one a reader would see jump if something above it changed height.
        auto firstShown = [&]() -> QWidget * {
            for (int i = 0; i < column->count(); ++i)
                if (QWidget *view = column->widgetAt(i); view && view->isVisible() && isShown(view))
                    return view;
            return nullptr;
        };
        checkShownViews();
        // Opened at the end, the last segment is measured, while the first has neither a measured
        // height nor a view.
        QVERIFY(column->isMeasured(column->count() - 1));
        QVERIFY(!column->isMeasured(0));
        QVERIFY(!column->widgetAt(0));

        // Following is off for the way back, so that newly measured segments do not pull the view
        // to the end again.
        transcript->setFollowing(false);
        // One notch a step until the top is reached; 400 only bounds the loop, and the check after
        // it fails if the top was not reached.
        for (int step = 0; step < 400 && transcript->verticalScrollBar()->value() > 0; ++step) {
            sendWheel(viewport, {40, 40}, 120);
            // A QPointer becomes null if its widget is deleted, so the check after settling also
            // catches a visible segment whose view was dropped and made anew.
            QPointer<QWidget> shown = firstShown();
            QVERIFY(shown);
            // Taken after the wheel has moved the view and before the events run, so a difference
            // comes from layout and not from the scrolling itself.
            const int before = topOnScreen(shown);
            settle();
            QVERIFY(shown);
            QVERIFY2(topOnScreen(shown) == before,
                     qPrintable(
                         QStringLiteral("step %1: moved from %2 to %3").arg(step).arg(before).arg(topOnScreen(shown))));
            checkShownViews();
        }
        QCOMPARE(transcript->verticalScrollBar()->value(), 0);
        QVERIFY(column->isMeasured(0));
        auto *table = qobject_cast<MarkdownTableView *>(column->widgetAt(1));
        QVERIFY(table);
        QVERIFY(table->isShowingGrid());
        QVERIFY(table->findChild<QWidget *>(QStringLiteral("markdown-table-grid"))->isVisible());
        // Goes down from the top while neighbouring segments both have views. Each has to start
        // where the one above ends plus the spacing: a view at 0 that is 60 high, with a spacing
        // of 12, puts the next at 72. A gap or an overlap would mean that a measured height was
        // not passed on.
        for (int i = 1; i < column->count() && column->widgetAt(i) && column->widgetAt(i - 1); ++i)
            QCOMPARE(column->widgetAt(i)->y(),
                     column->widgetAt(i - 1)->y() + column->widgetAt(i - 1)->height() + column->spacing());
    }
};

// Provides main() with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TranscriptViewTest)
#include "tst_TranscriptView.moc"
