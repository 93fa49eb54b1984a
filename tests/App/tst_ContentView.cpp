/*
 * Launches the app in-process over conversations written to a temporary folder and drives its main
 * window through the same buttons, rows, shortcuts and dialogs a user has. Most tests call
 * launch(), find widgets by object name, act, and compare the window's destination and pages with
 * the app's models; cleanup() then takes the app down, so each test starts with a new one. A few
 * build a ContentView of their own over chosen dependencies, or call its static functions
 * directly. Results that need the event loop are waited for with the QTRY macros, while plain
 * comparisons demand that the change has happened by the time the call returns.
 */
#include "AppTestSupport.h"
#include "AwaitTask.h"
#include "IconThemeRestorer.h"

#include "AppIdentity.h"
#include "ChatInspectorColumn.h"
#include "ChatProviderToolbarPicker.h"
#include "ChatViewModel.h"
#include "ColumnSplit.h"
#include "ContentView.h"
#include "FakeStoryWorkspaceCoordinator.h"
#include "StoriesView.h"
#include "StoryCoordinator.h"
#include "ImageFixtures.h"
#include "VideoGalleryView.h"
#include "VideoView.h"
#include "VideoViewModel.h"
#include "OnboardingView.h"
#include "ServiceControls.h"
#include "SpeechView.h"
#include "ConversationRenameSheet.h"
#include "ConversationRowDelegate.h"
#include "LocalCleanupSignal.h"
#include "PrivateModeController.h"
#include "ProviderAdapter.h"
#include "ProviderModelPicker.h"
#include "ProviderRegistry.h"
#include "SymbolIcon.h"
#include "TessaryApp.h"
#include "GalleryDestinationView.h"
#include "ImageGenerationViewModel.h"
#include "TextScale.h"
#include "UnavailablePage.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTabBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QLineEdit>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QtTest>

using namespace tessary;
using Kind = WorkspaceDestination::Kind;

namespace {

// Presses the button of an open confirmation that has this text.
void press(QMessageBox *box, const QString &text)
{
    // A null box, meaning that no confirmation was open, is reported as a failure before the
    // pointer is used.
    QVERIFY(box);
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text) {
            // The click may close the box, so the button list is not touched again afterwards.
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + text));
}

// A discovery that is held until the test lets it go, so a second request can meet it.
class HeldAdapter final : public ProviderAdapter {
public:
    // The free function needs its namespace here, because the base class has a member called
    // descriptor that would be found first.
    explicit HeldAdapter(ProviderID provider)
        : ProviderAdapter(tessary::descriptor(provider))
    {}
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override
    {
        // Counted before the first suspension, so a test can see that a discovery has begun while
        // it is still held.
        ++calls;
        cancellations.append(cancellation);
        // The coroutine waits on its own copy in its frame. Calling finish() on the gate member
        // must release that copy too, so copies share one state and a single finish() lets every
        // waiting discovery go.
        const LocalCleanupSignal signal = gate;
        co_await signal.wait();
        co_return QList<ModelDescriptor>{};
    }
    int calls = 0;
    // One token per call, in call order, so that a test can ask later whether an earlier discovery
    // was cancelled.
    QList<CancellationToken> cancellations;
    LocalCleanupSignal gate;
};

// Counts layout requests and paints of one window's widgets.
class WindowActivity final : public QObject {
public:
    explicit WindowActivity(QWidget &window)
        : m_window(window)
    {
        // Installed on the application, the filter sees the events of every widget, including
        // those created later, without being attached to each one.
        qApp->installEventFilter(this);
    }
    ~WindowActivity() override { qApp->removeEventFilter(this); }

    int count = 0;
    // Names what was busy, for the failure message. It stops at 20 entries, while count goes on.
    QStringList seen;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::LayoutRequest && event->type() != QEvent::Paint)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        // Events of other top-level windows, such as menus or dialogs, are left out because their
        // window() is a different widget.
        if (widget && widget->window() == &m_window) {
            ++count;
            if (seen.size() < 20)
                seen.append(QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName()
                            + (event->type() == QEvent::Paint ? QStringLiteral(" paint") : QStringLiteral(" layout")));
        }
        // Returning false lets each event go on to its receiver, so that watching does not change
        // what the window does.
        return false;
    }

private:
    QWidget &m_window;
};

// The offscreen platform names no icon folders; the desktop's are the XDG data folders'.
void useAdwaita()
{
    QStringList iconFolders = QIcon::themeSearchPaths();
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        iconFolders.append(folder + QStringLiteral("/icons"));
    iconFolders.append(QStringLiteral("/usr/share/icons"));
    QIcon::setThemeSearchPaths(iconFolders);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
}

} // namespace

class tst_ContentView : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // Declared after the temporary folder, so it is destroyed before it and the app never outlives
    // its files.
    std::unique_ptr<TessaryApp> m_app;
    // Points into the running app and is valid only between launch() and cleanup().
    ContentView *m_window = nullptr;
    QList<QUuid> m_ids;

    // Writes the fixture, starts the app on it and returns once the main window is exposed. By
    // default there are two conversations and onboarding is done; launch(false) gives an empty
    // chat and launch(true, false) brings up the first-run sheet.
    void launch(bool withConversations = true, bool onboardingCompleted = true)
    {
        QList<ChatConversation> conversations;
        if (withConversations)
            conversations = {test::conversation(QStringLiteral("Lisbon"), 2),
                             test::conversation(QStringLiteral("Sourdough"), 2)};
        m_app = std::make_unique<TessaryApp>(
            HarnessSetup{test::writeFixture(m_folder, conversations), onboardingCompleted, std::nullopt});
        // In the chat's display order, which is the sidebar's.
        m_ids.clear();
        // Read back from the model instead of taken from the fixture, so that index n here is row
        // n in the sidebar whatever order the app sorts them in.
        for (const ChatConversation &conversation : chat().conversations())
            m_ids.append(conversation.id);
        m_window = &m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }
    ChatViewModel &chat() { return m_app->chatModel(); }
    QListView *list() { return m_window->findChild<QListView *>(QStringLiteral("conversation-list")); }
    // Clicks 40 pixels left of the row's centre. That stays inside the row as long as it is wider
    // than 80 pixels, which the sidebar's minimum of 220 leaves ample room for.
    void clickRow(int row)
    {
        QListView *view = list();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(row, 0)).center() - QPoint(40, 0));
    }
    bool hasConversation(const QUuid &id)
    {
        return std::any_of(chat().conversations().cbegin(), chat().conversations().cend(),
                           [&id](const ChatConversation &conversation) { return conversation.id == id; });
    }

