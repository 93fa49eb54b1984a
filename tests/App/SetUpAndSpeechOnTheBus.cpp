// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AccessibilityBusListener.h"
#include "AppTestSupport.h"
#include "TestPaths.h"

#include "AccessibilityAnnouncement.h"
#include "ChatViewModel.h"
#include "ContentView.h"
#include "DictationControls.h"
#include "DictationSession.h"
#include "OnboardingView.h"
#include "PrivateModeController.h"
#include "ProviderCredentialRow.h"
#include "PrivateModeToolbarControl.h"
#include "RuntimeDetails.h"
#include "ServiceControls.h"
#include "SpeechView.h"
#include "SpeechViewModel.h"
#include "StackViewModel.h"
#include "TessaryApp.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QLineEdit>
#include <QLibraryInfo>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

// The set-up, private mode, speech and dictation as a screen reader meets them: what the app's
// bridge sends on the accessibility bus, and what it answers when asked. With a listener on the
// bus the bridge hands each key to it first and delivers it afterwards: what a key does is
// waited for.
class tst_SetUpAndSpeechOnTheBus : public test::AccessibilityBusListener {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TessaryApp> m_app;

    ContentView &start(bool onboardingCompleted = true)
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_app = std::make_unique<TessaryApp>(
            HarnessSetup{test::writeFixture(*m_folder, {}), onboardingCompleted, std::nullopt});
        ContentView &window = m_app->showMainWindow();
        window.resize(1200, 800);
        return window;
    }

    // The notification `source` speaks through, found by a warm-up text, once the bridge
    // sends its showing; what came before is dropped.
    QAccessibleInterface *notificationOf(QWidget &source)
    {
        const QString warmUp = u"warming up"_s;
        AccessibilityAnnouncement::post(source, warmUp);
        QAccessibleInterface *notification = nullptr;
        for (QWidget *notice : source.window()->findChildren<QWidget *>(AccessibilityAnnouncement::objectName())) {
            QAccessibleInterface *candidate = QAccessible::queryAccessibleInterface(notice);
            if (candidate && candidate->text(QAccessible::Name) == warmUp)
                notification = candidate;
        }
        if (!notification
            || !waitForTheBridge([&] { AccessibilityAnnouncement::post(source, warmUp); },
                                 [&] { return timesShown(notification) > 0; }))
            return nullptr;
        QTest::qWait(300);
        m_signals.clear();
        return notification;
    }

    // Said once, as this text: shown once more and named with it.
    void saidOnce(QAccessibleInterface *notification, const QString &text)
    {
        QTRY_VERIFY(timesShown(notification) > 0);
        QTest::qWait(300);
        QCOMPARE(timesShown(notification), 1);
        QCOMPARE(notification->role(), QAccessible::Notification);
        QCOMPARE(notification->text(QAccessible::Name), text);
    }

    // The object the focus went to last, by its path.
    QString lastFocused() const
    {
        for (auto it = m_signals.crbegin(); it != m_signals.crend(); ++it) {
            if (it->member == u"StateChanged" && it->kind == u"focused" && it->detail1 == 1)
                return it->path;
        }
        return {};
    }

    // What a screen reader reads as a control's text.
    QString textOnTheBus(QWidget &widget)
    {
        QAccessibleInterface *object = QAccessible::queryAccessibleInterface(&widget);
        const QDBusMessage reply = ask(object, u"org.a11y.atspi.Text"_s, u"GetText"_s, {0, -1});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().constFirst().toString()
                   : u"(no text: "_s + reply.errorMessage() + u')';
    }

