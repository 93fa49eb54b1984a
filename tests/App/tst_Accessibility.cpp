#include "AppTestSupport.h"
#include "GalleryTestSupport.h"
#include "ImageFixtures.h"

#include "AccessibilityAnnouncement.h"
#include "ChatView.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "ContentView.h"
#include "GalleryBrowserPane.h"
#include "GalleryDestinationView.h"
#include "GallerySelectionControls.h"
#include "GalleryTileView.h"
#include "GalleryUpscaleControls.h"
#include "ImageGalleryWorkspace.h"
#include "ImageGenerationViewModel.h"
#include "StoriesView.h"
#include "ModelBrowserRow.h"
#include "OnboardingView.h"
#include "LocalDataCleanupSection.h"
#include "LocalDataCleanupSheet.h"
#include "LocalRuntimesSettingsSection.h"
#include "MessageRow.h"
#include "ProviderCredentialRow.h"
#include "ReadableMessageText.h"
#include "SettingsWindow.h"
#include "TessaryApp.h"
#include "TranscriptView.h"
#include "VideoViewModel.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;
using Kind = WorkspaceDestination::Kind;

namespace {

QString describe(QAccessibleInterface *node)
{
    QObject *object = node->object();
    return QStringLiteral("%1 \"%2\" (role %3)")
        .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("?"),
             object ? object->objectName() : QString())
        .arg(int(node->role()));
}

// Every shown object a user can focus, and every control of a role that is operated, has a name.
void collectUnnamed(QAccessibleInterface *node, QStringList &unnamed, int depth = 0)
{
    if (!node || depth > 60)
        return;
    const QAccessible::State state = node->state();
    if (state.invisible)
        return;
    if (state.focusable && node->text(QAccessible::Name).trimmed().isEmpty())
        unnamed.append(describe(node));
    for (int index = 0; index < node->childCount(); ++index)
        collectUnnamed(node->child(index), unnamed, depth + 1);
}

// Presses Tab from the first stop until focus comes back to it, and returns the widgets visited.
QList<QWidget *> walkTabOrder(QWidget &window, QWidget *first, int limit)
{
    QList<QWidget *> visited;
    first->setFocus(Qt::TabFocusReason);
    if (QApplication::focusWidget() != first)
        return visited;
    visited.append(first);
    for (int step = 0; step < limit; ++step) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (now == first || !now)
            break;
        visited.append(now);
    }
    return visited;
}

} // namespace

