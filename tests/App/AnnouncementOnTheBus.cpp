// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AccessibilityBusListener.h"
#include "AppTestSupport.h"
#include "GalleryTestSupport.h"
#include "ImageFixtures.h"
#include "StoryNarratorStandIn.h"
#include "TryPatience.h"
#include "VideoScreenFixture.h"

#include "AccessibilityAnnouncement.h"
#include "AccessibilityEventThinning.h"
#include "AsyncClock.h"
#include "ChatView.h"
#include "ChatViewModel.h"
#include "Composer.h"
#include "ComposerTextField.h"
#include "ContentView.h"
#include "DialogFocusReturn.h"
#include "FutureHand.h"
#include "GalleryBrowserPane.h"
#include "GalleryDestinationView.h"
#include "GallerySelectionControls.h"
#include "GalleryTileView.h"
#include "GalleryUpscaleControls.h"
#include "ImageGalleryLightbox.h"
#include "ImageGalleryWorkspace.h"
#include "ImageGenerationView.h"
#include "ImageGenerationViewModel.h"
#include "ImageUpscaleController.h"
#include "ImageUpscaling.h"
#include "InferenceError.h"
#include "KeyboardOpenedMenus.h"
#include "ProviderCredentialRow.h"
#include "StoriesView.h"
#include "StoryReadPane.h"
#include "StorySceneCards.h"
#include "StorySceneLog.h"
#include "StoryImportPreviewView.h"
#include "StoryTitleActionView.h"
#include "StoryToolbar.h"
#include "VideoPlaybackControls.h"
#include "VideoView.h"
#include "SettingsWindow.h"
#include "TessaryApp.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// The window on screen with the keyboard, as a user's is when they work in it.
bool showActive(QWidget &window)
{
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// The Gallery destination over this many kept pictures.
void showGallery(TessaryApp &app, ContentView &window, int count)
{
    test::keepGalleryPictures(app, count, QSize(16, 16), 0xff102030);
    window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::gallery));
}

// Gives the Gallery's grid the keyboard, as Tab would; whether it has it.
bool focusGrid(GalleryTileView &grid)
{
    grid.setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([&grid] { return grid.hasFocus(); });
}

// The app over an empty fixture, its window active on the Gallery of `count` pictures, the
// grid holding the keyboard.
struct GalleryOnScreen {
    QTemporaryDir folder;
    TessaryApp app{HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt}};
    ContentView &window = app.showMainWindow();
    GalleryBrowserPane *browser = nullptr;
    GalleryTileView *grid = nullptr;

    bool show(int count)
    {
        if (!showActive(window))
            return false;
        showGallery(app, window, count);
        browser = window.galleryPage()->imageWorkspace()->browser();
        grid = browser->gridView();
        return focusGrid(*grid);
    }
};

// The window's notification that was last given a text starting so.
QAccessibleInterface *notificationSaying(QWidget &window, const QString &start)
{
    for (QWidget *notice : window.findChildren<QWidget *>(AccessibilityAnnouncement::objectName())) {
        QAccessibleInterface *candidate = QAccessible::queryAccessibleInterface(notice);
        if (candidate && candidate->text(QAccessible::Name).startsWith(start))
            return candidate;
    }
    return nullptr;
}

// An upscaler that makes each copy (a PNG of the scaled size) after a short while, or fails.
class PacedUpscaler final : public ImageUpscaling {
public:
    std::optional<QString> failure;

    QCoro::Task<UpscaledImage> upscale(QByteArray image, int scale, Progress progress,
                                       CancellationToken cancellation) override
    {
        progress(0.5);
        co_await SystemClock::shared().sleep(std::chrono::milliseconds(300), cancellation);
        if (failure)
            throw InferenceError::server(*failure);
        const QSize size = QImage::fromData(image).size() * scale;
        co_return UpscaledImage{test::pngImage(size.width(), size.height()), u"R-ESRGAN 4x+"_s};
    }
    QSize imagePixelSize(const QByteArray &image, int, bool) const override { return QImage::fromData(image).size(); }
};

// A clip player that does what it is told and reports it from the event loop, as the media
// module does.
class ReportingPlayback final : public VideoMedia::Playback {
public:
    explicit ReportingPlayback(VideoMedia::PlaybackHandlers handlers)
        : m_handlers(std::move(handlers))
    {}

    void play() override { setPlaying(true); }
    void pause() override { setPlaying(false); }
    bool isPlaying() const override { return m_playing; }
    qint64 positionMilliseconds() const override { return 0; }
    qint64 durationMilliseconds() const override { return 5000; }
    void seek(qint64) override {}
    bool hasSoundOutput() const override { return false; }
    double volume() const override { return 1; }
    void setVolume(double) override {}
    void release() override { setPlaying(false); }

private:
    void setPlaying(bool playing)
    {
        m_playing = playing;
        QTimer::singleShot(0, [report = m_handlers.playingChanged, playing] {
            if (report)
                report(playing);
        });
    }

    VideoMedia::PlaybackHandlers m_handlers;
    bool m_playing = false;
};

} // namespace

// Listens on the accessibility bus as a screen reader does and sees what the app sends there.
class tst_AnnouncementOnTheBus : public test::AccessibilityBusListener {
    Q_OBJECT

    // The path of the object that was focused last.
    QString lastFocused() const
    {
        for (auto it = m_signals.crbegin(); it != m_signals.crend(); ++it) {
            if (it->member == u"StateChanged" && it->kind == u"focused" && it->detail1 == 1)
                return it->path;
        }
        return QString();
    }
    // The signals by member and kind, for a failure's message.
    QString signalKinds() const
    {
        QMap<QString, int> kinds;
        for (const Signal &signal : std::as_const(m_signals))
            ++kinds[signal.member + u' ' + signal.kind];
        QStringList counted;
        for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
            counted.append(it.key() + u' ' + QString::number(it.value()));
        return QString::number(m_signals.size()) + u" events: "_s + counted.join(u", "_s);
    }
    // How often the window's notification that says exactly `text` came on screen.
    qsizetype timesSaid(QWidget &window, const QString &text)
    {
        QAccessibleInterface *notification = notificationSaying(window, text);
        return notification && notification->text(QAccessible::Name) == text ? timesShown(notification) : 0;
    }
    // Opens the button's menu with Space, as the keyboard does, and reads which item the bus
    // says has the focus while it is open. (The bridge holds key events until the registry has
    // seen them: the menu opens, and runs its own loop, later.)
    QString focusedOnOpening(QAbstractButton *button, QMenu *menu)
    {
        button->setFocus(Qt::TabFocusReason);
        QTest::qWait(300);
        m_signals.clear();
        QString focused;
        bool done = false;
        int ticks = 0;
        QTimer watch;
        watch.setInterval(100);
        connect(&watch, &QTimer::timeout, this, [&] {
            ++ticks;
            if (!menu->isVisible()) {
                done = ticks > 150;
                return;
            }
            if (!menu->activeAction() || (lastFocused().isEmpty() && ticks < 150))
                return;
            focused = lastFocused();
            done = true;
            menu->close();
        });
        watch.start();
        QTest::keyClick(button, Qt::Key_Space);
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            menu->close();
        return focused;
    }
    // Until the bridge sends what the app does: focus moved between two controls.
    bool warmUp(QWidget *first, QWidget *second)
    {
        const bool ready = waitForTheBridge(
            [&] {
                QWidget *target = QApplication::focusWidget() == first ? second : first;
                target->setFocus(Qt::OtherFocusReason);
            },
            [&] { return !m_signals.isEmpty(); });
        QTest::qWait(300);
        m_signals.clear();
        return ready;
    }