private Q_SLOTS:
    void cleanup()
    {
        stopListening();
        m_app.reset();
        m_folder.reset();
        qunsetenv("TESSARY_DICTATION_INPUT");
    }

    // Entering and leaving private mode are each said once, from the menu as from the button.
    void privateModeIsSaid()
    {
        ContentView &window = start();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        PrivateModeToolbarControl *control = window.privateModeControl();
        QVERIFY(control);
        QVERIFY(listen());
        QAccessibleInterface *notification = notificationOf(*control);
        QVERIFY(notification);

        m_app->privateMode().enter();
        QVERIFY(m_app->privateMode().isActive());
        saidOnce(notification, PrivateModeToolbarControl::announcement(true));
        m_signals.clear();
        m_app->privateMode().leave();
        saidOnce(notification, PrivateModeToolbarControl::announcement(false));
    }

    // The voice box answers with the voice's name, speaks a new choice (as text that comes in,
    // nothing removed), and the choice is kept.
    void theVoiceBoxReadsItsVoice()
    {
        ContentView &window = start();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        UserDefaults &defaults = m_app->standardDefaults();
        defaults.setString(SpeechViewModel::voiceKey(), u"en-gb-x-rp"_s);
        m_app->speechModel().setDefaults(&defaults);
        window.setDestination(WorkspaceDestination::of(WorkspaceDestination::Kind::speech));
        QComboBox *voices = window.speechPage()->voicePicker();
        QTRY_VERIFY(voices->isVisible());
        QCOMPARE(voices->count(), 2);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        voices->setFocus(Qt::TabFocusReason);
        QVERIFY(listen());
        // The focus comes again on each try: a quiet window sends nothing else to wait for.
        QVERIFY(waitForTheBridge(
            [&] {
                voices->clearFocus();
                voices->setFocus(Qt::TabFocusReason);
            },
            [&] { return !m_signals.isEmpty(); }));

        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(voices);
        QCOMPARE(box->role(), QAccessible::ComboBox);
        QCOMPARE(box->text(QAccessible::Name), u"Voice"_s);
        QCOMPARE(textOnTheBus(*voices), u"English (United Kingdom, en-gb-x-rp)"_s);

        // The next voice, chosen from the keyboard, comes as the box's new text.
        m_signals.clear();
        QTest::keyClick(voices, Qt::Key_Down);
        const QString next = u"English (United States)"_s;
        QTRY_COMPARE(voices->currentText(), next);
        const QString path = pathOf(box);
        QTRY_VERIFY(std::any_of(m_signals.cbegin(), m_signals.cend(), [&](const test::Signal &signal) {
            return signal.member == u"TextChanged" && signal.path == path && signal.texts.contains(next);
        }));
        // Without the old choice's removal, which a reader says as "Selection deleted.".
        QVERIFY(std::none_of(m_signals.cbegin(), m_signals.cend(), [&](const test::Signal &signal) {
            return signal.member == u"TextChanged" && signal.path == path && signal.kind.startsWith(u"delete"_s);
        }));
        QCOMPARE(textOnTheBus(*voices), next);
        QCOMPARE(m_app->speechModel().voice(), u"en-us"_s);
        QCOMPARE(defaults.stringForKey(SpeechViewModel::voiceKey()), std::optional(u"en-us"_s));
    }

    // Start Dictation pressed with the keyboard leaves the focus on Finish, so the same key again
    // keeps the take; the words heard are said once the file is read.
    void dictationKeepsTheTakeUnderASecondKey()
    {
        const QString recording = u"/usr/share/pocketsphinx/test/data/goforward.raw"_s;
        if (!QFile::exists(recording))
            QSKIP("pocketsphinx-testdata is not installed");
        qputenv("TESSARY_DICTATION_INPUT", QFile::encodeName(recording));
        ContentView &window = start();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        DictationControls *strip = window.dictationControls();
        QVERIFY(strip);
        window.dictationSession()->setLocale(u"en_US"_s);
        QVERIFY(listen());
        QAccessibleInterface *heard = notificationOf(*strip->previewLabel());
        QVERIFY(heard);

        strip->startButton()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(strip->startButton()->hasFocus());
        QTest::keyClick(strip->startButton(), Qt::Key_Space);
        QTRY_VERIFY(strip->finishButton()->hasFocus());
        QTRY_COMPARE(lastFocused(), pathOf(QAccessible::queryAccessibleInterface(strip->finishButton())));
        QCOMPARE(strip->statusLabel()->text(), u"Transcribing a recorded file"_s);
        QTRY_COMPARE_WITH_TIMEOUT(window.dictationSession()->state(), DictationSession::State::readyToFinish, 60000);
        saidOnce(heard, u"Heard: go forward ten meters"_s);
        QTest::keyClick(strip->finishButton(), Qt::Key_Space);
        QTRY_COMPARE(m_app->chatModel().draft(), u"go forward ten meters"_s);
    }

    // With Ollama missing and no chat model nothing on the set-up page reads as ready: the row
    // says what it needs, the footer offers no local models and the ready mark is not shown.
    // Choosing the page with the keyboard says it and takes the focus to its first button.
    void theSetUpIsNeverReadyWhenItIsNot()
    {
        ContentView &window = start(false);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *sheet = qobject_cast<OnboardingView *>(window.firstRunSheet());
        QTRY_VERIFY(sheet = qobject_cast<OnboardingView *>(window.firstRunSheet()));
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        auto *card = sheet->findChild<QAbstractButton *>(u"onboarding-card-local"_s);
        // The sheet opens on its first choice, never on a button that ends it.
        QTRY_VERIFY(card->hasFocus());
        QVERIFY(listen());
        QAccessibleInterface *notification = notificationOf(*sheet);
        QVERIFY(notification);
        QTest::keyClick(card, Qt::Key_Space);
        QTRY_COMPARE(sheet->route(), std::optional(OnboardingRoute::local));
        saidOnce(notification, u"Set up Tessary"_s);
        QTRY_VERIFY(sheet->hasCheckedLocalServices());
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus && focus->objectName().startsWith(u"onboarding-row-button-"_s));

        const LocalSetupState state = sheet->localSetupState();
        QVERIFY(!state.ollamaRunning && state.installedModels == 0);
        QAccessibleInterface *ollama =
            QAccessible::queryAccessibleInterface(sheet->findChild<QWidget *>(u"onboarding-row-0"_s));
        QVERIFY(ollama->text(QAccessible::Name).startsWith(u"Ollama for text, needs setup. "_s));
        // One element: its name and detail are not read apart, beside another row's.
        QCOMPARE(ollama->childCount(), 0);
        auto *footer = sheet->findChild<QPushButton *>(u"onboarding-local-footer"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(footer)->text(QAccessible::Name), u"Set Up Later"_s);
        QAccessibleInterface *ready =
            QAccessible::queryAccessibleInterface(sheet->findChild<QWidget *>(u"onboarding-text-chat-ready"_s));
        QVERIFY(ready->state().invisible);
    }

    // A line edit reached with Tab after a page change is told as focused before its caret and
    // selection: a screen reader that hears of the caret first moves there in silence.
    void aFieldReachedWithTabIsToldFocusedFirst()
    {
        ContentView &window = start(false);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        OnboardingView *sheet = nullptr;
        QTRY_VERIFY(sheet = qobject_cast<OnboardingView *>(window.firstRunSheet()));
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        sheet->setRoute(OnboardingRoute::provider);
        auto *field = sheet->credentialRow()->findChild<QLineEdit *>(u"provider-openAI-credential"_s);
        QVERIFY(field);
        QTRY_VERIFY(field->isVisible());
        QWidget *before = field->previousInFocusChain();
        while (before && !(before->focusPolicy() & Qt::TabFocus && before->isVisible() && before->isEnabled()))
            before = before->previousInFocusChain();
        QVERIFY(before);
        QVERIFY(listen());
        QVERIFY(waitForTheBridge(
            [&] {
                before->clearFocus();
                before->setFocus(Qt::TabFocusReason);
            },
            [&] { return !m_signals.isEmpty(); }));
        QTest::qWait(300);
        m_signals.clear();

        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_VERIFY(field->hasFocus());
        const QString path = pathOf(QAccessible::queryAccessibleInterface(field));
        QTRY_COMPARE(lastFocused(), path);
        QTest::qWait(300);
        QStringList order;
        for (const test::Signal &signal : std::as_const(m_signals)) {
            if (signal.path == path && signal.member != u"PropertyChange")
                order.append(signal.member + u' ' + signal.kind);
        }
        QVERIFY2(!order.isEmpty() && order.constFirst() == u"StateChanged focused"_s, qPrintable(order.join(u", ")));
    }

    // A failed start of Ollama is said wherever the focus is, and the runtime's row offers
    // what can be done instead of a start that cannot work.
    void aFailedOllamaStartIsSaid()
    {
        ContentView &window = start();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ServiceControls *panel = window.serviceControls();
        QVERIFY(panel);
        StackViewModel &stack = m_app->stack();
        QVERIFY(!stack.ollamaIsInstalled());
        QVERIFY(listen());
        QAccessibleInterface *notification = notificationOf(*panel);
        QVERIFY(notification);

        // Each start ends with a check of the services a second later: waited for, so that
        // nothing of it outlives the app.
        QSignalSpy ended(&stack, &StackViewModel::operationEnded);
        stack.startOllama();
        QTRY_VERIFY(!stack.isWorking());
        QVERIFY(stack.lastOperationFailed());
        saidOnce(notification,
                 ServiceControls::failureAnnouncement(u"Ollama is not installed in a standard location."_s));
        QTRY_COMPARE(ended.count(), 1);
        // A second failure alike is said again.
        m_signals.clear();
        stack.startOllama();
        QTRY_VERIFY(!stack.isWorking());
        QTRY_COMPARE(timesShown(notification), 1);
        QTRY_COMPARE(ended.count(), 2);

        panel->setShowsRuntimeDetails(true);
        RuntimeDetails *details = panel->runtimeDetails();
        QVERIFY(details);
        QCOMPARE(details->serviceButton(u"Ollama"_s)->text(), u"Get Ollama…"_s);
        QCOMPARE(details->serviceState(u"Ollama"_s)->text(), u"Off · not installed"_s);
    }

    // Under the GTK platform theme (as a GNOME desktop sets it, and the way to a dark look) the
    // program started as a user starts it is one application on the bus, with its windows in
    // it: GTK's own bridge would add a second, empty one that screen readers take for it.
    void oneApplicationUnderTheGtkTheme()
    {
        const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platformthemes/libqgtk3.so"_s;
        if (!QFile::exists(plugin))
            QSKIP("The GTK platform theme is not installed (Debian package qt6-gtk-platformtheme)");
        QVERIFY(listen());
        QTemporaryDir home;
        for (const char *folder : {"data", "config", "cache", "runtime"})
            QVERIFY(QDir(home.path()).mkpath(QString::fromLatin1(folder)));
        QFile::setPermissions(home.filePath(u"runtime"_s),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // As a desktop session starts it: nothing keeps GTK's bridge away but the program.
        environment.remove(u"NO_AT_BRIDGE"_s);
        environment.remove(u"LD_PRELOAD"_s);
        environment.insert(u"QT_QPA_PLATFORMTHEME"_s, u"gtk3"_s);
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
        environment.insert(u"TESSARY_TEST_HARNESS"_s, u"1"_s);
        environment.insert(u"TESSARY_HARNESS_ONBOARDING_COMPLETED"_s, u"1"_s);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(test::builtPath(TESSARY_BINARY), {});
        QVERIFY2(program.waitForStarted(30000), qPrintable(program.errorString()));
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(30000);
        });

        // The registry's applications of this program, by the process that owns each.
        const auto applications = [&] {
            QList<std::pair<QString, int>> found;
            const QDBusMessage listed = m_bus->call(
                QDBusMessage::createMethodCall(u"org.a11y.atspi.Registry"_s, u"/org/a11y/atspi/accessible/root"_s,
                                               u"org.a11y.atspi.Accessible"_s, u"GetChildren"_s));
            if (listed.arguments().isEmpty())
                return found;
            const QDBusArgument children = listed.arguments().constFirst().value<QDBusArgument>();
            children.beginArray();
            while (!children.atEnd()) {
                QString service;
                QDBusObjectPath path;
                children.beginStructure();
                children >> service >> path;
                children.endStructure();
                const QDBusReply<uint> owner = m_bus->interface()->call(u"GetConnectionUnixProcessID"_s, service);
                if (!owner.isValid() || qint64(owner.value()) != program.processId())
                    continue;
                QDBusMessage count = QDBusMessage::createMethodCall(service, path.path(),
                                                                    u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
                count.setArguments({u"org.a11y.atspi.Accessible"_s, u"ChildCount"_s});
                const QDBusMessage counted = m_bus->call(count, QDBus::Block, 10000);
                const int windows = counted.arguments().isEmpty()
                                        ? -1
                                        : counted.arguments().constFirst().value<QDBusVariant>().variant().toInt();
                found.append({service, windows});
            }
            children.endArray();
            return found;
        };
        // Its main window is on the bus once it is shown; GTK, when it registers, does so before.
        const auto shown = [&] {
            const QList<std::pair<QString, int>> found = applications();
            return std::any_of(found.cbegin(), found.cend(), [](const auto &app) { return app.second > 0; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 60000);
        const QList<std::pair<QString, int>> found = applications();
        QCOMPARE(found.size(), 1);
        QVERIFY(found.constFirst().second > 0);
    }
};

QTEST_MAIN(tst_SetUpAndSpeechOnTheBus)
#include "SetUpAndSpeechOnTheBus.moc"
