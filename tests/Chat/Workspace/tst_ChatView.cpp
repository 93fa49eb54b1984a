/*
 * Drives a ChatView on a ChatViewModel and checks what reaches the screen: which panes show, what
 * is announced, how rows are measured and how a streamed reply arrives in its row. Tests that show
 * a view build a Harness of their own, whose make() gives the view model; a filled store or
 * another service is put in its configuration before that call, while scripted replies follow
 * later. Input goes in through the view model, the widgets or the stream, then the tests wait for
 * the session to be idle or for the layout to catch up. The helpers at the top make stream chunks,
 * conversations and random markdown.
 */
#include "ChatSessionTestSupport.h"

#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "ChatView.h"
#include "CompatibleServerBackend.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "InferenceError.h"
#include "LocalAdmissionRefusal.h"
#include "LoopbackServer.h"
#include "MarkdownTextView.h"
#include "MessageContentView.h"
#include "MessageRow.h"
#include "ReadableMessageText.h"
#include "TextScale.h"
#include "ToolMessageRow.h"
#include "TranscriptView.h"

#include "MarkdownTableView.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <random>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Wraps text in one server-sent event with a chat completion delta. The blank line at the end
// closes the event; without it the next chunk would run into this one.
QByteArray contentChunk(const QString &text)
{
    QByteArray escaped = text.toUtf8();
    // Backslashes go first, or those added for quotes and line feeds would be doubled and a quote
    // would end the JSON string early. Other control characters are not escaped, so text must not
    // contain them.
    escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + escaped + "\"}}]}\n\n";
}

// Puts one conversation in the store before the view model exists. The callers run this ahead of
// h.make(), and h.store and the configuration share the same store object.
void seed(Harness &h, const ChatConversation &conversation)
{
    h.store = std::make_shared<InMemoryChatConversationStore>(QList<ChatConversation>{conversation});
    h.configuration.conversationStore = h.store;
}

// Null both when the message has no row widget and when its row is of another class, as for a tool
// message. Callers therefore wait for the row or test the pointer.
MessageRow *rowOf(ChatView &view, const ChatMessage &message)
{
    return qobject_cast<MessageRow *>(view.transcript()->rowWidget(message.id));
}

// A reply of about `size` characters mixing every kind of block, some of them long, drawn from
// `random`: what models send, in an order no one would write by hand.
QString mixedMarkdown(std::mt19937 &random, qsizetype size)
{
    // Gives 0 to count - 1, so count must be above zero. The remainder depends on the generator
    // alone: mt19937 gives the same numbers for a seed in every standard library, which
    // std::uniform_int_distribution does not promise.
    const auto pick = [&](int count) { return int(random() % unsigned(count)); };
    const QStringList words{u"the"_s,
                            u"**bold**"_s,
                            u"*slanted*"_s,
                            u"`span`"_s,
                            u"caf\u00e9"_s,
                            u"\U0001F600"_s,
                            u"[link](https://example.com/a)"_s,
                            u"https://x.org/p"_s,
                            u"~~old~~"_s,
                            u"word"_s,
                            u"\u6f22\u5b57"_s};
    const auto sentence = [&] {
        QStringList parts;
        // 3 to 16 words. The length is drawn once, in the initializer, and counted down.
        for (int i = 3 + pick(14); i > 0; --i)
            parts.append(words[pick(int(words.size()))]);
        return parts.join(u' ') + u'.';
    };
    QString text;
    // Blocks are added whole, so the text ends at or beyond size and is not cut to it.
    while (text.size() < size) {
        // Drawn once per round, so a block keeps one kind of line end while a reply can mix both.
        const QString end = pick(8) == 0 ? u"\r\n"_s : u"\n"_s;
        switch (pick(9)) {
        case 0:
            text += QString(u'#').repeated(1 + pick(6)) + u' ' + sentence() + end;
            break;
        case 1:
            // The inner draw chooses the range: one time in five up to 120 lines, otherwise up to
            // 6. Most paragraphs stay short, yet long ones turn up often enough to matter.
            for (int i = 1 + pick(pick(5) == 0 ? 120 : 6); i > 0; --i)
                text += sentence() + end;
            break;
        case 2:
            for (int i = 1 + pick(pick(5) == 0 ? 150 : 6); i > 0; --i)
                text += u"- "_s + sentence() + end;
            break;
        case 3:
            for (int i = 1; i < 2 + pick(pick(5) == 0 ? 150 : 6); ++i)
                text += QString::number(i) + u". "_s + sentence() + end;
            break;
        case 4:
            text += u"```"_s + (pick(2) ? u"cpp"_s : QString()) + end;
            for (int i = 1 + pick(pick(5) == 0 ? 200 : 8); i > 0; --i)
                text += u"    int value = compute("_s + QString::number(pick(1000)) + u");"_s + end;
            // Some fences stay open to the end of the reply.
            if (pick(6) != 0)
                text += u"```"_s + end;
            break;
        case 5:
            text += u"| Name | Qty | Note |"_s + end + u"|:--|--:|:-:|"_s + end;
            for (int i = 1 + pick(pick(5) == 0 ? 100 : 5); i > 0; --i)
                text += u"| "_s + words[pick(int(words.size()))] + u" | "_s + QString::number(pick(99)) + u" | "_s
                        + sentence() + u" |"_s + end;
            break;
        case 6:
            // 200 to 999 letters without a space, which leaves line breaking no word boundary to
            // use.
            text += QString(u'x').repeated(200 + pick(800)) + end;
            break;
        default:
            text += sentence() + u' ' + sentence() + end;
            break;
        }
        // One time in three no blank line follows, so the next block starts right below this one
        // and markdown may read the two as one, for instance a sentence under a list item.
        if (pick(3) != 0)
            text += end;
    }
    return text;
}

} // namespace