private Q_SLOTS:
    // Runs after every test and every data row, including failed ones. The borrowed pointer is
    // cleared before the app that owns the window goes, and no old app is left running when the
    // next launch() builds another.
    void cleanup()
    {
        m_window = nullptr;
        m_app.reset();
    }

    void windowLimits()
    {
        launch();
        QCOMPARE(m_window->minimumSize(), QSize(1100, 640));
        QCOMPARE(m_window->windowTitle(), chat().activeConversation()->title + QStringLiteral(" \u2014 Tessary"));
        QWidget *sidebar = m_window->findChild<QWidget *>(QStringLiteral("sidebar"));
        QCOMPARE(sidebar->minimumWidth(), 220);
        QCOMPARE(sidebar->maximumWidth(), 280);
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::chat));
    }

    // In the smallest window the sidebar's controls keep their sizes, lie apart and can all be
    // brought into view, whatever the text size.
    // The next window opens at the size and place the last one was closed at.
    void windowGeometryIsRestored()
    {
        launch();
        // Builds a second kind of window over the running app's chat model and preferences.
        // Remembering the geometry is switched on explicitly, next to the flag for running under
        // tests.
        const auto window = [this] {
            ContentView::Dependencies dependencies;
            dependencies.chatModel = &m_app->chatModel();
            dependencies.defaults = &m_app->standardDefaults();
            dependencies.isRunningUnderTests = true;
            dependencies.remembersGeometry = true;
            return std::make_unique<ContentView>(std::move(dependencies));
        };
        auto first = window();
        first->setGeometry(120, 90, 1280, 820);
        first->show();
        QVERIFY(QTest::qWaitForWindowExposed(first.get()));
        // Closing is what stores the geometry, so the key must hold data right after it, before
        // the window object is destroyed.
        first->close();
        QVERIFY(m_app->standardDefaults().dataForKey(ContentView::geometryKey()).has_value());

        auto second = window();
        // Compared before show(): the constructor has already restored both size and place, so the
        // window does not jump once it is visible.
        QCOMPARE(second->size(), QSize(1280, 820));
        QCOMPARE(second->geometry().topLeft(), QPoint(120, 90));

        // Once the preferences were reset, closing writes none again.
        second->show();
        QVERIFY(QTest::qWaitForWindowExposed(second.get()));
        m_app->standardDefaults().removeObject(ContentView::geometryKey());
        // Removing the key alone would not be enough, since close() would store the geometry
        // again. The window has to be told to forget it before it is closed.
        second->forgetGeometry();
        second->close();
        // Destroyed before the check, so that a write from the destructor would be caught as well.
        second.reset();
        QVERIFY(!m_app->standardDefaults().contains(ContentView::geometryKey()));
    }

    void sidebarFitsTheSmallestWindow_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("100%") << 1.0;
        QTest::newRow("200%") << 2.0;
    }
    void sidebarFitsTheSmallestWindow()
    {
        QFETCH(double, scale);
        launch();
        // Set after the launch, so the window that is already open has to take up the new scale.
        m_app->standardDefaults().setDouble(textscale::defaultsKey(), scale);
        m_window->resize(m_window->minimumSize());
        QTRY_COMPARE(m_window->height(), 640);
        QWidget *sidebar = m_window->findChild<QWidget *>(QStringLiteral("sidebar"));
        QList<QWidget *> controls{m_window->findChild<QWidget *>(QStringLiteral("workspace-navigation")),
                                  m_window->findChild<QWidget *>(QStringLiteral("sidebar-new-conversation")), list(),
                                  m_window->findChild<QWidget *>(QStringLiteral("clear-conversations")),
                                  m_window->findChild<QWidget *>(QStringLiteral("sidebar-inset"))};
        // The service controls are optional. When present they go in at index 4, between the clear
        // button and the inset, which follows the order of the list.
        if (m_window->serviceControls())
            controls.insert(4, m_window->serviceControls());
        // Gives the layout passes caused by the new scale and size time to run before any geometry
        // is measured.
        QTest::qWait(50);
        // Maps every control into the sidebar's coordinates, so that widgets with different
        // parents can be compared. The sidebar must be an ancestor of the widget for this to work.
        const auto frame = [sidebar](const QWidget *widget) {
            return QRect(widget->mapTo(sidebar, QPoint(0, 0)), widget->size());
        };
        for (QWidget *control : std::as_const(controls)) {
            QVERIFY(control);
            const QString name = control->objectName();
            // The list may shrink to its minimum; everything else keeps its preferred height.
            const int needed = control == list() ? control->minimumSizeHint().height() : control->sizeHint().height();
            QVERIFY2(control->height() >= needed, qPrintable(name));
            for (QWidget *other : std::as_const(controls))
                QVERIFY2(control == other || !frame(control).intersects(frame(other)),
                         qPrintable(name + QStringLiteral(" overlaps ") + other->objectName()));
            // Scrolls every enclosing scroll area, from the innermost outwards, as a control may
            // sit in nested ones. The frame is computed again afterwards, so the check below sees
            // the scrolled position.
            for (QWidget *at = control->parentWidget(); at && at != sidebar; at = at->parentWidget()) {
                if (auto *scroll = qobject_cast<QScrollArea *>(at))
                    scroll->ensureWidgetVisible(control, 0, 0);
            }
            QVERIFY2(sidebar->rect().contains(frame(control)), qPrintable(name));
        }
        // Checked on its own because the list is only held to its minimum height above, and that
        // could be nothing at all.
        QVERIFY(list()->height() > 0);
    }

    // The Stories destination shows the workspace over the app's one coordinator, built anew
    // on every visit while the coordinator keeps its state.
    void storiesDestinationIsBuiltAnew()
    {
        launch();
        auto *button = m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-stories"));
        button->click();
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::stories));
        // A guarded pointer, which turns null when the page is destroyed and so proves below that
        // leaving the destination really deletes it.
        QPointer<StoriesView> first = m_window->storiesPage();
        QVERIFY(first);
        QCOMPARE(m_window->currentDetail(), first.data());
        // The cast brings the app's coordinator to the interface type that model() returns, so
        // that the two addresses can be compared.
        QCOMPARE(&first->model(), static_cast<StoryWorkspaceCoordinating *>(&m_app->storyModel()));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Stories \u2014 Tessary"));
        QTRY_VERIFY(!m_window->toolbarPicker()->isVisible());
        QVERIFY(first->findChild<ColumnSplit *>());
        QCOMPARE(first->libraryColumn()->width(), 260);
        // The pane and the error belong to the page, while the search text belongs to the
        // coordinator. Setting all three shows on the second visit which of them survive.
        first->setPane(StoryReaderPane::ledger);
        first->setOperationError(QStringLiteral("Export failed."));
        m_app->storyModel().setLibrarySearch(QStringLiteral("harbour"));
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-chat"))->click();
        // No retry here: the page must be gone as soon as the click returns, not at some later
        // turn of the event loop.
        QVERIFY(!first);
        QVERIFY(!m_window->storiesPage());
        button->click();
        StoriesView *second = m_window->storiesPage();
        QVERIFY(second);
        QCOMPARE(m_window->currentDetail(), second);
        QCOMPARE(second->pane(), StoryReaderPane::read);
        QVERIFY(!second->operationError());
        QVERIFY(!second->activeSheet());
        QCOMPARE(second->searchField()->text(), QStringLiteral("harbour"));
        // Exactly one page may exist in the window, so the first is not kept hidden beside the
        // second.
        QCOMPARE(m_window->findChildren<StoriesView *>().size(), 1);
        m_app->storyModel().setLibrarySearch(QString());
    }

    void galleryDestinationSwitch()
    {
        launch();
        auto *gallery = m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-gallery"));
        gallery->click();
        GalleryDestinationView *page = m_window->galleryPage();
        QVERIFY(page);
        QCOMPARE(m_window->currentDetail(), page);
        QCOMPARE(page->mediaSwitch()->tabText(0), QStringLiteral("Images (0)"));
        QCOMPARE(page->mediaSwitch()->tabText(1), QStringLiteral("Videos (0)"));
        // With no images the empty state must be the thing on show, not merely a widget that
        // exists.
        QVERIFY(page->imageWorkspace()->emptyState()->isVisible());
        // The count follows the gallery.
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::local(QStringLiteral("m"));
        GeneratedImage image;
        image.data = QByteArray("png");
        // Added straight to the model, without touching the page. The tab text must have changed
        // by the time the call returns, and again after the deletion.
        m_app->imageModel().addResultsToGallery({image}, recipe);
        QCOMPARE(page->mediaSwitch()->tabText(0), QStringLiteral("Images (1)"));
        m_app->imageModel().deleteImages({image.id});
        QCOMPARE(page->mediaSwitch()->tabText(0), QStringLiteral("Images (0)"));
        // The switch keeps its place across destinations.
        page->mediaSwitch()->setCurrentIndex(1);
        // Only the shown medium has a workspace: while videos are up, imageWorkspace() is null,
        // and switching back creates or restores it.
        QVERIFY(page->showsVideos() && !page->imageWorkspace());
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-chat"))->click();
        gallery->click();
        // The same page object comes back, unlike the Stories page, and that is how the chosen tab
        // is kept.
        QCOMPARE(m_window->galleryPage(), page);
        QVERIFY(page->showsVideos());
        page->mediaSwitch()->setCurrentIndex(0);
        QVERIFY(page->imageWorkspace());
    }

    // The Video destination is the make-video pane; an image handed over becomes its draft.
    void videoDestinationMakesVideosFromImages()
    {
        launch();
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-video"))->click();
        QCOMPARE(m_window->currentDetail(), m_window->videoPage());
        QVERIFY(m_window->videoPage());
        // The window and its video page each answer this question, and the two answers have to
        // agree.
        QVERIFY(!m_window->runwareIsReady());
        QVERIFY(!m_window->videoPage()->runwareIsReady());
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-chat"))->click();
        GeneratedImage image;
        image.data = test::pngImage(64, 48);
        image.mimeType = QStringLiteral("image/png");
        // Called from the chat on purpose. The destination changes at once, while the draft
        // arrives later, which is why only the draft is waited for.
        m_window->makeVideoDraft(image);
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::video));
        QTRY_VERIFY(m_app->videoModel().draft().has_value());
        QWidget *gallery = m_window->makeVideoGalleryPage(m_window);
        QVERIFY(gallery && gallery->findChild<VideoGalleryView *>());
        // The page was made for the caller and not placed as a destination, so the test deletes it
        // instead of leaving it in the window until cleanup().
        delete gallery;
    }

    // Two destinations lead to the same chat. Choosing a row gives conversation(id), which
    // highlights that row, and the Chat button gives the plain chat kind, which highlights none.
    // The active conversation is the same in both.
    void conversationRowActivatesItsConversation()
    {
        launch();
        QCOMPARE(chat().activeConversationID(), m_ids.first());
        clickRow(1);
        QCOMPARE(m_window->destination(), WorkspaceDestination::conversation(m_ids.at(1)));
        QCOMPARE(chat().activeConversationID(), m_ids.at(1));
        QTRY_VERIFY(m_window->toolbarPicker()->isVisible());
        // "Chat" keeps it active and only changes the highlighted row.
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-chat"))->click();
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::chat));
        QCOMPARE(chat().activeConversationID(), m_ids.at(1));
        QVERIFY(list()->selectionModel()->selectedIndexes().isEmpty());
        QCOMPARE(m_window->windowTitle(), chat().activeConversation()->title + QStringLiteral(" \u2014 Tessary"));
        // The stories workspace names itself, or its selected story.
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-stories"))->click();
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Stories \u2014 Tessary"));
        // The gallery and video pages name themselves.
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-gallery"))->click();
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Gallery — Tessary"));
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-video"))->click();
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Video \u2014 Tessary"));
        // The speech page names itself.
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-speech"))->click();
        QCOMPARE(m_window->currentDetail(), m_window->speechPage());
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Speech \u2014 Tessary"));
    }

    void newConversationShortcut()
    {
        launch();
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-speech"))->click();
        // Sent while another page is up, so the shortcut must work for the whole window and also
        // bring the chat forward.
        QTest::keyClick(m_window, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(chat().conversations().size(), 3);
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::chat));
        // The new conversation goes to the front of the list and becomes active, yet the
        // destination is the plain chat kind and not a conversation(id).
        QCOMPARE(chat().activeConversationID(), chat().conversations().first().id);
        QCOMPARE(list()->model()->rowCount(), 3);
    }

    void clearingIsOfferedOnlyWithConversations()
    {
        launch(false);
        auto *clear = m_window->findChild<QPushButton *>(QStringLiteral("clear-conversations"));
        QVERIFY(!clear->isEnabled());
        QCOMPARE(clear->text(), QStringLiteral("Clear Conversations…"));
        QCOMPARE(clear->accessibleDescription(),
                 QStringLiteral("Asks for confirmation before deleting saved conversations"));
        // The button must follow the list while the window is open, so creating the first
        // conversation enables it at once.
        m_window->createConversation();
        QVERIFY(clear->isEnabled());
    }

    // Deleting the conversation the sidebar shows switches to "Chat" before it is removed.
    void deletingTheSelectedConversation()
    {
        launch();
        m_window->setDestination(WorkspaceDestination::conversation(m_ids.first()));
        bool stillThereWhenSwitching = false;
        // Looks the conversation up at the very moment of the switch. If it were removed first,
        // the lookup would fail and the flag would stay false.
        connect(m_window, &ContentView::destinationChanged, this,
                [&] { stillThereWhenSwitching = hasConversation(m_ids.first()); });
        m_window->requestDeletion(m_ids.first());
        QMessageBox *box = m_window->openConfirmation();
        QCOMPARE(box->text(), QStringLiteral("Delete Conversation?"));
        // The expected text is built while the conversation still exists, since its title cannot
        // be read after the deletion.
        QCOMPARE(box->informativeText(),
                 QStringLiteral("“") + chat().conversations().first().title
                     + QStringLiteral("” and its messages will be removed from this computer."));
        press(box, QStringLiteral("Delete"));
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::chat));
        QVERIFY(stillThereWhenSwitching);
        QVERIFY(!hasConversation(m_ids.first()));
    }

    void deletingAnotherConversationKeepsTheDestination()
    {
        launch();
        m_window->setDestination(WorkspaceDestination::conversation(m_ids.first()));
        m_window->requestDeletion(m_ids.at(1));
        // Cancel first, to show that asking alone removes nothing. The second request then needs a
        // confirmation of its own.
        press(m_window->openConfirmation(), QStringLiteral("Cancel"));
        QVERIFY(hasConversation(m_ids.at(1)));
        m_window->requestDeletion(m_ids.at(1));
        press(m_window->openConfirmation(), QStringLiteral("Delete"));
        // The highlighted conversation is a different one, so the window stays on it, unlike when
        // the shown conversation is deleted.
        QCOMPARE(m_window->destination(), WorkspaceDestination::conversation(m_ids.first()));
        QVERIFY(!hasConversation(m_ids.at(1)));
    }

    // Return takes the safe button of every destructive confirmation.
    void returnNeverConfirmsADestructiveChoice_data()
    {
        // Each row holds the object name of a confirmation and the text of its safe button. The
        // name also selects, in the test, how that confirmation is brought up.
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("safe");
        QTest::newRow("delete") << QStringLiteral("delete-conversation-confirmation") << QStringLiteral("Cancel");
        QTest::newRow("clear all") << QStringLiteral("clear-conversations-confirmation") << QStringLiteral("Cancel");
        QTest::newRow("leave private mode")
            << QStringLiteral("leave-private-mode-confirmation") << QStringLiteral("Stay Private");
    }
    void returnNeverConfirmsADestructiveChoice()
    {
        QFETCH(QString, confirmation);
        QFETCH(QString, safe);
        launch();
        PrivateModeController &privateMode = m_app->privateMode();
        if (confirmation == QStringLiteral("delete-conversation-confirmation")) {
            m_window->requestDeletion(m_ids.first());
        } else if (confirmation == QStringLiteral("clear-conversations-confirmation")) {
            m_window->requestClearingConversations();
        } else {
            // This confirmation is opened by a state change in the controller: the window reacts
            // to the confirming flag and puts up the box.
            privateMode.enter();
            privateMode.setConfirmingExit(true);
        }
        auto *box = m_window->findChild<QMessageBox *>(confirmation);
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        // Return goes to the default button, so the safe choice must hold that role before the key
        // is pressed.
        QCOMPARE(box->defaultButton()->text(), safe);
        // Wide enough for its own title, which a window manager would otherwise cut.
        QFont bold = box->font();
        bold.setBold(true);
        QVERIFY(box->width() > QFontMetrics(bold).horizontalAdvance(box->windowTitle()));
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(!m_window->findChild<QMessageBox *>(confirmation));
        // Only one of the three rows enters private mode, and the comparison holds the test to
        // that. It is left again before the conversations are checked.
        if (privateMode.isActive()) {
            privateMode.leave();
            QCOMPARE(confirmation, QStringLiteral("leave-private-mode-confirmation"));
        }
        QVERIFY(hasConversation(m_ids.first()) && hasConversation(m_ids.at(1)));
    }

    // Opening a row's actions leaves the highlight on the conversation that is shown.
    void rowActionsKeepTheHighlight()
    {
        launch();
        m_window->setDestination(WorkspaceDestination::conversation(m_ids.first()));
        QListView *view = list();
        const QRect other = view->visualRect(view->model()->index(1, 0));
        // Gives the selected row, or -1 when none or several are selected, so a selection that has
        // spread to a second row also fails.
        const auto highlighted = [view] {
            const QModelIndexList rows = view->selectionModel()->selectedIndexes();
            return rows.size() == 1 ? rows.first().row() : -1;
        };
        // Neither a right click on the second row nor a left click on its actions button may
        // select it, as selecting a row would switch the conversation.
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, other.center());
        QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, other.center());
        QCOMPARE(highlighted(), 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          ConversationRowDelegate::actionsButtonRect(other).center());
        auto *menu = m_window->findChild<QMenu *>(QStringLiteral("conversation-actions"));
        QVERIFY(menu);
        QCOMPARE(highlighted(), 0);
        QCOMPARE(m_window->destination(), WorkspaceDestination::conversation(m_ids.first()));
        // An open popup takes mouse and keyboard input, so it is closed before the test ends.
        menu->close();
    }

    void settingsOpensWithControlComma()
    {
        launch();
        // Shortcuts are delivered to the active window only, and being exposed does not yet mean
        // being active.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTest::keyClick(m_window, Qt::Key_Comma, Qt::ControlModifier);
        QWidget *settings = nullptr;
        // The settings are a top-level window of their own, so they are looked for among the
        // application's windows and not below the main one.
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->objectName() == QStringLiteral("settings-window"))
                settings = window;
        QVERIFY(settings);
        QTRY_VERIFY(settings->isVisible());
    }

    // Symbols that the window shows with no text of their own beside them, or as the only sign
    // of a state: each needs an icon of the symbolic theme (a name the theme lacks also costs a
    // parse of the much larger fallback theme on the way to nothing).
    void shownSymbolsHaveIcons_data()
    {
        QTest::addColumn<QString>("symbol");
        for (const char *symbol : {"mic", "sparkles", "checkmark.square", "cloud.sun.fill",
                                   "photo.badge.exclamationmark", "square.and.pencil", "sparkles.rectangle.stack"})
            QTest::newRow(symbol) << QString::fromLatin1(symbol);
    }

    void shownSymbolsHaveIcons()
    {
        QFETCH(QString, symbol);
        const test::IconThemeRestorer restoreTheme;
        useAdwaita();
        // A well-known icon name tells whether the theme is installed at all. Without it every row
        // would fail because of the machine and not because of a wrong symbol name, so the row is
        // skipped.
        if (QIcon::fromTheme(QStringLiteral("user-trash-symbolic")).isNull())
            QSKIP("no symbolic icon theme installed");
        QVERIFY(!symbolIcon(symbol).isNull());
    }

    // The symbol icons take the palette's text colour, so they stay readable in dark mode.
    void symbolIconsFollowThePalette()
    {
        const test::IconThemeRestorer restoreTheme;
        useAdwaita();
        const QPalette original = QGuiApplication::palette();
        // Takes the darkest of the nearly opaque pixels. The soft edges are left out because they
        // only partly carry the icon's colour. An icon without opaque pixels yields 255, which the
        // check against the light palette would then reject.
        const auto lightness = [](const QIcon &icon) {
            const QImage image = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
            int darkest = 255;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 200)
                        darkest = std::min(darkest, QColor(image.pixel(x, y)).lightness());
            return darkest;
        };
        if (symbolIcon(QStringLiteral("trash")).isNull())
            QSKIP("no symbolic icon theme installed");
        QPalette dark = original;
        dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
        dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
        QGuiApplication::setPalette(dark);
        // The icon is requested anew after each palette change, because the colour is expected
        // from the palette in force at that time.
        const int onDark = lightness(symbolIcon(QStringLiteral("trash")));
        QPalette light = original;
        light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
        QGuiApplication::setPalette(light);
        const int onLight = lightness(symbolIcon(QStringLiteral("trash")));
        // Put back before the checks: a failing check returns from the test at once and would
        // leave the changed palette to the tests after it.
        QGuiApplication::setPalette(original);
        // The text colours have a lightness of 240 and 16. The limits of 200 and 60 leave room for
        // rendering while still keeping the two cases well apart.
        QVERIFY2(onDark > 200, qPrintable(QString::number(onDark)));
        QVERIFY2(onLight < 60, qPrintable(QString::number(onLight)));
    }

    // Once shown and settled, nothing keeps the main thread laying out or painting.
    void idleMeansIdle_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("inspector");
        // A count of -1 means no conversation at all, whereas 0 would stand for a conversation
        // without messages.
        QTest::newRow("empty chat") << -1 << false;
        QTest::newRow("long conversation") << 200 << false;
        QTest::newRow("inspector open") << 6 << true;
    }
    void idleMeansIdle()
    {
        QFETCH(int, messages);
        QFETCH(bool, inspector);
        // A blinking text cursor is the one repaint that belongs to an idle window.
        const int flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        // Restores the blinking on every way out, including the early return of a failed check.
        const auto restore = qScopeGuard([flashTime] { QApplication::setCursorFlashTime(flashTime); });
        QList<ChatConversation> conversations;
        if (messages >= 0)
            conversations.append(test::conversation(QStringLiteral("Long"), messages));
        // Launched here and not through launch(), as each row needs its own set of conversations.
        m_app =
            std::make_unique<TessaryApp>(HarnessSetup{test::writeFixture(m_folder, conversations), true, std::nullopt});
        m_window = &m_app->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        if (inspector) {
            m_window->toggleInspector();
            QVERIFY(m_window->inspectorColumn()->isVisible());
        }
        // Starts counting only after the window is exposed and the inspector is open, so the work
        // of opening them is mostly past.
        WindowActivity activity(*m_window);
        // Settled: half a second without a layout request or a paint.
        QDeadlineTimer settling(20000);
        // Counts in rounds of half a second and leaves after the first silent one. The deadline of
        // 20 seconds is looked at only after a busy round, and the failure then lists the widgets
        // seen in that round.
        for (;;) {
            activity.count = 0;
            activity.seen.clear();
            QTest::qWait(500);
            if (activity.count == 0)
                break;
            QVERIFY2(!settling.hasExpired(), qPrintable(activity.seen.join(u", ")));
        }
        // The count is 0 when the loop ends, so anything found after these two seconds happened in
        // a window that had already been quiet. That catches slow timers which fit between two
        // rounds.
        QTest::qWait(2000);
        QVERIFY2(activity.count == 0, qPrintable(activity.seen.join(u", ")));
    }

    void clearAllLeavesChat()
    {
        launch();
        // Starts from another page, so that ending on the chat shows a real change of destination.
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-stories"))->click();
        m_window->findChild<QPushButton *>(QStringLiteral("clear-conversations"))->click();
        QMessageBox *box = m_window->openConfirmation();
        QCOMPARE(box->informativeText(),
                 QStringLiteral(
                     "Every conversation and message will be removed from this computer. This cannot be undone."));
        press(box, QStringLiteral("Clear All"));
        QCOMPARE(m_window->destination(), WorkspaceDestination::of(Kind::chat));
        QVERIFY(!hasConversation(m_ids.first()) && !hasConversation(m_ids.at(1)));
    }

    void renameRefusesABlankTitle()
    {
        launch();
        // A title of nothing but spaces and line breaks is refused, and the return value says so.
        QVERIFY(!m_window->renameConversation(m_ids.first(), QStringLiteral("  \n ")));
        // Outer spaces are dropped and inner runs become one space, so the stored title is "Lisbon
        // in May".
        QVERIFY(m_window->renameConversation(m_ids.first(), QStringLiteral("  Lisbon   in May ")));
        auto *model = list()->model();
        // With its default arguments match() stops at the first hit, so a size of 1 means that a
        // row starting with this text was found, not that there is only one.
        const auto renamed = model->match(model->index(0, 0), Qt::DisplayRole, QStringLiteral("Lisbon in May"));
        QCOMPARE(renamed.size(), 1);
        // An id that no conversation has is refused as well, even though the title itself would
        // do.
        QVERIFY(!m_window->renameConversation(QUuid::createUuid(), QStringLiteral("Nowhere")));
    }

    void renameSheetRenamesTheConversation()
    {
        launch();
        m_window->requestRename(m_ids.first());
        auto *sheet = m_window->findChild<ConversationRenameSheet *>(QStringLiteral("rename-conversation-sheet"));
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        QCOMPARE(sheet->title(), chat().conversations().first().title);
        auto *field = sheet->findChild<QLineEdit *>();
        // Selects the old title so that typing replaces it instead of adding to it.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Lisbon in May"));
        QTest::keyClick(field, Qt::Key_Return);
        // The sheet is destroyed a little after Return, so its disappearance is waited for.
        QTRY_VERIFY(!m_window->findChild<ConversationRenameSheet *>(QStringLiteral("rename-conversation-sheet")));
        // Looked up by id and not by position, so the check does not depend on where the renamed
        // conversation stands in the list.
        QVERIFY(std::any_of(chat().conversations().cbegin(), chat().conversations().cend(),
                            [this](const ChatConversation &c) {
                                return c.id == m_ids.first() && c.title == QStringLiteral("Lisbon in May");
                            }));
    }

    void versionLine()
    {
        QCoreApplication::setApplicationVersion(QString());
        // A build given as a number does not count: with an integer property and an empty version,
        // both parts read Unknown.
        qApp->setProperty("applicationBuild", 7);
        QCOMPARE(AppIdentity::current().versionLine(), QStringLiteral("Version Unknown (Unknown)"));
        // Version and build are set before the launch, so the label finds them when the window is
        // built.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.1"));
        qApp->setProperty("applicationBuild", QStringLiteral("40"));
        launch();
        auto *line = m_window->findChild<QLabel *>(QStringLiteral("app-edition-build-identity"));
        QCOMPARE(line->text(), QStringLiteral("Version 2.1 (40)"));
        QCOMPARE(line->accessibleName(), QStringLiteral("Hollin edition, version 2.1, build 40"));
    }

    void researchToggleAndColumn()
    {
        launch(false);
        auto *toggle = m_window->findChild<QToolButton *>(QStringLiteral("inspector-toggle"));
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Show Rurer Evedudedo, 0 artifacts"));
        QCOMPARE(toggle->accessibleDescription(), QStringLiteral("Hidden"));
        // Without an active conversation the toggle has nothing to open, so the click must leave
        // the column hidden.
        toggle->click();
        QVERIFY(!m_window->inspectorColumn()->isVisible());

        m_window->createConversation();
        toggle->click();
        QVERIFY(m_window->inspectorColumn()->isVisible());
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Hide Rurer Evedudedo, 0 artifacts"));
        QCOMPARE(toggle->toolTip(), QStringLiteral("Hide Rurer Evedudedo"));
        // The open state is kept with the conversation and not only in the window, which is why
        // the column can come back after a visit to another page.
        QVERIFY(chat().activeConversation()->isInspectorPresented);
        // Dragging left widens the column from 320 to its bound of 340. Without this, the 320
        // expected at the end could just as well be a width that was never changed.
        m_window->inspectorColumn()->dragChanged(-100);
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-images"))->click();
        QVERIFY(!m_window->inspectorColumn()->isVisible());
        // Back on the chat the column starts again at its initial width.
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-chat"))->click();
        QVERIFY(m_window->inspectorColumn()->isVisible());
        QCOMPARE(m_window->inspectorColumn()->displayedWidth(), 320.0);
    }

    // Each row gives a destination, the models chosen there and the providers to be named. The
    // part of a model id before the colon names its provider; the two local ones are never listed.
    void noticeProviders_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<std::optional<ModelID>>("model");
        QTest::addColumn<std::optional<ModelID>>("illustrator");
        QTest::addColumn<bool>("galleryVideos");
        QTest::addColumn<QList<ProviderID>>("providers");
        const std::optional<ModelID> none;
        const std::optional<ModelID> cloud = ModelID(QStringLiteral("anthropic:claude"));
        const std::optional<ModelID> bridge = ModelID(QStringLiteral("localKelvo:granite"));
        const std::optional<ModelID> mlx = ModelID(QStringLiteral("localMLX:qwen"));
        const std::optional<ModelID> illustrator = ModelID(QStringLiteral("runware:flux"));
        using List = QList<ProviderID>;
        QTest::newRow("chat, cloud model") << int(Kind::chat) << cloud << none << false << List{ProviderID::anthropic};
        QTest::newRow("conversation, cloud model")
            << int(Kind::conversation) << cloud << none << false << List{ProviderID::anthropic};
        QTest::newRow("chat, bridge") << int(Kind::chat) << bridge << none << false << List{};
        QTest::newRow("chat, managed MLX") << int(Kind::chat) << mlx << none << false << List{};
        QTest::newRow("chat, no model") << int(Kind::chat) << none << none << false << List{};
        // The destination decides what counts: a gallery of videos names the video provider and
        // ignores the cloud model chosen in the chat.
        QTest::newRow("gallery of videos") << int(Kind::gallery) << cloud << none << true << List{ProviderID::runware};
        QTest::newRow("gallery of images, none chosen") << int(Kind::gallery) << cloud << none << false << List{};
        QTest::newRow("video") << int(Kind::video) << none << none << false << List{ProviderID::runware};
        // The videos flag is set here but belongs to the gallery, so speech still names nobody.
        QTest::newRow("speech") << int(Kind::speech) << cloud << none << true << List{};
        QTest::newRow("stories, cloud narrator")
            << int(Kind::stories) << cloud << none << false << List{ProviderID::anthropic};
        QTest::newRow("stories, local narrator, cloud illustrator")
            << int(Kind::stories) << bridge << illustrator << false << List{ProviderID::runware};
        // With both in the cloud the narrator's provider comes before the illustrator's, and the
        // comparison is sensitive to that order.
        QTest::newRow("stories, both in the cloud")
            << int(Kind::stories) << cloud << illustrator << false << List{ProviderID::anthropic, ProviderID::runware};
        QTest::newRow("stories, both local") << int(Kind::stories) << bridge << mlx << false << List{};
    }
    void noticeProviders()
    {
        QFETCH(int, kind);
        QFETCH(std::optional<ModelID>, model);
        QFETCH(std::optional<ModelID>, illustrator);
        QFETCH(bool, galleryVideos);
        QFETCH(QList<ProviderID>, providers);
        const bool stories = Kind(kind) == Kind::stories;
        // The model column plays two parts. On Stories it is passed as the narrator and the chat
        // model is left empty; everywhere else it is the chat model and there is no narrator.
        // Every destination gets a random id, on which no expected list depends.
        QCOMPARE(ContentView::noticeProviders({Kind(kind), QUuid::createUuid()}, stories ? std::nullopt : model,
                                              std::nullopt, galleryVideos, stories ? model : std::nullopt, illustrator),
                 providers);
    }

    // Several names are joined with "and" and take the plural, "receive" and "their". A single
    // name takes "receives" and "its", as the two tests below expect.
    void noticeNamesEveryProvider()
    {
        QCOMPARE(
            ContentView::noticeText({ProviderID::anthropic, ProviderID::runware}),
            QStringLiteral("Private mode keeps nothing on this computer, but Anthropic and Runware receive what you "
                           "send under their own terms."));
    }

    void noticeFollowsPrivateMode()
    {
        launch();
        // Clears the chat's model, so that a provider named below can come only from the
        // destination.
        chat().selectProviderModel(std::nullopt);
        auto *notice = m_window->findChild<QLabel *>(QStringLiteral("private-mode-cloud-notice"));
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-video"))->click();
        QVERIFY(!notice->isVisible());
        m_app->privateMode().enter();
        // Entering private mode must update the notice at once, with no change of page.
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(),
                 QStringLiteral("Private mode keeps nothing on this computer, but Runware receives what "
                                "you send under its own terms."));
        m_window->findChild<QToolButton *>(QStringLiteral("workspace-navigation-speech"))->click();
        // Private mode is still on here. The notice goes because the speech page has no provider
        // to name.
        QVERIFY(!notice->isVisible());
        m_app->privateMode().leave();
    }

    // On Stories the notice names the illustrator's provider behind a local narrator.
    void storiesNoticeNamesACloudIllustrator()
    {
        launch();
        ModelDescriptor narrator;
        narrator.id = ModelID(QStringLiteral("localKelvo:granite"));
        narrator.displayName = QStringLiteral("Granite");
        ModelDescriptor illustrator;
        // The provider is given separately because the model's own name contains a colon as well.
        illustrator.id = ModelID(ProviderID::runware, QStringLiteral("runware:100@1"));
        illustrator.displayName = QStringLiteral("FLUX");
        // Declared before the window that borrows it, so the window is destroyed first and never
        // holds a dead coordinator.
        test::FakeStoryWorkspaceCoordinator stories;
        stories.offeredTextModels = {narrator};
        stories.offeredImageModels = {illustrator};
        stories.selectNarratorModel(narrator.id);
        ContentView::Dependencies dependencies;
        dependencies.chatModel = &m_app->chatModel();
        dependencies.defaults = &m_app->standardDefaults();
        dependencies.privateMode = &m_app->privateMode();
        dependencies.storyModel = &stories;
        dependencies.isRunningUnderTests = true;
        ContentView window(std::move(dependencies));
        window.show();
        window.setDestination(WorkspaceDestination::of(Kind::stories));
        QVERIFY(window.storiesPage());
        auto *notice = window.findChild<QLabel *>(QStringLiteral("private-mode-cloud-notice"));
        m_app->privateMode().enter();
        // Private mode is on, but the narrator is local and no illustrator is chosen, so nobody
        // receives anything and the notice stays away.
        QVERIFY(!notice->isVisible());
        // Choosing the cloud illustrator brings the notice, naming its provider.
        stories.selectImageModel(illustrator.id);
        QVERIFY(notice->isVisible());
        QCOMPARE(notice->text(), QStringLiteral("Private mode keeps nothing on this computer, but Runware receives "
                                                "what you send under its own terms."));
        m_app->privateMode().leave();
    }

    void leavePrivateModeConfirmation()
    {
        launch();
        PrivateModeController &privateMode = m_app->privateMode();
        privateMode.enter();
        privateMode.setConfirmingExit(true);
        auto *box = m_window->findChild<QMessageBox *>(QStringLiteral("leave-private-mode-confirmation"));
        QVERIFY(box);
        press(box, QStringLiteral("Stay Private"));
        // Staying clears the request to leave but not the mode itself. The flag has to fall, or
        // setting it again below would be no change.
        QVERIFY(!privateMode.isConfirmingExit());
        QVERIFY(privateMode.isActive());
        // The old box must be gone before the next request, since the search by name could
        // otherwise return it instead of the new one.
        QTRY_VERIFY(!m_window->findChild<QMessageBox *>(QStringLiteral("leave-private-mode-confirmation")));
        privateMode.setConfirmingExit(true);
        press(m_window->findChild<QMessageBox *>(QStringLiteral("leave-private-mode-confirmation")),
              QStringLiteral("Discard and Leave"));
        QVERIFY(!privateMode.isActive());
        QVERIFY(!privateMode.isConfirmingExit());
    }

    void firstRunSheet()
    {
        launch(true, false);
        auto *sheet = qobject_cast<OnboardingView *>(m_window->firstRunSheet());
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        // Moves the sheet away from its first state, so that the welcome page and the default
        // provider found later prove that a new sheet was built.
        sheet->setSelectedProvider(ProviderID::anthropic);
        sheet->setRoute(OnboardingRoute::provider);
        // Closed from outside it counts as finished, as its own controls do.
        sheet->close();
        QVERIFY(m_window->hasCompletedOnboarding());
        QTRY_VERIFY(!m_window->firstRunSheet());
        // The walkthrough brings a new sheet, on its welcome page with its first choices.
        m_window->findChild<QAction *>(QStringLiteral("toolbar-local-setup-walkthrough"))->trigger();
        // Asking for the walkthrough takes the completion back until the new sheet is finished
        // too.
        QVERIFY(!m_window->hasCompletedOnboarding());
        sheet = qobject_cast<OnboardingView *>(m_window->firstRunSheet());
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        // No route stands for the welcome page, before any path has been chosen.
        QCOMPARE(sheet->route(), std::nullopt);
        QCOMPARE(sheet->selectedProvider(), ProviderID::openAI);
        sheet->setRoute(OnboardingRoute::workspace);
        sheet->findChild<QPushButton *>(QStringLiteral("onboarding-open-workspace"))->click();
        QVERIFY(m_window->hasCompletedOnboarding());
        QTRY_VERIFY(!m_window->firstRunSheet());
    }

    void toolbarPickerFollowsTheChatLists()
    {
        launch();
        ChatProviderToolbarPicker *picker = m_window->toolbarPicker();
        // Nothing listed yet: the plain local picker.
        QVERIFY(!picker->showsProviderPicker());
        QCOMPARE(picker->localPicker()->toolTip(), QStringLiteral("Choose a local model"));
        QCOMPARE(picker->localPicker()->currentText(), QString());
        QCOMPARE(picker->localPicker()->placeholderText(), QStringLiteral("No Local Models"));
        QVERIFY(picker->localPicker()->minimumWidth() >= 180);
        // Drives the refresh to its end, so the lists are filled and the picker has switched by
        // the time the next lines read them.
        test::await(chat().refreshModels(false));
        // Availability rows alone bring the provider picker, with its explanations.
        QVERIFY(!chat().providerAvailability().isEmpty());
        QVERIFY(picker->showsProviderPicker());
        QVERIFY(picker->providerPicker()->isEnabled());
    }

    // The ":latest" ending is removed as often as it occurs, so "a:latest:latest" becomes "a". The
    // match is case-sensitive and leaves "b:LATEST" alone.
    void localModelTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("latest") << QStringLiteral("llama3:latest") << QStringLiteral("llama3");
        QTest::newRow("twice") << QStringLiteral("a:latest:latest") << QStringLiteral("a");
        QTest::newRow("other case") << QStringLiteral("b:LATEST") << QStringLiteral("b:LATEST");
    }
    void localModelTitles()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QCOMPARE(ChatProviderToolbarPicker::localModelTitle(name), title);
    }

    // A change of the bridge or of the local images, and the catalogue hook, each refresh the
    // story models once, without asking for the local catalogue again.
    void storyModelsFollowTheRefreshes()
    {
        TessaryApp app(HarnessSetup{});
        // Collects the argument of every call, so one list shows both how often the hook ran and
        // with which value. It is declared before the view whose hook refers to it.
        QList<bool> calls;
        ContentView::Dependencies dependencies;
        dependencies.chatModel = &app.chatModel();
        dependencies.isRunningUnderTests = true;
        // The hook itself is a plain function, so the call is recorded immediately. The task it
        // returns comes from an inner coroutine that captures nothing and therefore does not
        // depend on the lambda object, which is gone by the time the task is awaited.
        dependencies.refreshStoryModels = [&calls](bool refreshLocalCatalog) {
            calls.append(refreshLocalCatalog);
            return []() -> QCoro::Task<> { co_return; }();
        };
        ContentView view(dependencies);
        test::await(view.refreshAfterBridgeChange());
        QCOMPARE(calls, QList<bool>{false});
        test::await(view.refreshAfterLocalImagesChange());
        // The extra parentheses keep the comma between the values from splitting the macro's
        // arguments.
        QCOMPARE(calls, (QList<bool>{false, false}));
        test::await(view.refreshModelLists());
        QCOMPARE(calls, (QList<bool>{false, false, false}));
    }

    // Discovering the user's own server always starts from an emptied catalogue; other
    // providers join a discovery under way.
    void catalogueHookInvalidatesTheCustomServer()
    {
        auto custom = std::make_shared<HeldAdapter>(ProviderID::openAICompatible);
        auto openAI = std::make_shared<HeldAdapter>(ProviderID::openAI);
        // The registry asks this callback for the settings. Both tested providers are enabled and
        // authorised for data sharing; one also has a credential and the custom server has a base
        // URL.
        auto registry = std::make_shared<ProviderRegistry>(
            QList<std::shared_ptr<ProviderAdapter>>{custom, openAI}, []() -> QCoro::Task<ProviderSettingsSnapshot> {
                ProviderSettingsSnapshot snapshot;
                snapshot.enabledProviders = {ProviderID::openAI, ProviderID::openAICompatible, ProviderID::localKelvo};
                snapshot.credentialProviders = {ProviderID::openAI};
                snapshot.dataSharingAuthorizedProviders = snapshot.enabledProviders;
                snapshot.openAICompatibleBaseURL = QStringLiteral("http://127.0.0.1:8080/v1");
                co_return snapshot;
            });
        for (auto adapter : {custom, openAI}) {
            auto first = ContentView::refreshProviderCatalog(registry, adapter->descriptor().id);
            // Waits until the first discovery is under way and held at the gate, so that the
            // second request really meets a running one.
            QTRY_COMPARE(adapter->calls, 1);
            auto second = ContentView::refreshProviderCatalog(registry, adapter->descriptor().id);
            // Gives the second request time to reach the registry while the gate is still shut.
            // Opening it too early would let the first finish, and there would be nothing left to
            // join or replace.
            QTest::qWait(50);
            adapter->gate.finish();
            // The first request to the custom server is cancelled by the second and may end with
            // an exception, which is of no interest here. The second is awaited outside the block,
            // so its failure would not be hidden.
            try {
                test::await(std::move(first));
            } catch (...) {
            }
            test::await(std::move(second));
        }
        // The custom server is asked twice, and the first discovery's token is cancelled. The
        // other provider is asked once, because its second request shared the answer of the first.
        QCOMPARE(custom->calls, 2);
        QVERIFY(custom->cancellations.first().isCancelled());
        QCOMPARE(openAI->calls, 1);
    }
};

// Creates the QApplication that widgets need and runs the slots one after another. The moc output
// has to follow the class, which is declared in this source file.
QTEST_MAIN(tst_ContentView)
#include "tst_ContentView.moc"