class tst_Accessibility : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<TessaryApp> m_app;
    ContentView *m_window = nullptr;

    void launch()
    {
        // Whichever conversation opens, its newest reply holds a table.
        const QString table = u"High tide is at **6:40**.\n\n| Day | Time |\n| --- | --- |\n| Monday | 6:40 |"_s;
        ChatConversation lisbon = test::conversation(QStringLiteral("Lisbon"), 4);
        lisbon.messages[3].content = table;
        ChatConversation sourdough = test::conversation(QStringLiteral("Sourdough"), 2);
        sourdough.messages[1].content = table;
        m_app = std::make_unique<TessaryApp>(
            HarnessSetup{test::writeFixture(m_folder, {lisbon, sourdough}), true, std::nullopt});
        m_window = &m_app->showMainWindow();
        m_window->resize(1200, 800);
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    // Three kept images, the Gallery shown with its browser.
    GalleryBrowserPane *showGallery()
    {
        test::keepGalleryPictures(*m_app, 3, QSize(64, 48), 0xff204060);
        m_window->setDestination(WorkspaceDestination::of(Kind::gallery));
        QCoreApplication::processEvents();
        GalleryBrowserPane *browser = m_window->galleryPage()->imageWorkspace()->browser();
        if (!browser->isVisible())
            qWarning("the gallery's browser is not shown");
        return browser;
    }

private Q_SLOTS:
    void cleanup()
    {
        m_window = nullptr;
        m_app.reset();
    }

    void everyFocusableObjectHasAName_data()
    {
        QTest::addColumn<bool>("inspector");
        QTest::addColumn<int>("destination");
        QTest::newRow("main window") << false << int(Kind::chat);
        QTest::newRow("with the inspector") << true << int(Kind::chat);
        QTest::newRow("image studio") << false << int(Kind::images);
        QTest::newRow("video workspace") << false << int(Kind::video);
        QTest::newRow("gallery with a selection") << false << int(Kind::gallery);
        QTest::newRow("stories workspace") << false << int(Kind::stories);
    }
    void everyFocusableObjectHasAName()
    {
        QFETCH(bool, inspector);
        QFETCH(int, destination);
        launch();
        if (inspector)
            m_window->toggleInspector();
        if (Kind(destination) != Kind::chat) {
            m_window->setDestination(WorkspaceDestination::of(Kind(destination)));
            QCoreApplication::processEvents();
        }
        if (Kind(destination) == Kind::video) {
            // The shot direction and a planned shot's row with its buttons.
            VideoShot shot;
            shot.image = test::pngImage(64, 48);
            shot.usesMotionPrompt = true;
            shot.prompt = u"The boats sway gently."_s;
            m_app->videoModel().setDraft(shot);
            m_app->videoModel().addShot();
            QCoreApplication::processEvents();
        }
        if (Kind(destination) == Kind::gallery) {
            // Tiles, the selection's actions and the upscale controls all show.
            GalleryBrowserPane *browser = showGallery();
            browser->setSelected(browser->visibleItems().at(1).image.id, true);
            QCoreApplication::processEvents();
            QVERIFY(browser->selectionControls()->upscaleControls()->isVisible());
            QVERIFY(browser->selectionControls()->actionsRow()->isVisible());
        }
        QStringList unnamed;
        collectUnnamed(QAccessible::queryAccessibleInterface(m_window), unnamed);
        if (Kind(destination) == Kind::stories) {
            // The set-up sheet, a window of its own.
            m_window->storiesPage()->presentNewStorySetup();
            QDialog *sheet = m_window->storiesPage()->sheetDialog();
            QVERIFY(QTest::qWaitForWindowExposed(sheet));
            collectUnnamed(QAccessible::queryAccessibleInterface(sheet), unnamed);
            QTest::keyClick(sheet, Qt::Key_Escape);
            QVERIFY(!m_window->storiesPage()->activeSheet());
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral("\n"))));
    }

    // Every page of the first-run sheet names what can be focused.
    void onboardingPagesHaveNames()
    {
        m_app = std::make_unique<TessaryApp>(HarnessSetup{});
        m_window = &m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        auto *sheet = qobject_cast<OnboardingView *>(m_window->firstRunSheet());
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->hasCheckedLocalServices());
        for (const std::optional<OnboardingRoute> route :
             {std::optional<OnboardingRoute>(), std::optional(OnboardingRoute::local),
              std::optional(OnboardingRoute::provider), std::optional(OnboardingRoute::workspace)}) {
            sheet->setRoute(route);
            QStringList unnamed;
            collectUnnamed(QAccessible::queryAccessibleInterface(sheet), unnamed);
            QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
        }
    }

    // On every page of the first-run sheet, Tab goes down the page: each stop stands below the
    // one before, or beside it on the same line.
    void onboardingTabOrderFollowsThePage()
    {
        m_app = std::make_unique<TessaryApp>(HarnessSetup{});
        m_window = &m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        auto *sheet = qobject_cast<OnboardingView *>(m_window->firstRunSheet());
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->hasCheckedLocalServices());
        for (const std::optional<OnboardingRoute> route :
             {std::optional<OnboardingRoute>(), std::optional(OnboardingRoute::local),
              std::optional(OnboardingRoute::provider), std::optional(OnboardingRoute::workspace)}) {
            sheet->setRoute(route);
            if (route == OnboardingRoute::provider) {
                QVERIFY(sheet->credentialRow());
                sheet->credentialRow()->setExpanded(true);
                QTRY_VERIFY(sheet->credentialRow()->isVisible());
            }
            QWidget *first = nullptr;
            QTRY_VERIFY([&] {
                sheet->activateWindow();
                first = sheet->findChild<QWidget *>(u"onboarding-continue-header"_s);
                first->setFocus(Qt::TabFocusReason);
                return QApplication::focusWidget() == first;
            }());
            QList<QWidget *> visited{first};
            for (int step = 0; step < 60; ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QWidget *now = QApplication::focusWidget();
                if (!now || now == first || visited.contains(now))
                    break;
                visited.append(now);
            }
            // Every control of the page is a stop.
            for (QWidget *widget : sheet->findChildren<QWidget *>())
                if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
                    && !widget->focusProxy())
                    QVERIFY2(visited.contains(widget), qPrintable(widget->objectName()));
            // The header's button ends its line; the page below starts again at the left.
            for (qsizetype index = 2; index < visited.size(); ++index) {
                const QRect before(visited[index - 1]->mapTo(sheet, QPoint()), visited[index - 1]->size());
                const QRect after(visited[index]->mapTo(sheet, QPoint()), visited[index]->size());
                const bool below = after.top() >= before.top() + before.height() / 2;
                const bool besideOnTheLine = after.left() >= before.right()
                                             && std::abs(after.center().y() - before.center().y()) < before.height();
                QVERIFY2(below || besideOnTheLine,
                         qPrintable(u"route "_s + QString::number(route ? int(*route) : -1) + u": "_s
                                    + visited[index - 1]->objectName() + u" then "_s + visited[index]->objectName()));
            }
        }
    }

    void settingsWindowIsAWindowWithNamesThatClosesFromTheKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("key");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void settingsWindowIsAWindowWithNamesThatClosesFromTheKeyboard()
    {
        QFETCH(QKeySequence, key);
        launch();
        SettingsWindow &settings = m_app->openSettings(SettingsTab::accessibility);
        QVERIFY(QTest::qWaitForWindowActive(&settings));
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&settings);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Settings"));
        for (SettingsTab tab : allSettingsTabs) {
            settings.setSelectedTab(tab);
            QStringList unnamed;
            collectUnnamed(window, unnamed);
            QVERIFY2(unnamed.isEmpty(), qPrintable(settingsTabLabel(tab) + u'\n' + unnamed.join(u'\n')));
        }
        QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : &settings, key);
        QTRY_VERIFY(!settings.isVisible());
    }

    // Tab goes once around the window: the toolbar, the sidebar, the workspace, in the order
    // they stand on the screen, each stop once; Shift+Tab goes back the same way.
    void tabGoesOnceAroundInScreenOrder()
    {
        launch();
        const QList<QWidget *> stops = m_window->tabStops();
        QVERIFY(stops.size() >= 8);
        const QList<QWidget *> visited = walkTabOrder(*m_window, stops.first(), 100);
        QCOMPARE(visited, stops);
        QCOMPARE(QSet<QWidget *>(visited.cbegin(), visited.cend()).size(), visited.size());

        // The toolbar's stops come first, then the sidebar's, then the chat.
        const auto indexOf = [&visited, this](const QString &name) {
            QWidget *widget = m_window->findChild<QWidget *>(name);
            return widget ? visited.indexOf(widget) : -2;
        };
        const qsizetype settings = indexOf(QStringLiteral("toolbar-settings-button"));
        const qsizetype refresh = indexOf(QStringLiteral("toolbar-refresh-services-button"));
        const qsizetype walkthrough = indexOf(QStringLiteral("toolbar-local-setup-walkthrough-button"));
        const qsizetype chat = indexOf(QStringLiteral("workspace-navigation-chat"));
        const qsizetype conversations = indexOf(QStringLiteral("conversation-list"));
        QVERIFY(refresh >= 0 && walkthrough > refresh && settings > walkthrough);
        QVERIFY(chat > settings);
        QVERIFY(conversations > chat);
        // One stop for the whole list of destinations.
        QCOMPARE(indexOf(QStringLiteral("workspace-navigation-images")), -1);
        // The local runtime panel ends the sidebar: its summary, then Unload.
        const qsizetype summary = indexOf(QStringLiteral("local-runtime-summary"));
        const qsizetype unload = indexOf(QStringLiteral("unload-resident-models"));
        QVERIFY(summary > conversations && unload > summary);
        // Every later stop lies in the workspace, right of the sidebar.
        const int sidebarRight = m_window->findChild<QWidget *>(QStringLiteral("sidebar"))->geometry().right();
        for (qsizetype index = unload + 1; index < visited.size(); ++index)
            QVERIFY2(visited[index]->mapTo(m_window, QPoint(0, 0)).x() > sidebarRight,
                     qPrintable(visited[index]->objectName()));

        // Backwards, the same stops in reverse.
        QList<QWidget *> back{stops.first()};
        for (qsizetype step = 0; step < stops.size() - 1; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            back.append(QApplication::focusWidget());
        }
        QList<QWidget *> reversed{stops.first()};
        for (qsizetype index = stops.size() - 1; index > 0; --index)
            reversed.append(stops[index]);
        QCOMPARE(back, reversed);
    }

    // The destinations read as one list; the arrow keys reach every one of them, Return or Space
    // opens the one reached, and the focus stays in the list.
    void destinationsAreAListTheArrowKeysWalk()
    {
        launch();
        QWidget *list = m_window->findChild<QWidget *>(QStringLiteral("workspace-navigation"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list);
        QCOMPARE(accessible->role(), QAccessible::List);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Workspace"));
        QCOMPARE(accessible->childCount(), 6);
        for (int index = 0; index < 6; ++index)
            QCOMPARE(accessible->child(index)->role(), QAccessible::ListItem);

        auto *chat = m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-chat"));
        chat->setFocus(Qt::TabFocusReason);
        for (const QString &next : {u"images"_s, u"video"_s, u"gallery"_s, u"stories"_s, u"speech"_s}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QCOMPARE(QApplication::focusWidget()->objectName(), u"workspace-navigation-"_s + next);
            QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::chat));
            QAccessibleInterface *row = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
            QCOMPARE(row->role(), QAccessible::ListItem);
            QVERIFY(!row->state().selected);
        }
        // The end of the list holds; Return opens the row reached and keeps the focus on it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QWidget *speech = QApplication::focusWidget();
        QCOMPARE(speech->objectName(), QStringLiteral("workspace-navigation-speech"));
        QTest::keyClick(speech, Qt::Key_Return);
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::speech));
        QCOMPARE(QApplication::focusWidget(), speech);
        QVERIFY(QAccessible::queryAccessibleInterface(speech)->state().selected);
        // Up to Images and Space: the studio opens, its prompt does not take the focus.
        for (int step = 0; step < 4; ++step)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QWidget *images = QApplication::focusWidget();
        QCOMPARE(images->objectName(), QStringLiteral("workspace-navigation-images"));
        QTest::keyClick(images, Qt::Key_Space);
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::images));
        QApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), images);
        // Home reaches Chat, Return opens it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        QCOMPARE(QApplication::focusWidget(), chat);
        QTest::keyClick(chat, Qt::Key_Return);
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::chat));
        // The selected row is the list's one Tab stop.
        QVERIFY(chat->focusPolicy() & Qt::TabFocus);
        QVERIFY(!(m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-video"))->focusPolicy()
                  & Qt::TabFocus));
    }

    // The Gallery from the keyboard: the grid is one named stop whose arrows walk the tiles and
    // speak each; Space selects and the selection's actions, upscaling among them, are named stops;
    // Menu offers a tile's actions; Return opens the lightbox, named, which Escape closes.
    void galleryIsWalkedFromTheKeyboard()
    {
        launch();
        GalleryBrowserPane *browser = showGallery();
        GalleryTileView *grid = browser->gridView();
        QVERIFY(grid->isVisible());
        QCOMPARE(grid->accessibleName(), u"Generated images, 3 images"_s);
        QVERIFY(grid->focusPolicy() & Qt::TabFocus);
        grid->setFocus(Qt::TabFocusReason);
        QTest::keyClick(grid, Qt::Key_Right);
        QCOMPARE(grid->currentIndex(), 1);
        QVERIFY2(grid->accessibleDescription().startsWith(u"Image 2 of 3"_s),
                 qPrintable(grid->accessibleDescription()));
        for (QWidget *tileControl : grid->findChildren<QAbstractButton *>()) {
            if (tileControl->isVisible())
                QVERIFY2(!(tileControl->focusPolicy() & Qt::TabFocus), qPrintable(tileControl->objectName()));
        }

        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(browser->selection().ids, QSet<QUuid>{browser->visibleItems().at(1).image.id});
        GallerySelectionControls *bar = browser->selectionControls();
        QCOMPARE(bar->countLabel()->text(), u"1 selected"_s);
        QToolButton *upscale = bar->upscaleControls()->menuButton();
        QVERIFY(upscale->isEnabled());
        QCOMPARE(QAccessible::queryAccessibleInterface(upscale)->text(QAccessible::Name), u"Upscale Selected"_s);
        // Tab reaches the upscale menu and the delete button from the grid, and comes back.
        const QList<QWidget *> stops = walkTabOrder(*m_window, grid, 200);
        QVERIFY(stops.contains(upscale));
        QVERIFY(stops.contains(bar->deleteButton()));
        QCOMPARE(QAccessible::queryAccessibleInterface(bar->deleteButton())->text(QAccessible::Name),
                 u"Delete 1 selected images"_s);

        grid->setFocus(Qt::TabFocusReason);
        QMenu *menu = browser->itemMenu(grid->currentIndex());
        QVERIFY(menu);
        QStringList actions;
        for (QAction *action : menu->actions())
            actions << action->text();
        QCOMPARE(actions, (QStringList{u"View"_s, u"Deselect"_s, u"Save\u2026"_s, u"Copy"_s, u"Reuse Settings"_s,
                                       u"Remove image"_s}));
        delete menu;

        QTest::keyClick(grid, Qt::Key_Return);
        QPointer<QWidget> lightbox;
        QTRY_VERIFY((lightbox = QApplication::activeWindow()) && lightbox != m_window);
        QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(lightbox);
        QVERIFY(!dialog->text(QAccessible::Name).isEmpty());
        QStringList unnamed;
        collectUnnamed(dialog, unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : lightbox.data(), Qt::Key_Escape);
        // Closed (and gone), the window's focus still on the grid it came from.
        QTRY_VERIFY(!lightbox || !lightbox->isVisible());
        QCOMPARE(m_window->focusWidget(), grid);
    }

    // The messages can be reached from the transcript with Return and the arrow keys, and read.
    void messagesAreReachedWithTheArrowKeys()
    {
        launch();
        auto *transcript = m_window->findChild<TranscriptView *>();
        QVERIFY(transcript);
        QTRY_VERIFY(transcript->isVisible());
        QCOMPARE(transcript->accessibleName(), QStringLiteral("Messages"));
        transcript->setFocus(Qt::TabFocusReason);
        const QList<ChatMessage> messages = transcript->messages();
        QVERIFY(messages.size() >= 2);
        // Return enters the messages at the newest, Up goes back through them.
        for (qsizetype index = messages.size() - 1; index >= 0; --index) {
            QTest::keyClick(QApplication::focusWidget(), index == messages.size() - 1 ? Qt::Key_Return : Qt::Key_Up);
            QWidget *row = transcript->rowWidget(messages[index].id);
            QVERIFY(row);
            QCOMPARE(QApplication::focusWidget(), row);
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(row);
            QCOMPARE(accessible->text(QAccessible::Name), MessageRow::accessibilitySummary(messages[index]));
            // Who wrote it and what it says, as plain text: a screen reader reads no children.
            QVERIFY2(
                accessible->text(QAccessible::Description).endsWith(ReadableMessageText::body(messages[index].content)),
                qPrintable(accessible->text(QAccessible::Description)));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), transcript->rowWidget(messages[1].id));
    }

    // A message reads as plain text, a table row by row; Return moves into its text, where the
    // arrow keys move a reading caret by line that screen readers follow, and Escape comes back.
    void aKeyMovesIntoAMessagesText()
    {
        launch();
        auto *transcript = m_window->findChild<TranscriptView *>();
        QTRY_VERIFY(transcript->isVisible());
        transcript->setFocus(Qt::TabFocusReason);
        QTest::keyClick(transcript, Qt::Key_Return);
        auto *row = qobject_cast<MessageRow *>(QApplication::focusWidget());
        QVERIFY(row);
        const QString body = u"High tide is at 6:40.\nColumns: Day, Time\nRow 1: Day: Monday, Time: 6:40."_s;
        QCOMPARE(row->readableBody(), body);
        QAccessibleInterface *rowInterface = QAccessible::queryAccessibleInterface(row);
        QCOMPARE(rowInterface->role(), QAccessible::Section);
        QVERIFY(rowInterface->text(QAccessible::Description).endsWith(body));

        QTest::keyClick(row, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), row->bubble());
        QAccessibleInterface *text = QAccessible::queryAccessibleInterface(row->bubble());
        QCOMPARE(text->role(), QAccessible::Paragraph);
        QVERIFY(text->state().readOnly && text->state().focused);
        QCOMPARE(text->textInterface()->text(0, -1), body);
        QCOMPARE(text->textInterface()->cursorPosition(), 0);
        const QList<int> lineStarts{int(body.indexOf(u"Columns")), int(body.indexOf(u"Row 1"))};
        for (int start : lineStarts) {
            QTest::keyClick(row->bubble(), Qt::Key_Down);
            QCOMPARE(text->textInterface()->cursorPosition(), start);
        }
        QTest::keyClick(row->bubble(), Qt::Key_Down);
        QCOMPARE(text->textInterface()->cursorPosition(), lineStarts.last());
        QTest::keyClick(row->bubble(), Qt::Key_End);
        QCOMPARE(text->textInterface()->cursorPosition(), int(body.size()));
        QTest::keyClick(row->bubble(), Qt::Key_Up);
        QCOMPARE(text->textInterface()->cursorPosition(), lineStarts.first());
        QTest::keyClick(row->bubble(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(text->textInterface()->cursorPosition(), 0);
        QTest::keyClick(row->bubble(), Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget(), row);
        // Escape again: back to the conversation, which reads on from this message.
        QTest::keyClick(row, Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget(), transcript);
        QAccessibleTextInterface *conversation = QAccessible::queryAccessibleInterface(transcript)->textInterface();
        QVERIFY(conversation->text(conversation->cursorPosition(), -1).startsWith(u"Pimbrel response:\nHigh tide"_s));
    }

    // The transcript reads as one text, every message in order whichever rows exist, from the
    // message focused last: what a screen reader's read-all goes through.
    void theConversationReadsInOrder()
    {
        launch();
        auto *transcript = m_window->findChild<TranscriptView *>();
        QTRY_VERIFY(transcript->isVisible());
        QAccessibleInterface *document = QAccessible::queryAccessibleInterface(transcript);
        QCOMPARE(document->role(), QAccessible::Document);
        QAccessibleTextInterface *text = document->textInterface();
        QVERIFY(text);
        const QString all = text->text(0, -1);
        qsizetype at = -1;
        for (const ChatMessage &message : transcript->messages()) {
            const qsizetype found = all.indexOf(ReadableMessageText::entry(message), at + 1);
            QVERIFY2(found > at, qPrintable(all));
            at = found;
        }
        QVERIFY(all.startsWith(u"Your message:\nmessage 0\nPimbrel response:\n"_s));
        QCOMPARE(text->cursorPosition(), 0);
        transcript->setFocus(Qt::TabFocusReason);
        QTest::keyClick(transcript, Qt::Key_Return);
        QCOMPARE(text->cursorPosition(), all.indexOf(ReadableMessageText::entry(transcript->messages().last())));
    }

    // The controls of the newest reply come after the transcript and before the composer in
    // the Tab order, however late their row was made.
    void messageControlsFollowTheTranscript()
    {
        launch();
        auto *transcript = m_window->findChild<TranscriptView *>();
        QTRY_VERIFY(transcript->isVisible());
        QWidget *row = transcript->rowWidget(transcript->messages().last().id);
        QTRY_VERIFY(row && row->isVisible());
        const QList<QWidget *> stops = m_window->tabStops();
        auto *copy = row->findChild<QWidget *>(u"message-copy"_s);
        QVERIFY(copy);
        QWidget *field = m_window->chatView()->composer()->textField();
        QVERIFY(stops.indexOf(transcript) >= 0);
        QVERIFY(stops.indexOf(copy) > stops.indexOf(transcript));
        QVERIFY(stops.indexOf(field) > stops.indexOf(copy));
    }

    // After Ctrl+N the new conversation's composer has the focus: typing is not lost.
    void newConversationFocusesTheComposer()
    {
        launch();
        m_window->findChild<QWidget *>(u"conversation-list"_s)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), m_window->chatView()->composer()->textField());
        QTest::keyClicks(QApplication::focusWidget(), u"Hi"_s);
        QCOMPARE(m_app->chatModel().draft(), u"Hi"_s);
    }

    void conversationActionsFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("opens");
        QTest::newRow("F2 renames") << int(Qt::Key_F2) << int(Qt::NoModifier) << u"rename-conversation-sheet"_s;
        QTest::newRow("Delete deletes") << int(Qt::Key_Delete) << int(Qt::NoModifier)
                                        << u"delete-conversation-confirmation"_s;
        QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier) << u"conversation-actions"_s;
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << u"conversation-actions"_s;
    }
    void conversationActionsFromTheKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, opens);
        launch();
        auto *list = m_window->findChild<QAbstractItemView *>(u"conversation-list"_s);
        list->setFocus(Qt::TabFocusReason);
        QVERIFY(list->currentIndex().isValid());
        QTest::keyClick(list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QWidget *opened = nullptr;
        QTRY_VERIFY((opened = m_window->findChild<QWidget *>(opens)) && opened->isVisible());
        opened->close();
    }

    // Closed from within, the inspector hands the focus back to its toggle in the tool bar.
    void closingTheInspectorReturnsTheFocus()
    {
        launch();
        m_window->toggleInspector();
        auto *close = m_window->findChild<QAbstractButton *>(u"magic-inspector-close"_s);
        if (!close)
            QSKIP("This edition has no inspector");
        QTRY_VERIFY(close->isVisible());
        close->setFocus(Qt::TabFocusReason);
        QTest::keyClick(close, Qt::Key_Space);
        QTRY_VERIFY(!close->isVisible());
        QCOMPARE(QApplication::focusWidget(), m_window->findChild<QWidget *>(u"inspector-toggle"_s));
    }

    void popoversAreNamedWindowsInTheTree_data()
    {
        QTest::addColumn<QString>("anchor");
        QTest::addColumn<QString>("name");
        QTest::newRow("runtime details") << u"local-runtime-summary"_s << u"Local runtime"_s;
        QTest::newRow("prompt library") << u"prompt-library-button"_s << u"Chat Prompts"_s;
    }
    // Opened from the keyboard, a popover is a dialog that screen readers find among the app's
    // windows, with the focus inside; Escape closes it and the focus comes back.
    void popoversAreNamedWindowsInTheTree()
    {
        QFETCH(QString, anchor);
        QFETCH(QString, name);
        launch();
        auto *button = m_window->findChild<QAbstractButton *>(anchor);
        QVERIFY(button && button->isVisible());
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        QWidget *popover = nullptr;
        QTRY_VERIFY((popover = QApplication::activeWindow()) && popover != m_window);
        QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(popover);
        QCOMPARE(dialog->role(), QAccessible::Dialog);
        QCOMPARE(dialog->text(QAccessible::Name), name);
        QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
        QVERIFY(application->indexOfChild(dialog) >= 0);
        QVERIFY(popover->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == popover);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!popover->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), button);
    }

    // Return presses the focused button wherever it stands, as Space does.
    void returnPressesTheFocusedButton()
    {
        m_app = std::make_unique<TessaryApp>(HarnessSetup{});
        m_window = &m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        auto *sheet = qobject_cast<OnboardingView *>(m_window->firstRunSheet());
        QTRY_VERIFY(sheet && sheet->isVisible());
        auto *card = sheet->findChild<QAbstractButton *>(u"onboarding-card-provider"_s);
        // The main window settles first; the sheet then holds the focus.
        QTRY_VERIFY([&] {
            sheet->activateWindow();
            card->setFocus(Qt::TabFocusReason);
            return QApplication::focusWidget() == card;
        }());
        QTest::keyClick(card, Qt::Key_Return);
        QCOMPARE(sheet->route(), std::optional(OnboardingRoute::provider));

        ProviderCredentialRow *row = sheet->credentialRow();
        row->setExpanded(true);
        auto *field = row->findChild<QLineEdit *>(u"provider-openAI-credential"_s);
        auto *save = row->findChild<QPushButton *>(u"provider-openAI-save"_s);
        QVERIFY(field && save);
        QTRY_VERIFY(save->isVisible());
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(field, u"sk-test"_s);
        save->setFocus(Qt::TabFocusReason);
        QVERIFY(AccessibilityAnnouncement::lastText(*row).isEmpty());
        QTest::keyClick(save, Qt::Key_Return);
        // The save ran: its outcome is announced.
        QTRY_VERIFY(!AccessibilityAnnouncement::lastText(*row).isEmpty());
    }

    // Settings: no scroll area is a Tab stop, and no two controls of a tab share a name.
    void settingsControlsAreDistinctStops()
    {
        launch();
        SettingsWindow &settings = m_app->openSettings(SettingsTab::providers);
        QVERIFY(QTest::qWaitForWindowActive(&settings));
        for (SettingsTab tab : allSettingsTabs) {
            settings.setSelectedTab(tab);
            QHash<QString, int> names;
            QStringList stopsThatScroll;
            for (QWidget *widget : settings.findChildren<QWidget *>()) {
                if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled())
                    continue;
                if (qobject_cast<QScrollArea *>(widget))
                    stopsThatScroll.append(widget->objectName());
                if (qobject_cast<QAbstractButton *>(widget))
                    ++names[QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name)];
            }
            QVERIFY2(stopsThatScroll.isEmpty(),
                     qPrintable(settingsTabLabel(tab) + u": "_s + stopsThatScroll.join(u", ")));
            for (auto it = names.cbegin(); it != names.cend(); ++it)
                QVERIFY2(it.value() == 1, qPrintable(settingsTabLabel(tab) + u": "_s + it.key()));
        }
    }

    // The cleanup sheet of the Local tab names what can be focused, and Tab goes down its
    // choices to its buttons and round again.
    void theCleanupSheetIsNamedAndWalkedInOrder()
    {
        launch();
        SettingsWindow &settings = m_app->openSettings(SettingsTab::local);
        QVERIFY(QTest::qWaitForWindowActive(&settings));
        auto *local = qobject_cast<LocalRuntimesSettingsSection *>(settings.page(SettingsTab::local));
        QVERIFY(local && local->cleanupSection());
        local->cleanupSection()->button()->click();
        LocalDataCleanupSheet *sheet = local->cleanupSection()->sheet();
        QVERIFY(sheet && QTest::qWaitForWindowActive(sheet));
        QStringList unnamed;
        collectUnnamed(QAccessible::queryAccessibleInterface(sheet), unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
        auto *first = sheet->findChild<QWidget *>(u"cleanup-toggle-generatedImages"_s);
        QStringList stops;
        QVERIFY(first);
        // The offscreen platform leaves its parent the active window.
        QApplication::setActiveWindow(sheet);
        for (QWidget *stop : walkTabOrder(*sheet, first, 40))
            stops.append(stop->objectName());
        QCOMPARE(stops.first(), u"cleanup-toggle-generatedImages"_s);
        QCOMPARE(stops.mid(stops.size() - 4),
                 QStringList({u"cleanup-select-everything"_s, u"cleanup-restore-defaults"_s, u"cleanup-done"_s,
                              u"cleanup-remove-selected"_s}));
        QVERIFY(stops.indexOf(u"cleanup-toggle-settings"_s) > stops.indexOf(u"cleanup-toggle-promptLibrary"_s));
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!local->cleanupSection()->sheet());
    }

    // The toolbar's buttons take focus and do their work from the keyboard.
    void toolbarButtonsWorkFromTheKeyboard()
    {
        launch();
        auto *settings = m_window->findChild<QToolButton *>(QStringLiteral("toolbar-settings-button"));
        QVERIFY(settings);
        settings->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), settings);
        QCOMPARE(settings->accessibleName(), QStringLiteral("Settings"));
        QTest::keyClick(settings, Qt::Key_Space);
        QTRY_VERIFY(m_app->settingsWindow() && m_app->settingsWindow()->isVisible());
        m_app->settingsWindow()->close();

        auto *walkthrough =
            m_window->findChild<QToolButton *>(QStringLiteral("toolbar-local-setup-walkthrough-button"));
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        walkthrough->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), walkthrough);
        QTest::keyClick(walkthrough, Qt::Key_Space);
        QTRY_VERIFY(m_window->firstRunSheet());
    }
};

QTEST_MAIN(tst_Accessibility)
#include "tst_Accessibility.moc"