// The tests declare the Harness before the view, so the view, built on a reference to the view
// model, is destroyed first. Keep that order in new tests.
class tst_ChatView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyStateOrTranscript_data()
    {
        QTest::addColumn<int>("conversations");
        QTest::addColumn<bool>("withMessages");
        QTest::addColumn<bool>("transcript");
        QTest::addColumn<QString>("title");
        // With no conversation the title falls back to a fixed text. One without messages keeps
        // its own title but still gets the empty state, so title and pane are decided separately.
        QTest::newRow("no conversation") << 0 << false << false << u"New Conversation"_s;
        QTest::newRow("conversation without messages") << 1 << false << false << u"Trip notes"_s;
        QTest::newRow("conversation with messages") << 1 << true << true << u"Trip notes"_s;
    }
    void emptyStateOrTranscript()
    {
        QFETCH(int, conversations);
        QFETCH(bool, withMessages);
        QFETCH(bool, transcript);
        QFETCH(QString, title);
        Harness h;
        if (conversations) {
            ChatConversation conversation(u"Trip notes"_s, {}, Timestamp::now(), Timestamp::now());
            if (withMessages)
                conversation.messages = {ChatMessage(Role::user, u"hi"_s), ChatMessage(Role::assistant, u"hello"_s)};
            seed(h, conversation);
        }
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        QCOMPARE(view.isShowingTranscript(), transcript);
        QCOMPARE(view.navigationTitle(), title);
        QCOMPARE(view.objectName(), u"workspace-detail-chat"_s);
        QCOMPARE(view.controlsArea()->objectName(), u"chat-composer-scroll"_s);

        // A view that opened on a transcript shows the whole empty state for a new conversation.
        view.resize(900, 700);
        view.show();
        vm.createConversation();
        QVERIFY(!view.isShowingTranscript());
        const auto *heading = view.emptyState()->findChild<QLabel *>(u"chat-empty-heading"_s);
        QVERIFY(heading && heading->isVisible());
        // isVisible() says nothing about room: a pane squeezed below its size hint would pass the
        // check above while its contents were cut off.
        QVERIFY(view.emptyState()->height() >= view.emptyState()->sizeHint().height());
    }

    void offlineNoticeNeedsADownStackAndASetUpAction_data()
    {
        QTest::addColumn<bool>("stackIsAvailable");
        QTest::addColumn<bool>("hasAction");
        QTest::addColumn<bool>("shown");
        QTest::newRow("down, action") << false << true << true;
        QTest::newRow("down, no action") << false << false << false;
        QTest::newRow("up, action") << true << true << false;
        QTest::newRow("up, no action") << true << false << false;
    }
    void offlineNoticeNeedsADownStackAndASetUpAction()
    {
        QFETCH(bool, stackIsAvailable);
        QFETCH(bool, hasAction);
        QFETCH(bool, shown);
        Harness h;
        ChatViewModel &vm = h.make();
        int setUps = 0;
        // Left empty, the function tests false, which is how the view is told that there is no
        // set-up action.
        std::function<void()> action;
        if (hasAction)
            action = [&setUps] { ++setUps; };
        ChatView view(vm, stackIsAvailable, action);
        view.resize(900, 700);
        view.show();
        QCOMPARE(view.offlineNotice()->isVisible(), shown);
        if (shown) {
            view.offlineNotice()->findChild<QPushButton *>(u"chat-set-up-local-runtime"_s)->click();
            QCOMPARE(setUps, 1);
            // Checked without a turn of the event loop, so the notice must go within this call.
            view.setStackIsAvailable(true);
            QVERIFY(!view.offlineNotice()->isVisible());
        }
    }

    void chipsFormARowOrAColumnAndFillTheDraft()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        view.resize(1000, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.chipsInRow());
        // 260 pixels are too narrow for the chips side by side. Widening again afterwards shows
        // that the column is not kept once chosen. The checks wait because the layout may follow a
        // resize later.
        view.resize(260, 700);
        QTRY_VERIFY(!view.chipsInRow());
        view.resize(1000, 700);
        QTRY_VERIFY(view.chipsInRow());

        const QList<QPushButton *> chips = view.suggestionChips()->findChildren<QPushButton *>();
        QCOMPARE(chips.size(), 3);
        QCOMPARE(chips[1]->text(), u"Compare sources"_s);
        chips[1]->click();
        QCOMPARE(vm.draft(), u"Compare sources"_s);
        QVERIFY(view.composer()->textField()->hasFocus()
                || QApplication::focusWidget() == view.composer()->textField());
        // A chip only fills the draft. Sending stays with the user, so the backend must not have
        // been called.
        QVERIFY(!vm.isGenerating());
        QCOMPARE(h.backend->calls.size(), 0);
    }

    void bannerOffersWhatTheSessionAllows_data()
    {
        // An exception_ptr lets errors of different classes share one column and keeps their real
        // type, which is what separates a refusal that can be overridden from an ordinary failure.
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<bool>("loadAnyway");
        QTest::newRow("memory refusal that allows loading anyway") << std::make_exception_ptr(
            LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), u"Not enough memory"_s, true))
                                                                   << true;
        QTest::newRow("ordinary failure") << std::make_exception_ptr(InferenceError::server(u"gone"_s)) << false;
    }
    void bannerOffersWhatTheSessionAllows()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(bool, loadAnyway);
        Harness h;
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        QSignalSpy announced(&view, &ChatView::announced);
        view.resize(900, 700);
        view.show();
        QVERIFY(!view.errorBanner()->isVisible());

        // One scripted reply: no events, then the error. The reply set further down is the
        // reverse, one token and a null error, so that stream ends normally.
        h.backend->replies = {{{}, error}};
        h.sendAndWaitForStream(u"hello"_s);
        QVERIFY(h.waitUntilIdle());
        QVERIFY(vm.errorMessage());
        QVERIFY(view.errorBanner()->isVisible());
        QCOMPARE(view.errorLabel()->text(), *vm.errorMessage());
        QCOMPARE(view.loadAnywayButton()->isVisible(), loadAnyway);
        QVERIFY(view.retryButton()->isVisible());
        // The order on screen is fixed too: loading anyway stands to the left of Retry.
        if (loadAnyway)
            QVERIFY(view.loadAnywayButton()->x() < view.retryButton()->x());
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced[0][0].toString(), ChatView::announcementText(*vm.errorMessage()));
        QCOMPARE(AccessibilityAnnouncement::lastText(view), ChatView::announcementText(*vm.errorMessage()));

        // Retry sends the last prompt again; this time it streams a reply and the banner goes.
        h.backend->replies = {{{InferenceEvent::token(u"fine"_s)}, nullptr}};
        // The count is taken before the click. Waiting for idle alone could succeed before the new
        // request has begun, so the test first waits for one more call than this.
        const qsizetype calls = h.backend->calls.size();
        (loadAnyway ? view.loadAnywayButton() : view.retryButton())->click();
        QVERIFY(spinUntil([&] { return h.backend->calls.size() > calls; }));
        QVERIFY(h.waitUntilIdle());
        QVERIFY(!view.errorBanner()->isVisible());
        QCOMPARE(h.active().messages.last().content, u"fine"_s);
        // Clearing the error says nothing; the reply that streamed to its end is read.
        QCOMPARE(announced.size(), 2);
        QCOMPARE(announced[1][0].toString(), ChatView::finishedReplyAnnouncement(h.active().messages.last()));
        QVERIFY(announced[1][0].toString().endsWith(u":\nfine"_s));
    }

    // The controls area is as tall as its contents: the banner, its text and its buttons are
    // all in view, at the normal and at twice the text size.
    void theBannerIsFullyVisible_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("200 %") << 2.0;
    }
    void theBannerIsFullyVisible()
    {
        QFETCH(double, scale);
        Harness h;
        ChatViewModel &vm = h.make();
        // Stored before the modifier and the view exist, so the size does not change while the
        // view is open. rowsFollowTheTextSize covers a change on a shown view.
        h.defaults->setDouble(textscale::defaultsKey(), scale);
        QWidget window;
        new AppTextSizeModifier(window, *h.defaults);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new ChatView(vm, true, {});
        // The layout hands the view to the window, which deletes it. The window is declared after
        // the harness and so goes first, taking the view along.
        layout->addWidget(view);
        window.resize(900, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        h.backend->replies = {{{},
                               std::make_exception_ptr(LocalAdmissionRefusal(
                                   LocalAdmissionRefusal::Reason::memory(),
                                   u"Not enough memory for this model. Close other apps or choose a smaller model, "
                                   u"or load it anyway and risk the system swapping."_s,
                                   true))}};
        h.sendAndWaitForStream(u"hello"_s);
        QVERIFY(h.waitUntilIdle());
        QVERIFY(view->loadAnywayButton()->isVisible());
        QScrollArea *area = view->controlsArea();
        // Maps the widget into the viewport's coordinates and asks that all of it lie inside.
        // isVisible() would not do, as it stays true for a widget that is scrolled out of view.
        const auto inView = [area](QWidget *widget) {
            const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
            return area->viewport()->rect().contains(shown);
        };
        // Text for a failure message. A bar maximum above 0 in it means that the contents are
        // taller than the viewport.
        const auto geometry = [area, view] {
            return u"banner %1,%2 %3x%4; area %5, viewport %6, contents %7, bar max %8"_s
                .arg(view->errorBanner()->mapTo(area->viewport(), QPoint(0, 0)).x())
                .arg(view->errorBanner()->mapTo(area->viewport(), QPoint(0, 0)).y())
                .arg(view->errorBanner()->width())
                .arg(view->errorBanner()->height())
                .arg(area->height())
                .arg(area->viewport()->height())
                .arg(area->widget()->height())
                .arg(area->verticalScrollBar()->maximum());
        };
        // Only this check waits, since the layout may need some turns of the event loop. Once the
        // whole banner is in view, its parts are checked at once.
        QTRY_VERIFY2(inView(view->errorBanner()), qPrintable(geometry()));
        for (QWidget *part : {static_cast<QWidget *>(view->errorLabel()), static_cast<QWidget *>(view->retryButton()),
                              static_cast<QWidget *>(view->loadAnywayButton())})
            QVERIFY2(inView(part), qPrintable(part->objectName()));
        // A maximum of 0 means there is nothing to scroll. The equal heights below add that the
        // area leaves no spare room either.
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
        QVERIFY(!area->verticalScrollBar()->isVisible());
        QCOMPARE(area->height(), area->widget()->height());
    }

    // The error comes on screen as a notification in a status bar, which screen readers speak
    // wherever the focus is (see tst_AnnouncementOnTheBus); the error text itself is a Tab stop.
    void anErrorIsAnnouncedThroughANotification()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        view.resize(900, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Two errors follow each other without a return to the event loop. The notice must then
        // hold the text of the later one, not the first.
        vm.setErrorMessage(u"The server is gone"_s);
        vm.setErrorMessage(u"The server is gone again"_s);
        const QString second = ChatView::announcementText(u"The server is gone again"_s);
        auto *notice = view.findChild<QWidget *>(AccessibilityAnnouncement::objectName());
        QVERIFY(notice && notice->isVisible());
        QAccessibleInterface *live = QAccessible::queryAccessibleInterface(notice);
        QCOMPARE(live->role(), QAccessible::Notification);
        QCOMPARE(live->parent()->role(), QAccessible::StatusBar);
        QCOMPARE(live->text(QAccessible::Name), second);
        QVERIFY(!live->state().invisible && !live->state().focusable);
        QVERIFY(view.errorLabel()->focusPolicy() & Qt::TabFocus);
        QCOMPARE(view.errorLabel()->accessibleName(), u"The server is gone again"_s);
    }

    void anErrorWithoutARetryableTurnShowsOnlyItsText()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        QSignalSpy announced(&view, &ChatView::announced);
        view.resize(900, 700);
        view.show();
        // The message is set directly and no prompt was sent, so there is no turn to repeat: the
        // banner comes without buttons and the empty state stays.
        vm.setErrorMessage(u"First problem"_s);
        QVERIFY(view.errorBanner()->isVisible());
        QVERIFY(!view.retryButton()->isVisible());
        QVERIFY(!view.loadAnywayButton()->isVisible());
        QVERIFY(!view.isShowingTranscript());
        vm.setErrorMessage(u"Second problem"_s);
        // Clearing hides the banner and is not announced. The first text then comes back and is
        // spoken again though it was heard before, so four calls give three announcements.
        vm.setErrorMessage(std::nullopt);
        QVERIFY(!view.errorBanner()->isVisible());
        vm.setErrorMessage(u"First problem"_s);
        QStringList texts;
        for (const QList<QVariant> &arguments : std::as_const(announced))
            texts.append(arguments[0].toString());
        QCOMPARE(texts, (QStringList{u"Generation error. First problem"_s, u"Generation error. Second problem"_s,
                                     u"Generation error. First problem"_s}));
    }

    void rowsByRole()
    {
        Harness h;
        ChatMessage system(Role::system, u"Be brief."_s);
        ChatMessage user(Role::user, u"What time is it?"_s);
        ChatMessage tool(Role::tool, u"{\"time\":\"12:00\"}"_s);
        ChatMessage reply(Role::assistant, u"Noon."_s);
        seed(h, ChatConversation(u"Time"_s, {system, user, tool, reply}, Timestamp::now(), Timestamp::now()));
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        // The tall window has room for all four short rows, so their widgets are looked up without
        // scrolling. Only the last is waited for.
        view.resize(900, 1400);
        view.show();
        QTRY_VERIFY(view.transcript()->rowWidget(reply.id));
        QVERIFY(qobject_cast<MessageRow *>(view.transcript()->rowWidget(system.id)));
        QVERIFY(qobject_cast<MessageRow *>(view.transcript()->rowWidget(user.id)));
        QVERIFY(qobject_cast<ToolMessageRow *>(view.transcript()->rowWidget(tool.id)));
        // A tool row must not pass as a MessageRow, since rowOf relies on the cast to tell them
        // apart.
        QVERIFY(!qobject_cast<MessageRow *>(view.transcript()->rowWidget(tool.id)));
        QVERIFY(!rowOf(view, reply)->isStreaming());
    }

    // A change of text size re-measures the built rows: none is cut off at the larger size.
    void rowsFollowTheTextSize()
    {
        Harness h;
        ChatMessage question(Role::user, u"Where should we go on Wednesday?"_s);
        ChatMessage reply(
            Role::assistant,
            u"The weather looks good for Sintra on Wednesday: sunny and about 22 degrees, with a light wind. "
            u"Take a jacket for the evening."_s);
        seed(h, ChatConversation(u"Trip"_s, {question, reply}, Timestamp::now(), Timestamp::now()));
        ChatViewModel &vm = h.make();
        QWidget window;
        new AppTextSizeModifier(window, *h.defaults);
        auto *layout = new QVBoxLayout(&window);
        auto *view = new ChatView(vm, true, {});
        layout->addWidget(view);
        window.resize(800, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(rowOf(*view, reply));
        const int before = view->transcript()->rowRect(reply.id).height();

        h.defaults->setDouble(textscale::defaultsKey(), 2.0);
        // Wait until the new scale has reached the row, and only then keep a pointer to it. The
        // heights compared below belong to that scale.
        QTRY_COMPARE(rowOf(*view, reply)->textScale(), 2.0);
        MessageRow *row = rowOf(*view, reply);
        QTRY_VERIFY(view->transcript()->rowRect(reply.id).height() > before);
        // Growing is not enough: the transcript's rectangle must be exactly the height the row
        // asks for at its present width, and the widget must fill that rectangle. Less would cut
        // the text, more would leave a gap.
        QTRY_COMPARE(view->transcript()->rowRect(reply.id).height(), row->heightForWidth(row->width()));
        QCOMPARE(row->height(), view->transcript()->rowRect(reply.id).height());

        // The same when the row starts streaming in the same turn (its cursor takes room).
        h.defaults->setDouble(textscale::defaultsKey(), 1.0);
        view->transcript()->setGenerating(true);
        QTRY_COMPARE(view->transcript()->rowRect(reply.id).height(), row->heightForWidth(row->width()));
        QCOMPARE(row->height(), view->transcript()->rowRect(reply.id).height());
        // The larger size once more, now on a row that is already streaming, with a scroll to the
        // end before the event loop has run.
        h.defaults->setDouble(textscale::defaultsKey(), 2.0);
        view->transcript()->setGenerating(true);
        view->transcript()->scrollToNewest();
        QTRY_COMPARE(view->transcript()->rowRect(reply.id).height(), row->heightForWidth(row->width()));
        QCOMPARE(row->height(), view->transcript()->rowRect(reply.id).height());
        // The layout inside the row gives the text all the height it needs.
        for (MarkdownTextView *text : row->findChildren<MarkdownTextView *>())
            QVERIFY2(text->height() >= text->heightForWidth(text->width()),
                     qPrintable(u"%1 < %2 at width %3"_s.arg(text->height())
                                    .arg(text->heightForWidth(text->width()))
                                    .arg(text->width())));
    }

    // Replies of mixed markdown stream in pieces of every size while the window changes width and
    // the reader scrolls: nothing reads freed memory (the sanitizers watch), and each reply ends
    // up shown exactly as the same text shown at once.
    void mixedRepliesStreamAtSeveralWidths()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        view.resize(900, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        std::mt19937 random(20261217); // fixed: a failure must be reproducible
        const int widths[] = {360, 560, 820, 1180};
        int resizes = 0;
        for (int turn = 0; turn < 8; ++turn) {
            StreamCall &call = h.sendAndWaitForStream(u"Question %1"_s.arg(turn));
            // Turns 3 and 7 get replies of at least 12000 characters, the others aim at 1000 to
            // 4999, so both long and short replies meet every disturbance below.
            const QString reply = mixedMarkdown(random, turn % 4 == 3 ? 12000 : 1000 + qsizetype(random() % 4000));
            for (qsizetype at = 0; at < reply.size();) {
                qsizetype length = 1 + qsizetype(random() % 48);
                // A piece must not end between the two halves of a surrogate pair, such as the
                // emoji in the word list. One more unit keeps the pair together, so a piece has at
                // most 49 units. The bound is tested first because at + length may be the end of
                // the reply.
                if (at + length < reply.size() && reply[at + length].isLowSurrogate())
                    ++length;
                call.push(InferenceEvent::token(reply.mid(at, length)));
                at += length;
                QCoreApplication::processEvents();
                // One piece in eight goes on to the steps below. Of those, one in twelve changes
                // the width and one in sixteen the scroll position, so a resize comes about once
                // in 96 pieces and a jump once in 128.
                if (random() % 8 != 0)
                    continue;
                if (MessageRow *row = rowOf(view, h.active().messages.last()))
                    row->contentView()->flush();
                if (random() % 12 == 0)
                    view.resize(widths[resizes++ % std::size(widths)], 700);
                if (random() % 16 == 0) {
                    QScrollBar *bar = view.transcript()->verticalScrollBar();
                    // The + 1 makes the bottom reachable and keeps the divisor above zero when
                    // there is nothing to scroll.
                    bar->setValue(int(random() % unsigned(bar->maximum() + 1)));
                }
                // Paints at once instead of queueing an update, so the half-streamed state itself
                // gets drawn.
                view.repaint();
            }
            call.finish();
            QVERIFY(h.waitUntilIdle());
            // The random jumps may have left the view far from the end, where the last message
            // need not have a row. Going back to the newest makes sure that the row can be
            // compared.
            view.transcript()->scrollToNewest();
            settle();

            const ChatMessage shown = h.active().messages.last();
            QCOMPARE(shown.content, reply);
            MessageRow *row = rowOf(view, shown);
            QVERIFY(row);
            QCOMPARE(row->contentView()->content(), reply);
            // The yardstick: the same text set in one go on a view that has seen no streaming,
            // resizing or scrolling.
            MessageContentView fresh;
            fresh.setContent(reply, false);
            MessageContentView *content = row->contentView();
            QCOMPARE(content->segmentCount(), fresh.segmentCount());
            // Every segment is compared, its view only if it is a text or a table. A missing view
            // or one of another class matches neither cast and is passed over.
            for (int i = 0; i < content->segmentCount(); ++i) {
                QVERIFY2(content->segment(i) == fresh.segment(i), qPrintable(u"segment %1"_s.arg(i)));
                // A view that exists shows what its segment holds.
                if (const auto *text = qobject_cast<MarkdownTextView *>(content->segmentView(i)))
                    QVERIFY2(MarkdownRenderer::Segment(text->text()) == fresh.segment(i),
                             qPrintable(u"view %1"_s.arg(i)));
                else if (const auto *table = qobject_cast<MarkdownTableView *>(content->segmentView(i)))
                    QVERIFY2(MarkdownRenderer::Segment(table->table()) == fresh.segment(i),
                             qPrintable(u"view %1"_s.arg(i)));
            }
        }
    }

    // While a reply streams the transcript shows it from the text the view model grows, so a
    // token taken after the view has shown the reply copies nothing (the text keeps its place
    // while there is room), and the reply ends up shown as the message's own text.
    void aStreamingReplyIsHeldOnce()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        view.resize(900, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        StreamCall &call = h.sendAndWaitForStream(u"Question"_s);
        call.push(InferenceEvent::token(QString(300, u'a')));
        QString sent(300, u'a');
        int inPlace = 0;
        // The first callback spells out its return type because a lambda would otherwise return a
        // copy. A copy held during an append would share the buffer and force the string to move,
        // spoiling the count.
        streamTokensCountingInPlace(
            call, sent, [&h]() -> const QString & { return h.active().messages.last().content; },
            [&] {
                // Waits until the row shows all that was sent, so the next token arrives after the
                // view has taken the text. A failure in here leaves only the lambda, which is why
                // the test asks currentTestFailed() afterwards.
                MessageRow *row = nullptr;
                QTRY_VERIFY((row = rowOf(view, h.active().messages.last())) && row->contentView()->content() == sent);
            },
            inPlace);
        if (QTest::currentTestFailed())
            return;
        // Not every token can stay in place, since the string has to move when its room runs out.
        // The limit asks for a good number, not for all.
        QVERIFY(inPlace > 20);
        call.finish();
        QVERIFY(h.waitUntilIdle());
        MessageRow *row = rowOf(view, h.active().messages.last());
        QVERIFY(row && !row->isStreaming());
        QCOMPARE(row->contentView()->content(), sent);
        QCOMPARE(view.transcript()->messages().last().content, sent);
    }

    // What is spoken when a reply ends is read from its first characters only: a reply of
    // megabytes is neither parsed for it nor held again as an announcement.
    void aLongFinishedReplyIsAnnouncedFromItsBeginning()
    {
        ChatMessage reply(ChatMessage::Role::assistant, QString());
        // The text grows to three times the limit, so it has to be cut, and the numbered words
        // make each place in it distinct. The bold marks show whether the markdown is turned into
        // plain text.
        for (int i = 0; reply.content.size() < 3 * ChatView::announcedReplyCharacters; ++i)
            reply.content += u"Word %1 is **bold**. "_s.arg(i);
        const QString announced = ChatView::finishedReplyAnnouncement(reply);
        // The 200 leaves room for the words ahead of the body and for the ellipsis.
        QVERIFY(announced.size() <= ChatView::announcedReplyCharacters + 200);
        // The body as the transcript reads it, cut after a whole word, then an ellipsis.
        const QString body = ReadableMessageText::body(reply.content);
        // The first colon with a line feed ends the introduction. Skipping those two characters
        // and dropping the ellipsis leaves the spoken part of the body.
        const qsizetype colon = announced.indexOf(u":\n"_s);
        QVERIFY(colon > 0 && announced.endsWith(u"\u2026"_s));
        const QString spokenBody = announced.sliced(colon + 2).chopped(1);
        // Guards against a cut that is far too early: a body of a few words would also be a proper
        // beginning of the text and end before a space.
        QVERIFY(spokenBody.size() > ChatView::announcedReplyCharacters / 2);
        QVERIFY(body.startsWith(spokenBody));
        QCOMPARE(body[spokenBody.size()], u' ');

        // A cut that would fall inside a character pair keeps the pair out.
        ChatMessage emoji(ChatMessage::Role::assistant,
                          QString(ChatView::announcedReplyCharacters - 1, u'x') + u"\U0001F600tail"_s);
        const QString spoken = ChatView::finishedReplyAnnouncement(emoji);
        QVERIFY(spoken.endsWith(u"x\u2026"_s));
        // front() is the first half of the pair, so this also catches half a character left
        // behind.
        QVERIFY(!spoken.contains(u"\U0001F600"_s.front()));

        // A reply within the limit reads whole, as the transcript reads it.
        reply.content = u"Just **this**."_s;
        QVERIFY(ChatView::finishedReplyAnnouncement(reply).endsWith(u":\nJust this."_s));
    }

    void controlsStopAtSeventyPercentAndRestAtTheBottom()
    {
        Harness h;
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        view.resize(700, 250);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(view.controlsArea()->height() > 0);
        const int resting = view.controlsArea()->height();
        // Checked while the draft is empty: the cap is not yet reached, so the growth seen below
        // comes from the draft.
        QVERIFY(resting < 0.7 * view.height());
        vm.setDraft(QStringList(40, u"line"_s).join(u'\n'));
        // The field stops growing at eight lines, so make the view short enough for the cap.
        view.resize(700, 250);
        QTRY_COMPARE(view.height(), 250);
        // The cap is a share of the view's height, cut to whole pixels. Past it the area stops
        // growing and its contents scroll.
        QTRY_COMPARE(view.controlsArea()->height(), int(250 * ChatView::controlsShare));
        QScrollBar *bar = view.controlsArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        // When the contents do not fit, the area rests at its lower end rather than at the top.
        QCOMPARE(bar->value(), bar->maximum());
        view.resize(700, 900);
        // The cap rises with the view while the contents stay as they are, so the area falls below
        // the cap again instead of filling its share.
        QTRY_VERIFY(view.controlsArea()->height() < int(900 * ChatView::controlsShare));
    }

    // Type, press Return: the reply streams from an OpenAI-compatible server on loopback into the
    // transcript with the cursor, and Stop ends it.
    void typingAndReturnStreamsAReplyThatStopEnds()
    {
        // Declared before the harness, so the server outlives the backend that talks to it.
        LoopbackServer server;
        QList<QByteArray> chunks;
        for (int i = 0; i < 30; ++i)
            chunks.append(contentChunk(u"word%1 "_s.arg(i)));
        // Thirty chunks at 50 ms take about a second and a half, long enough for Stop to be
        // pressed before the last one. A much shorter pause could let word29 through and fail the
        // check below.
        server.on("POST", u"/v1/chat/completions"_s, LoopbackReply::eventStream(chunks, 50ms));
        Harness h;
        h.configuration.service = compatibleBackend(server.origin().toString());
        ChatViewModel &vm = h.make();
        ChatView view(vm, true, {});
        view.resize(900, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        ComposerTextField *field = view.composer()->textField();
        // The field must have the focus without a click, so that a user can type as soon as the
        // window opens.
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, u"Tell me a story"_s);
        QCOMPARE(vm.draft(), u"Tell me a story"_s);
        QTest::keyClick(field, Qt::Key_Return);
        // Checked right after the key press: sending starts within the key event, and the field is
        // emptied in the same step.
        QVERIFY(vm.isGenerating());
        QCOMPARE(field->toPlainText(), QString());

        QVERIFY(spinUntil([&] {
            return vm.activeConversation() && vm.activeConversation()->messages.size() == 2
                   && vm.activeConversation()->messages[1].content.contains(u"word3 "_s);
        }));
        QVERIFY(view.isShowingTranscript());
        // A copy, taken for its id: the row is found by it, while the text is read again later
        // because it is still growing.
        const ChatMessage reply = vm.activeConversation()->messages[1];
        MessageRow *row = nullptr;
        QTRY_VERIFY((row = rowOf(view, reply)) != nullptr);
        QVERIFY(row->isStreaming());
        QTRY_VERIFY(row->contentView()->content().contains(u"word3 "_s));
        QVERIFY(row->contentView()->cursor()->isVisible());
        QVERIFY(view.transcript()->isFollowing());

        // Stop: the stream ends, the row stops streaming and keeps what arrived.
        view.composer()->findChild<QToolButton *>(u"chat-composer-submit"_s)->click();
        QVERIFY(h.waitUntilIdle(10000));
        QVERIFY(!vm.isGenerating());
        // Read only once the session is idle, when no more text can be added, and then compared
        // with what the row shows.
        const QString kept = vm.activeConversation()->messages[1].content;
        QVERIFY(kept.startsWith(u"word0 word1 word2 word3 "_s));
        QVERIFY(!kept.contains(u"word29"_s));
        QTRY_VERIFY(!row->isStreaming());
        QCOMPARE(row->contentView()->content(), kept);
        QVERIFY(!row->contentView()->cursor()->isVisible());
        // Stopping must not start the request again, so the server has seen one in all.
        QCOMPARE(server.requestCount(), 1);
    }
};

// Widgets need a QApplication, which this macro creates when the widgets module is in use.
QTEST_MAIN(tst_ChatView)
#include "tst_ChatView.moc"