    // Opens a menu with the keyboard (`open` presses its key) and chooses the item `text` with
    // Return once it shows; `menu` finds the open menu. The bridge holds key events until the
    // registry has seen them, so the menu opens, and may run its own loop, later.
    bool chooseFromMenu(const std::function<void()> &open, const std::function<QMenu *()> &menu, const QString &text)
    {
        bool chosen = false;
        QTimer watch;
        watch.setInterval(100);
        connect(&watch, &QTimer::timeout, this, [&] {
            QMenu *shown = menu();
            if (chosen || !shown || !shown->isVisible())
                return;
            for (QAction *action : shown->actions()) {
                if (action->text() == text) {
                    shown->setActiveAction(action);
                    QTest::keyClick(shown, Qt::Key_Return);
                    chosen = true;
                }
            }
        });
        watch.start();
        open();
        return QTest::qWaitFor([&] { return chosen && !(menu() && menu()->isVisible()); }, 20000);
    }
    // The index of the last signal that the object's state turned on; -1 for none.
    qsizetype lastTurnedOn(QAccessibleInterface *object, const QString &state) const
    {
        const QString path = pathOf(object);
        for (qsizetype at = m_signals.size() - 1; at >= 0; --at) {
            const Signal &signal = m_signals.at(at);
            if (signal.member == u"StateChanged" && signal.kind == state && signal.detail1 == 1 && signal.path == path)
                return at;
        }
        return -1;
    }
    // The parent of the object at `path`, as the bridge answers a screen reader that walks up.
    QString parentOnTheBus(const QString &path) const
    {
        QString service;
        for (const Signal &signal : m_signals)
            service = signal.service;
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        call.setArguments({u"org.a11y.atspi.Accessible"_s, u"Parent"_s});
        QDBusPendingCall pending = m_bus->asyncCall(call, 10000);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 15000))
            return QString();
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QString();
        const QDBusArgument reference =
            reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
        QString owner;
        QDBusObjectPath parent;
        reference.beginStructure();
        reference >> owner >> parent;
        reference.endStructure();
        return parent.path();
    }
    // The objects above `object` up to the application, as a screen reader walks them.
    QStringList ancestorsOnTheBus(QAccessibleInterface *object) const
    {
        QStringList ancestors;
        QString path = pathOf(object);
        while (ancestors.size() < 12) {
            path = parentOnTheBus(path);
            if (path.isEmpty() || path == u"/org/a11y/atspi/null")
                break;
            ancestors.append(path);
            if (path == u"/org/a11y/atspi/accessible/root")
                break;
        }
        return ancestors;
    }
    // How often the focus came to an object, any object.
    qsizetype focusEvents() const
    {
        return std::count_if(m_signals.cbegin(), m_signals.cend(), [](const Signal &signal) {
            return signal.member == u"StateChanged" && signal.kind == u"focused" && signal.detail1 == 1;
        });
    }

