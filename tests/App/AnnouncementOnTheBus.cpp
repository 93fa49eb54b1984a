// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AppTestSupport.h"
#include "TryPatience.h"
#include "ImageFixtures.h"

#include "AccessibilityAnnouncement.h"
#include "ChatView.h"
#include "ChatViewModel.h"
#include "AccessibilityAnnouncement.h"
#include "ContentView.h"
#include "GalleryBrowserPane.h"
#include "GalleryDestinationView.h"
#include "GallerySelectionControls.h"
#include "ImageGalleryWorkspace.h"
#include "ImageGenerationViewModel.h"
#include "StoriesView.h"
#include "ProviderCredentialRow.h"
#include "SettingsWindow.h"
#include "TessaryApp.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Every text a signal carries, however deep in its arguments.
void collectTexts(const QVariant &value, QStringList &texts)
{
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        collectTexts(value.value<QDBusVariant>().variant(), texts);
    } else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        // Structures (a source reference, a rectangle) hold object paths and numbers, no texts.
    } else if (value.userType() == QMetaType::QString) {
        texts.append(value.toString());
    } else if (value.userType() == QMetaType::QVariantList) {
        for (const QVariant &item : value.toList())
            collectTexts(item, texts);
    }
}

struct Signal {
    QString member;
    QString kind;
    int detail1 = 0;
    QStringList texts;
    QString path;
};

} // namespace

// Listens on the accessibility bus as a screen reader does and sees what the app sends there.
class tst_AnnouncementOnTheBus : public QObject {
    Q_OBJECT

    QList<Signal> m_signals;
    std::optional<QDBusConnection> m_bus;

public Q_SLOTS:
    void received(const QDBusMessage &message)
    {
        Signal signal{message.member(), {}, 0, {}, message.path()};
        const QList<QVariant> arguments = message.arguments();
        if (!arguments.isEmpty())
            signal.kind = arguments[0].toString();
        if (arguments.size() > 1)
            signal.detail1 = arguments[1].toInt();
        for (const QVariant &argument : arguments)
            collectTexts(argument, signal.texts);
        m_signals.append(signal);
    }

private:
    // Connects to the accessibility bus and asks the registry for every object event, so the
    // app's bridge sends them all.
    bool listen()
    {
        // Qt's bridge finds the bus and switches itself on.
        if (!QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000))
            return false;
        QDBusInterface launcher(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
        const QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
        if (!address.isValid()) {
            qWarning() << address.error().message();
            return false;
        }
        m_bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("screen-reader"));
        if (!m_bus->isConnected())
            return false;
        for (const char *member : {"TextChanged", "PropertyChange", "StateChanged", "ChildrenChanged", "TextCaretMoved",
                                   "VisibleDataChanged", "SelectionChanged", "TextSelectionChanged",
                                   "ActiveDescendantChanged", "BoundsChanged", "TextAttributesChanged"})
            m_bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                           QString::fromLatin1(member), this, SLOT(received(QDBusMessage)));
        QDBusInterface registry(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                                QStringLiteral("org.a11y.atspi.Registry"), *m_bus);
        QDBusMessage registered = registry.call(QStringLiteral("RegisterEvent"), QStringLiteral("object:"));
        if (registered.type() == QDBusMessage::ErrorMessage)
            registered = registry.call(QStringLiteral("RegisterEvent"), QStringLiteral("object:"), QStringList(),
                                       m_bus->baseService());
        return registered.type() != QDBusMessage::ErrorMessage;
    }

    // The bridge learns of a new listener asynchronously: `act` is repeated until `arrived`.
    template <typename Act, typename Arrived>
    bool waitForTheBridge(Act act, Arrived arrived)
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            act();
            QTest::qWait(200);
            if (arrived())
                return true;
        }
        return false;
    }

    // How often the object came on screen.
    qsizetype timesShown(QAccessibleInterface *object) const
    {
        const QString path =
            QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(object));
        return std::count_if(m_signals.cbegin(), m_signals.cend(), [&path](const Signal &signal) {
            return signal.member == u"StateChanged" && signal.kind == u"showing" && signal.detail1 == 1
                   && signal.path == path;
        });
    }

private Q_SLOTS:
    void cleanup()
    {
        if (m_bus)
            QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader"));
        m_bus.reset();
        m_signals.clear();
    }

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
        QList<GeneratedImage> images;
        for (int i = 0; i < 2; ++i) {
            GeneratedImage image;
            image.data = test::pngImage(16, 16, 0xff102030 + i);
            image.mimeType = u"image/png"_s;
            images.append(image);
        }
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::local(u"dreamshaper-8"_s);
        recipe.prompt = u"A harbour at dawn"_s;
        app.imageModel().addLocalImagesToGallery(images, recipe);
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::gallery));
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
                QMap<QString, int> kinds;
                for (const Signal &signal : std::as_const(m_signals))
                    ++kinds[signal.member + u' ' + signal.kind];
                QStringList counted;
                for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
                    counted.append(it.key() + u' ' + QString::number(it.value()));
                QVERIFY2(perCharacter <= 8, qPrintable(field->objectName() + u": "_s + QString::number(m_signals.size())
                                                       + u" events: "_s + counted.join(u", ")));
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
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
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
};

QTEST_MAIN(tst_AnnouncementOnTheBus)
#include "AnnouncementOnTheBus.moc"