private Q_SLOTS:
    void cleanup() { stopListening(); }

    // An error comes on screen as a notification: one "showing" change of an object whose name
    // is the spoken text, and nothing else that carries the text.
    void anErrorIsShownOnceAsANotification()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(listen());

        const QString error = QStringLiteral("The model server stopped answering.");
        const QString spoken = ChatView::announcementText(error);
        app.chatModel().setErrorMessage(QStringLiteral("warming up"));
        auto *notice = window.findChild<QWidget *>(QStringLiteral("accessibility-announcement"));
        QVERIFY(notice);
        QAccessibleInterface *notification = QAccessible::queryAccessibleInterface(notice);
        QVERIFY(waitForTheBridge(
            [&] {
                app.chatModel().setErrorMessage(std::nullopt);
                app.chatModel().setErrorMessage(QStringLiteral("warming up"));
            },
            [&] { return timesShown(notification) > 0; }));
        m_signals.clear();
        app.chatModel().setErrorMessage(std::nullopt);
        app.chatModel().setErrorMessage(error);
        QTRY_VERIFY(timesShown(notification) > 0);
        QTest::qWait(300);
        QCOMPARE(timesShown(notification), 1);
        QCOMPARE(notification->role(), QAccessible::Notification);
        QCOMPARE(notification->text(QAccessible::Name), spoken);
        QVERIFY(window.findChild<ChatView *>()->errorBanner()->isVisible());
    }

    // The Gallery speaks through the window's announcer as every destination does: deleting the
    // selection comes on screen once, as the sentence the user hears.
    void aGalleryDeletionIsAnnouncedOnce()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        showGallery(app, window, 2);
        GalleryBrowserPane *browser = window.galleryPage()->imageWorkspace()->browser();
        GallerySelectionControls *bar = browser->selectionControls();
        QVERIFY(listen());

        // The bar's own notification, found by what it was last given.
        AccessibilityAnnouncement::post(*bar, u"warming up"_s);
        QAccessibleInterface *notification = nullptr;
        for (QWidget *notice : window.findChildren<QWidget *>(AccessibilityAnnouncement::objectName())) {
            QAccessibleInterface *candidate = QAccessible::queryAccessibleInterface(notice);
            if (candidate && candidate->text(QAccessible::Name) == u"warming up")
                notification = candidate;
        }
        QVERIFY(notification);
        QVERIFY(waitForTheBridge([&] { AccessibilityAnnouncement::post(*bar, u"warming up"_s); },
                                 [&] { return timesShown(notification) > 0; }));
        m_signals.clear();

        browser->setSelected(browser->visibleItems().at(0).image.id, true);
        bar->askToDeleteSelected();
        QMessageBox *box = bar->deleteConfirmation();
        QVERIFY(box);
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::DestructiveRole)
                button->click();
        }
        QCOMPARE(app.imageModel().generatedImages().size(), 1);
        QTRY_VERIFY(timesShown(notification) > 0);
        QTest::qWait(300);
        QCOMPARE(timesShown(notification), 1);
        QCOMPARE(notification->role(), QAccessible::Notification);
        QCOMPARE(notification->text(QAccessible::Name), u"Selected images deleted from the gallery"_s);
    }

    // A failure in the Stories workspace comes on screen once as the workspace's notification,
    // named with the failure's sentence.
    void aStoriesFailureIsShownOnceAsANotification()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::stories));
        StoriesView *stories = window.storiesPage();
        QVERIFY(stories);
        QVERIFY(listen());

        const QString warmUp = QStringLiteral("warming up");
        stories->setOperationError(warmUp);
        QAccessibleInterface *notification = nullptr;
        for (QWidget *notice : window.findChildren<QWidget *>(AccessibilityAnnouncement::objectName())) {
            QAccessibleInterface *candidate = QAccessible::queryAccessibleInterface(notice);
            if (candidate->text(QAccessible::Name) == warmUp)
                notification = candidate;
        }
        QVERIFY(notification);
        QVERIFY(waitForTheBridge(
            [&] {
                stories->setOperationError(std::nullopt);
                stories->setOperationError(warmUp);
            },
            [&] { return timesShown(notification) > 0; }));
        m_signals.clear();
        stories->setOperationError(std::nullopt);
        const QString error = QStringLiteral("The story file could not be read.");
        stories->setOperationError(error);
        QTRY_VERIFY(timesShown(notification) > 0);
        QTest::qWait(300);
        QCOMPARE(timesShown(notification), 1);
        QCOMPARE(notification->role(), QAccessible::Notification);
        QCOMPARE(notification->text(QAccessible::Name), error);
        QVERIFY(stories->operationErrorBanner()->isVisible());
    }

    // A key typed into any credential field never reaches the bus, in any event of any object;
    // what the field reports instead is as many bullets. Typing sends a handful of events per
    // character.
    void secretsStayOffTheBus()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SettingsWindow &settings = app.openSettings(SettingsTab::providers);
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        settings.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&settings));
        QVERIFY(listen());
        for (ProviderCredentialRow *row : settings.findChildren<ProviderCredentialRow *>())
            row->setExpanded(true);
        // The bridge is told about the listener before typing starts.
        QVERIFY(waitForTheBridge([&] { settings.setSelectedTab(SettingsTab::providers); },
                                 [&] { return !m_signals.isEmpty(); }));

        // Letters that no text of the app puts together.
        const QString key = QStringLiteral("zqxjvzqxjv");
        int fields = 0;
        for (SettingsTab tab : {SettingsTab::providers, SettingsTab::tools}) {
            settings.setSelectedTab(tab);
            for (QLineEdit *field : settings.findChildren<QLineEdit *>()) {
                if (field->echoMode() == QLineEdit::Normal || !field->isVisible())
                    continue;
                ++fields;
                field->setFocus(Qt::TabFocusReason);
                QTest::qWait(50);
                m_signals.clear();
                QTest::keyClicks(field, key);
                field->clear();
                QTest::qWait(300);
                for (const Signal &signal : std::as_const(m_signals)) {
                    for (const QString &text : signal.texts) {
                        const bool leaked = (text.size() == 1 && key.contains(text)) || text.contains(u"zq")
                                            || text.contains(u"xj") || text.contains(u"jv");
                        QVERIFY2(!leaked, qPrintable(field->objectName() + u": "_s + signal.member + u' ' + signal.kind
                                                     + u' ' + text));
                    }
                }
                const qsizetype perCharacter = m_signals.size() / (key.size() + 1);
                QVERIFY2(perCharacter <= 8, qPrintable(field->objectName() + u": "_s + signalKinds()));
            }
        }
        QVERIFY2(fields >= 3, qPrintable(QString::number(fields)));
    }

    // Typing a message sends a handful of events per character, not one per control.
    void typingInTheComposerSendsAHandfulOfEvents()
    {
        QTemporaryDir folder;
        TessaryApp app(
            HarnessSetup{test::writeFixture(folder, {test::conversation(u"Tides"_s, 4)}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(showActive(window));
        QVERIFY(listen());
        QWidget *field = window.findChild<QWidget *>(u"chat-composer-field"_s);
        QVERIFY(field);
        field->setFocus(Qt::TabFocusReason);
        QVERIFY(waitForTheBridge([&] { QTest::keyClick(field, Qt::Key_A); }, [&] { return !m_signals.isEmpty(); }));
        QTest::qWait(300);
        m_signals.clear();
        const QString typed = u"when is high tide"_s;
        QTest::keyClicks(field, typed);
        QTest::qWait(300);
        QVERIFY2(m_signals.size() <= 8 * typed.size(), qPrintable(QString::number(m_signals.size())));
    }

    // The Gallery's grid keeps the keyboard focus and moves its current tile; a screen reader
    // follows that tile as the focused item of a list and hears Space select it (checked).
    void theGallerysCurrentTileIsTheFocusedItem()
    {
        GalleryOnScreen gallery;
        QVERIFY(gallery.show(3));
        GalleryTileView *grid = gallery.grid;
        QTRY_VERIFY(grid->hasFocus() && grid->tileAt(grid->currentIndex()));
        QVERIFY(listen());
        const auto currentItem = [grid] {
            return QAccessible::queryAccessibleInterface(grid->tileAt(grid->currentIndex()));
        };
        QVERIFY(
            waitForTheBridge([&] { QTest::keyClick(grid, grid->currentIndex() == 0 ? Qt::Key_Right : Qt::Key_Left); },
                             [&] { return timesTurnedOn(currentItem(), u"focused"_s) > 0; }));
        QTest::qWait(300);
        m_signals.clear();

        // Tabbing into the grid lands on its current tile, after the grid itself.
        gallery.window.findChild<QWidget *>(u"gallery-select-all"_s)->setFocus(Qt::BacktabFocusReason);
        grid->setFocus(Qt::TabFocusReason);
        const auto lastFocused = [&] {
            for (auto it = m_signals.crbegin(); it != m_signals.crend(); ++it) {
                if (it->member == u"StateChanged" && it->kind == u"focused" && it->detail1 == 1)
                    return it->path;
            }
            return QString();
        };
        const QString tilePath =
            u"/org/a11y/atspi/accessible/"_s + QString::number(QAccessible::uniqueId(currentItem()));
        QTRY_COMPARE(lastFocused(), tilePath);
        QTest::qWait(300);
        QCOMPARE(lastFocused(), tilePath);
        m_signals.clear();

        const int before = grid->currentIndex();
        QTest::keyClick(grid, before == 0 ? Qt::Key_Right : Qt::Key_Left);
        QTRY_VERIFY(grid->currentIndex() != before);
        QAccessibleInterface *item = currentItem();
        QCOMPARE(item->role(), QAccessible::ListItem);
        QVERIFY(item->state().focused && !item->state().selected);
        QVERIFY(item->text(QAccessible::Name).contains(u" of 3"_s));
        QTRY_COMPARE(timesTurnedOn(item, u"focused"_s), 1);
        QTest::keyClick(grid, Qt::Key_Space);
        QTRY_VERIFY(item->state().selected);
        QVERIFY(item->state().checked);
        QTRY_COMPARE(timesTurnedOn(item, u"checked"_s), 1);
    }

    // Tabbing into the conversation list, no conversation shown, tells of its first row after
    // the list: a reader spoke "List with 1 item" alone, and Down on the only row said nothing.
    void theConversationListTellsItsRow()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {test::conversation(u"Harbour questions"_s, 2)}), true,
                                    std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(showActive(window));
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::chat));
        auto *list = window.findChild<QAbstractItemView *>(u"conversation-list"_s);
        QWidget *field = window.chatView()->composer()->textField();
        QVERIFY(listen());
        QVERIFY(warmUp(field, list));
        field->setFocus(Qt::BacktabFocusReason);
        QTest::qWait(300);
        m_signals.clear();

        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->currentIndex().isValid());
        const int current = list->currentIndex().row();
        QAccessibleInterface *row = QAccessible::queryAccessibleInterface(list)->tableInterface()->cellAt(current, 0);
        QCOMPARE(row->text(QAccessible::Name), list->model()->index(current, 0).data().toString());
        QVERIFY(!row->text(QAccessible::Name).isEmpty());
        QTRY_COMPARE(lastFocused(), pathOf(row));
        QTest::qWait(300);
        QCOMPARE(lastFocused(), pathOf(row));
    }

    // Settings opened again shows the last status it said, and says nothing of it: only a new
    // result is news.
    void aStatusShownAgainIsNotSaidAgain_data()
    {
        QTest::addColumn<bool>("heldAsItCloses");
        QTest::newRow("said, then closed") << false;
        QTest::newRow("posted as the window closes") << true;
    }
    void aStatusShownAgainIsNotSaidAgain()
    {
        QFETCH(bool, heldAsItCloses);
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(showActive(window));
        SettingsWindow &settings = app.openSettings(SettingsTab::providers);
        QVERIFY(showActive(settings));
        ProviderCredentialRow *row = settings.findChild<ProviderCredentialRow *>();
        QVERIFY(row);
        QVERIFY(listen());
        AccessibilityAnnouncement::post(*row, u"Connected. Found 1 model."_s);
        auto *notice = settings.findChild<QWidget *>(AccessibilityAnnouncement::objectName());
        QVERIFY(notice);
        QAccessibleInterface *notification = QAccessible::queryAccessibleInterface(notice);
        if (!heldAsItCloses)
            QVERIFY(waitForTheBridge([&] { AccessibilityAnnouncement::post(*row, u"Connected. Found 1 model."_s); },
                                     [&] { return timesShown(notification) > 0; }));

        const QPointer<SettingsWindow> kept(&settings);
        // Still held for the screen reader when the window goes.
        if (heldAsItCloses)
            AccessibilityAnnouncement::post(*row, u"Credential saved in keyring."_s);
        settings.close();
        QTRY_VERIFY(kept && !settings.isVisible());
        QVERIFY(showActive(window));
        QTest::qWait(300);
        m_signals.clear();
        QCOMPARE(&app.openSettings(), &settings);
        QVERIFY(showActive(settings));
        QTest::qWait(600);
        QCOMPARE(timesShown(notification), 0);
        // A new result is said.
        AccessibilityAnnouncement::post(*row, u"Credential removed."_s);
        QTRY_COMPARE(timesShown(notification), 1);
    }

    // A render's step changes its progress and step texts; the studio's other controls, set
    // again on every refresh, send nothing. A backlog of such events made Orca drop the
    // render's announcements.
    void aRenderStepSendsAHandfulOfEvents()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::images));
        ImageGenerationView *studio = window.imagesPage();
        QVERIFY(studio);
        ImageGenerationViewModel &model = app.imageModel();
        model.setIsGenerating(true);
        model.setGenerationStage(ImageGenerationStage::generating);
        int step = 0;
        // As a poll of the bridge does: the contact time, the step, the stage and its preview.
        const auto nextStep = [&] {
            ++step;
            model.setGenerationLastContactAt(QDateTime::currentDateTimeUtc());
            model.setProgress(ImageProgress{step, 1000});
            model.setGenerationStage(ImageGenerationStage::generating);
            const qint64 shown = studio->livePreviewImage().cacheKey();
            model.setPreviewImageData(test::pngImage(24, 24, 0xff000000u + quint32(step)));
            studio->refreshNow();
            QTRY_VERIFY(studio->livePreviewImage().cacheKey() != shown);
        };
        QVERIFY(listen());
        QVERIFY(waitForTheBridge(nextStep, [&] { return !m_signals.isEmpty(); }));
        QTest::qWait(300);
        m_signals.clear();
        constexpr int steps = 10;
        for (int i = 0; i < steps; ++i)
            nextStep();
        QTest::qWait(300);
        QVERIFY2(m_signals.size() <= 6 * steps, qPrintable(QString::number(m_signals.size())));
    }

    // A story turn sends a handful of events however long the story is: the turn's state, the
    // new scene's card, the scene spoken once it is complete, and the focus where the next
    // action is taken: the new scene's first choice, or the action field after a typed action.
    void aStoryTurnSendsAHandfulOfEvents_data()
    {
        QTest::addColumn<int>("scenes");
        QTest::addColumn<bool>("typed");
        QTest::newRow("scene 2, a choice") << 1 << false;
        QTest::newRow("scene 31, a choice") << 30 << false;
        QTest::newRow("scene 31, a typed action") << 30 << true;
    }
    void aStoryTurnSendsAHandfulOfEvents()
    {
        QFETCH(int, scenes);
        QFETCH(bool, typed);
        test::StoryInTheApp fixture;
        QVERIFY(fixture.open(scenes));
        StoryWorkspaceCoordinating &model = fixture.stories->model();
        QTRY_VERIFY(fixture.latestCard() && !fixture.latestCard()->choiceButtons().isEmpty());
        QPushButton *choice = fixture.latestCard()->choiceButtons().first();
        QPlainTextEdit *field = fixture.stories->findChild<FutureHand *>()->actionField();
        QVERIFY(listen());
        QVERIFY(warmUp(choice, field));

        QWidget *pressed = typed ? static_cast<QWidget *>(field) : choice;
        pressed->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), pressed);
        if (typed)
            QTest::keyClicks(field, u"Light the lantern"_s);
        QTest::qWait(300);
        m_signals.clear();
        QTest::keyClick(pressed, typed ? Qt::Key_Return : Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isGenerating() && model.scenePresentations().size() == scenes + 1, 30000);
        QCOMPARE(model.errorMessage(), std::nullopt);
        const QString heading = u"Scene "_s + QString::number(scenes + 1) + u". "_s;
        QTRY_VERIFY_WITH_TIMEOUT(notificationSaying(*fixture.stories->window(), heading), 10000);
        // The log's notification says that the turn is writing (the focus on the draft says it
        // after a choice), then the scene.
        QAccessibleInterface *spoken = notificationSaying(*fixture.stories->window(), heading);
        const int shows = typed ? 2 : 1;
        QTRY_COMPARE(timesShown(spoken), shows);
        QCOMPARE(spoken->text(QAccessible::Name), heading + test::narratedText(scenes + 1));

        QWidget *next = typed ? static_cast<QWidget *>(fixture.stories->findChild<FutureHand *>()->actionField())
                              : fixture.latestCard()->choiceButtons().value(0);
        QVERIFY(next);
        QTRY_COMPARE(QApplication::focusWidget(), next);
        QTRY_COMPARE(lastFocused(), pathOf(QAccessible::queryAccessibleInterface(next)));
        QTest::qWait(1000);
        QCOMPARE(timesShown(spoken), shows);
        // A handful: Stop and the draft coming and going, the new card, the focus twice, the
        // story's library row, the new choices' hints, the scene spoken (after a typed action,
        // also the field emptied and "Writing the next scene…" said). Besides those, each
        // control the turn disables tells that it is and that it is again (as "enabled" and
        // "sensitive"): the toolbar's, the Branch buttons of the cards within a screen of view,
        // the pressed card's and the new card's choices. A story of 30 scenes sent 300 events; now
        // 44 at scene 2 and about 60 at scene 31.
        QHash<QString, int> stateChanges;
        qsizetype others = 0;
        for (const Signal &signal : std::as_const(m_signals)) {
            if (signal.member == u"StateChanged" && (signal.kind == u"enabled" || signal.kind == u"sensitive"))
                ++stateChanges[signal.path];
            else
                ++others;
        }
        QVERIFY2(m_signals.size() <= 72, qPrintable(signalKinds()));
        QVERIFY2(others <= 26, qPrintable(signalKinds()));
        QVERIFY2(stateChanges.size() <= 14, qPrintable(signalKinds()));
        for (auto it = stateChanges.cbegin(); it != stateChanges.cend(); ++it)
            QVERIFY2(it.value() <= 4, qPrintable(it.key() + u' ' + signalKinds()));
    }

    // Undo, a branch, an export and an import each say what they did, once, after the
    // workspace's rebuild; after a branch the focus is on the branch's latest choice.
    void storyActionsSayWhatTheyDid()
    {
        test::StoryInTheApp fixture;
        QVERIFY(fixture.open(30));
        StoryWorkspaceCoordinating &model = fixture.stories->model();
        QWidget &window = *fixture.stories->window();
        QTRY_VERIFY(fixture.latestCard() && !fixture.latestCard()->choiceButtons().isEmpty());
        QPushButton *choice = fixture.latestCard()->choiceButtons().first();
        StoryToolbar *toolbar = fixture.stories->storyToolbar();
        QVERIFY(listen());
        QVERIFY(warmUp(choice, toolbar->actionsButton()));

        // A turn, then Ctrl+Z undoes it.
        choice->setFocus(Qt::TabFocusReason);
        QTest::keyClick(choice, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isGenerating() && model.scenePresentations().size() == 31, 30000);
        QTRY_VERIFY(toolbar->undoButton()->isEnabled());
        QTest::qWait(1500);
        m_signals.clear();
        // Sent to a control the undo keeps: the bridge drops a held key event whose widget went.
        toolbar->actionsButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(toolbar->actionsButton(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(model.scenePresentations().size(), 30);
        QTRY_COMPARE_WITH_TIMEOUT(timesSaid(window, u"Turn undone. 30 scenes."_s), 1, 10000);
        // Asked for from the story's commands: play goes on at the scene now latest.
        QTRY_VERIFY(fixture.latestCard() && !fixture.latestCard()->choiceButtons().isEmpty());
        QTRY_COMPARE(QApplication::focusWidget(), fixture.latestCard()->choiceButtons().first());

        // A branch from the latest scene.
        QTRY_VERIFY(model.canBranch());
        QTest::qWait(1500);
        m_signals.clear();
        fixture.stories->requestBranch(30);
        auto *sheet = qobject_cast<StoryTitleActionView *>(fixture.stories->sheetDialog());
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->saveButton()->isEnabled());
        sheet->saveButton()->click();
        const QString branched = u"Branch created: Harbour Lights (branch)."_s;
        QTRY_COMPARE_WITH_TIMEOUT(timesSaid(window, branched), 1, 15000);
        QCOMPARE(fixture.stories->navigationTitle(), u"Harbour Lights (branch)"_s);
        QTRY_VERIFY(fixture.latestCard() && !fixture.latestCard()->choiceButtons().isEmpty());
        QTRY_COMPARE(QApplication::focusWidget(), fixture.latestCard()->choiceButtons().first());
        QTRY_VERIFY(window.isActiveWindow());

        // Its playthrough exported, then imported as a copy.
        QTest::qWait(1500);
        m_signals.clear();
        const QString file = fixture.folder.filePath(u"branch.story.json"_s);
        fixture.stories->exportPlaythrough();
        QFileDialog *panel = fixture.stories->exportPanel();
        QVERIFY(panel);
        panel->selectFile(file);
        static_cast<QDialog *>(panel)->accept();
        QTRY_COMPARE_WITH_TIMEOUT(timesSaid(window, u"Playthrough exported to branch.story.json."_s), 1, 15000);
        QVERIFY(QFile::exists(file));
        QTest::qWait(1500);
        m_signals.clear();
        fixture.stories->beginImport();
        QFileDialog *importer = fixture.stories->importer();
        QVERIFY(importer);
        importer->selectFile(file);
        static_cast<QDialog *>(importer)->accept();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<StoryImportPreviewView *>(fixture.stories->sheetDialog()), 15000);
        auto *preview = qobject_cast<StoryImportPreviewView *>(fixture.stories->sheetDialog());
        QTRY_VERIFY(preview->importButton()->isEnabled());
        preview->importButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(timesSaid(window, u"Story imported: Harbour Lights (branch) (copy)."_s), 1, 15000);
        QTest::qWait(1500);
        QCOMPARE(timesSaid(window, u"Story imported: Harbour Lights (branch) (copy)."_s), 1);
    }

    // A menu opened from its button with the keyboard starts on its first item, which a screen
    // reader hears as the focus: the Story Actions menu and the gallery's Upscale menu.
    void aMenuOpenedFromTheKeyboardIsRead()
    {
        test::StoryInTheApp fixture;
        QVERIFY(fixture.open(3));
        StoryToolbar *toolbar = fixture.stories->storyToolbar();
        QVERIFY(listen());
        QTRY_VERIFY(fixture.latestCard() && !fixture.latestCard()->choiceButtons().isEmpty());
        QVERIFY(warmUp(fixture.latestCard()->choiceButtons().first(), toolbar->actionsButton()));
        QMenu *actions = toolbar->actionsMenu();
        const QString read = focusedOnOpening(toolbar->actionsButton(), actions);
        QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(actions);
        QVERIFY(menu && menu->childCount() > 0);
        QCOMPARE(read, pathOf(menu->child(0)));
        QCOMPARE(menu->child(0)->text(QAccessible::Name), u"Special settings…"_s);

        ContentView &window = *qobject_cast<ContentView *>(fixture.stories->window());
        showGallery(fixture.app, window, 1);
        GalleryBrowserPane *browser = window.galleryPage()->imageWorkspace()->browser();
        browser->setSelected(browser->visibleItems().at(0).image.id, true);
        GalleryUpscaleControls *upscale = browser->selectionControls()->upscaleControls();
        QTRY_VERIFY(upscale->menuButton()->isVisible() && upscale->menuButton()->isEnabled());
        QMenu *scales = upscale->menuButton()->menu();
        const QString scale = focusedOnOpening(upscale->menuButton(), scales);
        QAccessibleInterface *scaleMenu = QAccessible::queryAccessibleInterface(scales);
        QCOMPARE(scale, pathOf(scaleMenu->child(0)));
    }

    // A file dialog that closes gives the keyboard back to the window and the control that
    // opened it (Choose Image… in Video), with no window manager to do it: cancelled, or a file
    // typed into its name field and Return pressed while the field's completer still shows its
    // list (Qt activates no window while a popup is open). The button keeps the keyboard while
    // the chosen image is read, and turns into Change Image….
    void theFocusComesBackAfterAFileDialog_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("cancelled") << false;
        QTest::newRow("typed, the completer open") << true;
    }
    void theFocusComesBackAfterAFileDialog()
    {
        QFETCH(bool, chosen);
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(showActive(window));
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::video));
        auto *choose = window.videoPage()->findChild<QPushButton *>(u"video-choose-image"_s);
        QVERIFY(choose);
        QTemporaryDir pictures;
        const QString still = pictures.filePath(u"still-harbour.png"_s);
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(still));
        QVERIFY(listen());
        QVERIFY(warmUp(choose, window.findChild<QWidget *>(u"workspace-navigation-chat"_s)));
        choose->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), choose);
        choose->click();
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = window.videoPage()->findChild<QFileDialog *>()) && dialog->isActiveWindow());
        m_signals.clear();
        if (chosen) {
            auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
            QVERIFY(name && name->completer());
            QTRY_COMPARE(QApplication::focusWidget(), name);
            QTest::keyClicks(name, still.chopped(8));
            if (!QApplication::activePopupWidget())
                name->completer()->complete();
            QTRY_VERIFY(QApplication::activePopupWidget());
            QTest::keyClicks(QApplication::activePopupWidget(), still.right(8));
            QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : name,
                            Qt::Key_Return);
        } else {
            dialog->reject();
        }
        QTRY_VERIFY(window.isActiveWindow());
        QTRY_VERIFY(!window.videoPage()->findChild<QFileDialog *>());
        if (chosen)
            QTRY_COMPARE(choose->text(), u"Change Image\u2026"_s);
        QTRY_COMPARE(QApplication::focusWidget(), choose);
        QTRY_COMPARE(lastFocused(), pathOf(QAccessible::queryAccessibleInterface(choose)));
        QTest::keyClick(choose, Qt::Key_Tab);
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget() != choose);
        QVERIFY(window.isAncestorOf(QApplication::focusWidget()));
    }

    // Paging the lightbox says the image it comes to once, and nothing reads the dialog again:
    // Orca speaks a notification after the windows it stands in, a dialog as its name and every
    // label in it, so the notification stands outside. The keyboard stays where it was: on
    // Close or Next Image, on the new image's Save… (whose name says the image), or on Previous
    // Image when Next Image reaches the last image.
    void pagingTheLightboxSaysTheImageOnce_data()
    {
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("focused");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("focusedAfter");
        QTest::addColumn<QString>("said");
        const QString close = u"image-lightbox-close"_s;
        const QString next = u"image-lightbox-next"_s;
        QTest::newRow("Right on Close") << 1 << close << int(Qt::Key_Right) << 1 << close
                                        << u"Generated image 3 of 6"_s;
        QTest::newRow("Space on Next Image")
            << 1 << next << int(Qt::Key_Space) << 1 << next << u"Generated image 3 of 6"_s;
        QTest::newRow("Left on Save…") << 1 << u"save"_s << int(Qt::Key_Left) << -1 << u"save"_s << QString();
        QTest::newRow("Next Image to the last")
            << 4 << next << int(Qt::Key_Space) << 1 << u"image-lightbox-previous"_s << u"Generated image 6 of 6"_s;
    }
    void pagingTheLightboxSaysTheImageOnce()
    {
        QFETCH(int, opened);
        QFETCH(QString, focused);
        QFETCH(int, key);
        QFETCH(int, step);
        QFETCH(QString, focusedAfter);
        QFETCH(QString, said);
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(showActive(window));
        showGallery(app, window, 6);
        GalleryBrowserPane *browser = window.galleryPage()->imageWorkspace()->browser();
        browser->open(browser->visibleItems().at(opened));
        QPointer<ImageGalleryLightbox> lightbox = window.findChild<ImageGalleryLightbox *>(u"gallery-lightbox"_s);
        QVERIFY(lightbox);
        QTRY_VERIFY(lightbox->isActiveWindow());
        const auto closed = qScopeGuard([&] {
            if (lightbox)
                lightbox->close();
            QTRY_VERIFY(!lightbox);
        });
        const auto control = [lightbox](const QString &name) -> QWidget * {
            if (name == u"save")
                return lightbox->detailView()->exportActions()->saveButton();
            return lightbox->findChild<QWidget *>(name);
        };
        QVERIFY(listen());
        QVERIFY(warmUp(control(u"image-lightbox-close"_s), control(u"image-lightbox-fit"_s)));
        QWidget *pressed = control(focused);
        pressed->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), pressed);
        QTest::qWait(300);
        m_signals.clear();

        QTest::keyClick(pressed, Qt::Key(key));
        QTRY_COMPARE(lightbox->selectedID(), browser->visibleItems().at(opened + step).image.id);
        QWidget *after = control(focusedAfter);
        QTRY_COMPARE(QApplication::focusWidget(), after);
        QTest::qWait(1000);
        QCOMPARE(QApplication::focusWidget(), after);
        const auto timesAnyShown = [&] {
            qsizetype shown = 0;
            for (QWidget *notice : lightbox->findChildren<QWidget *>(AccessibilityAnnouncement::objectName()))
                shown += timesShown(QAccessible::queryAccessibleInterface(notice));
            return shown;
        };
        // What is said waits for a screen reader to have read the page's change.
        if (!said.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(timesAnyShown(), 1, 10000);
        const qsizetype shown = timesAnyShown();
        if (said.isEmpty()) {
            // The new Save… took the keyboard: its focus says the image.
            QCOMPARE(shown, 0);
            QCOMPARE(focusEvents(), 1);
            QCOMPARE(lastFocused(), pathOf(QAccessible::queryAccessibleInterface(after)));
            QCOMPARE(QAccessible::queryAccessibleInterface(after)->text(QAccessible::Name),
                     u"Save Generated image 1 of 6"_s);
            return;
        }
        QCOMPARE(focusEvents(), after == pressed ? 0 : 1);
        QCOMPARE(shown, 1);
        QAccessibleInterface *notification = notificationSaying(*lightbox, said);
        QVERIFY(notification);
        QCOMPARE(notification->text(QAccessible::Name), said);
        QCOMPARE(timesShown(notification), 1);
        const QStringList ancestors = ancestorsOnTheBus(notification);
        QVERIFY2(!ancestors.isEmpty() && ancestors.constLast() == u"/org/a11y/atspi/accessible/root",
                 qPrintable(ancestors.join(u", "_s)));
        QVERIFY2(!ancestors.contains(pathOf(QAccessible::queryAccessibleInterface(lightbox))),
                 qPrintable(ancestors.join(u", "_s)));
    }

    // The clip player's Play, pressed with Space, turns to Pause and says so once; pressed again
    // it turns back and says Play once. The keyboard stays on the button.
    void thePlayButtonSaysItsNewNameOnce()
    {
        QWidget window;
        auto *controls = new VideoPlaybackControls(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(controls);
        ReportingPlayback playback(controls->handlers({}, {}));
        controls->attach(&playback);
        window.resize(600, 120);
        window.show();
        QVERIFY(showActive(window));
        QPushButton *play = controls->playButton();
        QVERIFY(listen());
        QVERIFY(warmUp(play, controls->seekBar()));
        play->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), play);
        QTest::qWait(300);
        m_signals.clear();

        QTest::keyClick(play, Qt::Key_Space);
        QTRY_COMPARE(play->text(), u"Pause"_s);
        QAccessibleInterface *notification = notificationSaying(window, u"Pause"_s);
        QVERIFY(notification);
        QTRY_COMPARE(timesShown(notification), 1);
        QTest::qWait(500);
        QCOMPARE(timesShown(notification), 1);
        QCOMPARE(notification->text(QAccessible::Name), u"Pause"_s);
        QTest::keyClick(play, Qt::Key_Space);
        QTRY_COMPARE(play->text(), u"Play"_s);
        QTRY_COMPARE(timesShown(notification), 2);
        QTest::qWait(500);
        QCOMPARE(timesShown(notification), 2);
        QCOMPARE(notification->text(QAccessible::Name), u"Play"_s);
        QCOMPARE(QApplication::focusWidget(), play);
        QCOMPARE(focusEvents(), 0);
    }

    // A video's end is said as an image's is, once: the clip ready, or the failure and what is
    // left of the task. Stop Waiting takes the keyboard from Make Video while the task runs.
    void aVideosEndIsSaid_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("ready") << false;
        QTest::newRow("refused") << true;
    }
    void aVideosEndIsSaid()
    {
        QFETCH(bool, refused);
        DialogFocusReturn::install();
        test::VideoScreenWorkspace workspace;
        if (refused) {
            workspace.runware.script = [](const QString &task, int) -> std::optional<test::LoopbackReply> {
                return test::RunwareStandIn::refusal(400, task);
            };
        }
        VideoViewModel &model = workspace.start();
        VideoView view(model, workspace.environment(), [] {});
        view.resize(1000, 900);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setRunwareIsReady(true);
        model.setDraft(test::validShot());
        auto *make = view.findChild<QPushButton *>(u"video-generate-review"_s);
        auto *stop = view.findChild<QPushButton *>(u"video-stop-waiting"_s);
        QVERIFY(make && stop && make->isEnabled());
        QVERIFY(listen());
        QVERIFY(warmUp(make, view.findChild<QPushButton *>(u"video-choose-image"_s)));

        make->setFocus(Qt::TabFocusReason);
        make->click();
        QMessageBox *box = view.findChild<QMessageBox *>(u"video-render-confirmation"_s);
        QVERIFY(box);
        QTRY_VERIFY(box->isActiveWindow());
        QPushButton *generate = test::boxButton(box, u"Generate Video"_s);
        QVERIFY(generate);
        generate->click();
        QTRY_VERIFY(view.isActiveWindow());
        if (!refused) {
            QTRY_COMPARE(QApplication::focusWidget(), stop);
            QVERIFY(model.hasActiveTask());
        }
        QDeadlineTimer deadline(30000);
        while (model.hasActiveTask() && !deadline.hasExpired()) {
            workspace.clock.advance(std::chrono::seconds(2));
            QTest::qWait(50);
        }
        QVERIFY(!model.hasActiveTask());
        const QString said = refused ? *model.error() + u' ' + model.status() : u"Video ready in Gallery."_s;
        // A refused task is not kept: nothing of it can come.
        QVERIFY(said.endsWith(refused ? u"there is no task to recover. Planned shots are kept."_s
                                      : u"Video ready in Gallery."_s));
        QTRY_COMPARE(timesSaid(view, said), 1);
        QTest::qWait(300);
        QCOMPARE(timesSaid(view, said), 1);
        QVERIFY(QApplication::focusWidget() == make
                || QApplication::focusWidget() == view.findChild<QPushButton *>(u"video-choose-image"_s));
        QVERIFY(test::postersSettled());
    }

    // An upscale started from the Gallery's selection with the keyboard says how it ended, once,
    // as the studio's does: the copy added, or the failure; also while a filter is on and after
    // a visit to the studio, whose own controls follow the same batch.
    void aGalleryUpscaleIsSaid_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("studioFirst");
        QTest::addColumn<std::optional<QString>>("failure");
        QTest::newRow("a copy") << QString() << false << std::optional<QString>();
        QTest::newRow("a copy, filtered, after the studio") << u"harbour"_s << true << std::optional<QString>();
        QTest::newRow("a failure") << QString() << false << std::optional(u"The image server broke."_s);
        QTest::newRow("a failure, after the studio")
            << QString() << true << std::optional(u"The image server broke."_s);
    }
    void aGalleryUpscaleIsSaid()
    {
        QFETCH(QString, filter);
        QFETCH(bool, studioFirst);
        QFETCH(std::optional<QString>, failure);
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(showActive(window));
        auto upscaler = std::make_shared<PacedUpscaler>();
        upscaler->failure = failure;
        ImageUpscaleController &controller = app.imageModel().upscaleController();
        controller.setBackend(upscaler);
        if (studioFirst) {
            window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::images));
            QVERIFY(window.imagesPage());
        }
        showGallery(app, window, 2);
        GalleryBrowserPane *browser = window.galleryPage()->imageWorkspace()->browser();
        if (!filter.isEmpty())
            browser->setFilter(GalleryFilter{filter, std::nullopt, std::nullopt});
        GalleryTileView *grid = browser->gridView();
        GalleryUpscaleControls *upscale = browser->selectionControls()->upscaleControls();
        QVERIFY(listen());
        QVERIFY(warmUp(grid, browser->promptField()));

        // Space selects the current tile; the menu's 4× upscales it.
        grid->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(grid->hasFocus());
        QTest::keyClick(grid, Qt::Key_Space);
        QTRY_COMPARE(browser->selection().ids.size(), 1);
        QTRY_VERIFY(upscale->menuButton()->isEnabled());
        upscale->menuButton()->setFocus(Qt::BacktabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), upscale->menuButton());
        QTest::qWait(300);
        m_signals.clear();
        QVERIFY(chooseFromMenu([&] { QTest::keyClick(upscale->menuButton(), Qt::Key_Space); },
                               [&] { return upscale->menuButton()->menu(); }, u"4\u00d7"_s));
        QTRY_VERIFY_WITH_TIMEOUT(controller.completedCount() == 1 || controller.errorMessage(), 20000);
        QTRY_VERIFY(!controller.isRunning());
        QCOMPARE(app.imageModel().generatedImages().size(), failure ? 2 : 3);

        const QString said = failure ? *failure : u"Upscaled copy added to the gallery."_s;
        QTRY_COMPARE_WITH_TIMEOUT(timesSaid(window, said), 1, 10000);
        QTest::qWait(1500);
        QCOMPARE(timesSaid(window, said), 1);
        if (failure)
            QVERIFY(upscale->errorLabel()->isVisible());
    }

    // A result said right after a burst of changes (a grid renamed, a dialog's typing, the
    // focus back) comes on screen once a screen reader can have read them, and once: Orca drops
    // a notification that arrives behind some 50 waiting events, and prunes it when a focus
    // joins them.
    void aResultWaitsForTheBurstBeforeIt()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(showActive(window));
        auto *panel = new QWidget(&window);
        auto *grid = new QGridLayout(panel);
        QList<QLabel *> labels;
        for (int index = 0; index < 200; ++index) {
            labels.append(new QLabel(u"Tile %1"_s.arg(index), panel));
            grid->addWidget(labels.last(), index / 10, index % 10);
        }
        panel->setGeometry(0, 0, 800, 600);
        panel->show();
        panel->raise();
        QVERIFY(listen());
        QVERIFY(waitForTheBridge([&] { labels.first()->setText(labels.first()->text() + u'.'); },
                                 [&] { return !m_signals.isEmpty(); }));
        QTRY_COMPARE_WITH_TIMEOUT(AccessibilityEventThinning::readerCatchUp().count(), 0, 10000);
        m_signals.clear();

        QElapsedTimer clock;
        clock.start();
        for (int index = 0; index < int(labels.size()); ++index)
            labels[index]->setText(u"Image %1"_s.arg(index));
        const QString said = u"Upscaled copy added to the gallery."_s;
        AccessibilityAnnouncement::post(*panel, said);
        const std::chrono::milliseconds owed = AccessibilityEventThinning::readerCatchUp();
        QVERIFY(owed.count() > 0);
        QTRY_COMPARE_WITH_TIMEOUT(timesSaid(window, said), 1, 15000);
        QVERIFY2(clock.elapsed() >= owed.count(), qPrintable(QString::number(clock.elapsed())));
        const qsizetype shown = lastTurnedOn(notificationSaying(window, said), u"showing"_s);
        qsizetype lastRename = -1;
        for (qsizetype at = 0; at < m_signals.size(); ++at) {
            if (m_signals.at(at).member == u"PropertyChange")
                lastRename = at;
        }
        QVERIFY2(lastRename >= 0 && shown > lastRename, qPrintable(signalKinds()));
        QTest::qWait(1000);
        QCOMPARE(timesSaid(window, said), 1);
    }

    // A page left for another while the sheet around it was hidden (Back to the welcome page,
    // then another route) is told hidden once the sheet shows again: a reader that still took it
    // as showing read its text out with the sheet's.
    void aPageLeftWhileHiddenIsToldHidden()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(showActive(window));
        auto *sheet = new QWidget(&window);
        auto *layout = new QVBoxLayout(sheet);
        auto *left = new QLabel(u"The local page's checklist"_s, sheet);
        auto *chosen = new QLabel(u"The provider page"_s, sheet);
        layout->addWidget(left);
        layout->addWidget(chosen);
        chosen->hide();
        sheet->setGeometry(0, 0, 400, 200);
        sheet->show();
        sheet->raise();
        QVERIFY(listen());
        QVERIFY(waitForTheBridge([&] { left->setText(left->text() + u'.'); }, [&] { return !m_signals.isEmpty(); }));
        QTest::qWait(300);
        m_signals.clear();

        sheet->hide();
        left->hide();
        chosen->show();
        sheet->show();
        QAccessibleInterface *sheetOnTheBus = QAccessible::queryAccessibleInterface(sheet);
        QAccessibleInterface *leftOnTheBus = QAccessible::queryAccessibleInterface(left);
        QTRY_VERIFY(timesShown(sheetOnTheBus) > 0);
        const QString leftPath = pathOf(leftOnTheBus);
        QTRY_VERIFY2(std::any_of(m_signals.cbegin(), m_signals.cend(),
                                 [&](const Signal &signal) {
                                     return signal.member == u"StateChanged" && signal.kind == u"showing"
                                            && signal.detail1 == 0 && signal.path == leftPath;
                                 }),
                     qPrintable(signalKinds()));
    }

    // A copy that joins the Gallery renames the built tiles (their places moved) and sends little
    // besides: the filter menus, whose choices stayed, are not filled again, and the copy comes
    // once with its details. A screen reader works through every event before what is said
    // after them (the upscale's end), and drops that when too many wait.
    void aNewCopySendsAHandfulOfEvents()
    {
        GalleryOnScreen gallery;
        QVERIFY(gallery.show(6));
        GalleryBrowserPane *browser = gallery.browser;
        GalleryTileView *grid = gallery.grid;
        QVERIFY(listen());
        QVERIFY(warmUp(grid, browser->promptField()));
        QVERIFY(focusGrid(*grid));
        QTest::qWait(300);
        m_signals.clear();

        ImageGenerationViewModel &model = gallery.app.imageModel();
        const GeneratedImage original = model.generatedImages().at(2);
        ImageGalleryEntry copy;
        copy.image.id = QUuid::createUuid();
        copy.image.data = test::pngImage(16, 16, 0xff708090);
        copy.image.mimeType = u"image/png"_s;
        copy.recipe = *model.recipeForImage(original.id);
        copy.recipe.upscaleProvenance =
            ImageUpscaleProvenance{original.id, 2, QString(), QString(), u"sdapi-extra-single-image:R-ESRGAN 4x+"_s};
        model.addUpscaledImage(copy);
        QTRY_COMPARE(browser->visibleItems().size(), 7);
        QTest::qWait(1000);
        const QString menus[] = {pathOf(QAccessible::queryAccessibleInterface(browser->modelMenu())),
                                 pathOf(QAccessible::queryAccessibleInterface(browser->sizeMenu()))};
        const qsizetype menuEvents = std::count_if(m_signals.cbegin(), m_signals.cend(), [&](const Signal &signal) {
            return signal.path == menus[0] || signal.path == menus[1];
        });
        QVERIFY2(menuEvents == 0, qPrintable(signalKinds()));
        // Each built tile: its name and its parts' (check box, image, buttons); then the new tile,
        // the count and the grid's name.
        const qsizetype tiles = grid->builtIndexes().size();
        QVERIFY2(m_signals.size() <= 10 * tiles + 16,
                 qPrintable(QString::number(tiles) + u" tiles, "_s + signalKinds()));
    }

    // A tile's Save…, from its menu (Shift+F10), says that the file was written once the
    // window has the keyboard back, on the tile that opened the dialog: a screen reader reads
    // the returning focus first and would cut off what came before it. Tab then goes on from
    // the grid, as before the dialog.
    void aTilesSaveIsSaid()
    {
        DialogFocusReturn::install();
        GalleryOnScreen gallery;
        QVERIFY(gallery.show(3));
        ContentView &window = gallery.window;
        GalleryBrowserPane *browser = gallery.browser;
        GalleryTileView *grid = gallery.grid;
        QTRY_VERIFY(grid->hasFocus() && grid->tileAt(grid->currentIndex()));
        // Where Tab goes from the grid before any dialog.
        QTest::keyClick(grid, Qt::Key_Tab);
        QTRY_VERIFY(!grid->hasFocus());
        QWidget *afterGrid = QApplication::focusWidget();
        QVERIFY(afterGrid);
        QVERIFY(listen());
        QVERIFY(warmUp(grid, browser->promptField()));
        grid->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(grid->hasFocus());
        QTest::keyClick(grid, Qt::Key_Right);
        QTRY_COMPARE(grid->currentIndex(), 1);
        QAccessibleInterface *tile = QAccessible::queryAccessibleInterface(grid->tileAt(1));
        QTRY_VERIFY(timesTurnedOn(tile, u"focused"_s) > 0);
        QTest::qWait(300);
        m_signals.clear();

        const auto itemMenu = [browser]() -> QMenu * {
            const QList<QMenu *> menus = browser->findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
            return menus.isEmpty() ? nullptr : menus.last();
        };
        QVERIFY(
            chooseFromMenu([&] { QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier); }, itemMenu, u"Save\u2026"_s));
        QFileDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = window.findChild<QFileDialog *>()) && dialog->isVisible(), 10000);
        QTRY_VERIFY(dialog->isActiveWindow());
        // A folder of its own: the file dialog reads what a folder holds.
        QTemporaryDir pictures;
        const QString file = pictures.filePath(u"saved-harbour.png"_s);
        // Typed into the name field, which has the focus: selectFile leaves a focused field alone.
        auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
        QVERIFY(name);
        name->setText(file);
        m_signals.clear();
        static_cast<QDialog *>(dialog)->accept();
        QTRY_VERIFY(QFile::exists(file));
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        QCOMPARE(grid->currentIndex(), 1);
        QTRY_VERIFY(timesTurnedOn(tile, u"focused"_s) > 0);
        const QString said = u"Image saved without metadata"_s;
        QTRY_COMPARE_WITH_TIMEOUT(timesSaid(window, said), 1, 10000);
        QTest::qWait(1500);
        QCOMPARE(timesSaid(window, said), 1);
        QVERIFY2(lastTurnedOn(notificationSaying(window, said), u"showing"_s) > lastTurnedOn(tile, u"focused"_s),
                 qPrintable(signalKinds()));
        QTest::keyClick(grid, Qt::Key_Tab);
        QTRY_VERIFY(!grid->hasFocus());
        QCOMPARE(QApplication::focusWidget(), afterGrid);
    }

    // Typing into "Filter prompts" says how many images the filter leaves once, after the
    // typing, not once for every key.
    void theFilteredCountIsSaidOnce()
    {
        QTemporaryDir folder;
        TessaryApp app(HarnessSetup{test::writeFixture(folder, {}), true, std::nullopt});
        ContentView &window = app.showMainWindow();
        QVERIFY(showActive(window));
        test::keepGalleryPictures(app, 3, QSize(16, 16), 0xff102030);
        GeneratedImage lighthouse;
        lighthouse.data = test::pngImage(16, 16, 0xff405060);
        lighthouse.mimeType = u"image/png"_s;
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::local(u"dreamshaper-8"_s);
        recipe.prompt = u"A lighthouse at dusk"_s;
        recipe.size = u"16x16"_s;
        app.imageModel().addLocalImagesToGallery({lighthouse}, recipe);
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::gallery));
        GalleryBrowserPane *browser = window.galleryPage()->imageWorkspace()->browser();
        QLineEdit *field = browser->promptField();
        QCOMPARE(field->placeholderText(), u"Filter prompts"_s);
        QVERIFY(listen());
        QVERIFY(warmUp(field, browser->gridView()));
        field->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QTest::qWait(300);
        m_signals.clear();

        QTest::keyClicks(field, u"dusk"_s);
        QTRY_COMPARE(field->text(), u"dusk"_s);
        QCOMPARE(browser->countText(), u"1 of 4 images"_s);
        QTRY_COMPARE_WITH_TIMEOUT(timesSaid(window, u"1 of 4 images"_s), 1, 10000);
        QTest::qWait(1500);
        QCOMPARE(timesSaid(window, u"1 of 4 images"_s), 1);
    }
};

QTEST_MAIN(tst_AnnouncementOnTheBus)
#include "AnnouncementOnTheBus.moc"
