/*
 * Drives the onboarding sheet from the outside: the tests find its controls by object name, click
 * them or send keys, then read back text, visibility and recorded effects. Behind the sheet stands
 * a real StackViewModel, whose HTTP requests go to a loopback server and whose processes are
 * answered by a scripted launcher. What the sheet asks of the system goes into a call log instead
 * of being carried out. The server flags, the launcher script and the log share state, so a
 * scripted installation or start changes what later probes report. init() rebuilds this set-up
 * before each test or data row, and cleanup() takes the sheet down before the stack it refers to.
 */
#include <QCoro/QCoroTask>

#include "StackTestSupport.h"
#include "StorageTestDoubles.h"

#include "AwaitTask.h"
#include "InMemoryCredentialStore.h"
#include "KelvoHTTPClient.h"
#include "LocalModelStorageStore.h"
#include "AppTextSizeModifier.h"
#include "LocalSetupChecklist.h"
#include "TextScale.h"
#include "LocalSetupDownload.h"
#include "OnboardingView.h"
#include "ProviderCredentialRow.h"
#include "ProviderSettingsCoordinator.h"
#include "ProviderSettingsStore.h"
#include "StackViewModel.h"
#include "UserDefaults.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The folder inspection of the system with a free space the test chooses (none: unknown).
class FixedSpaceInspector final : public LocalStorageFilesystemInspecting {
public:
    // Everything except the free space comes from the real folder on disk, so a test that picks a
    // folder has to create it first.
    StorageDirectoryMetadata inspectDirectory(const QUrl &folder) const override
    {
        StorageDirectoryMetadata metadata = SystemLocalStorageFilesystemInspector().inspectDirectory(folder);
        metadata.freeSpaceBytes = freeSpace;
        return metadata;
    }
    // In the download message this value reads as "12.3 GB available". Tests change it through
    // m_inspector after the storage store was built, which works because both share the same
    // inspector object.
    std::optional<qint64> freeSpace = 12'300'000'000;
};

// The bridge and Ollama on one loopback port, each up or down, Ollama listing `models`.
struct Services {
    // The port is opened once for the test object and survives from test to test; init() resets
    // the flags and the model list around it.
    LoopbackServer server;
    bool bridgeUp = false;
    bool ollamaUp = false;
    QStringList models;

    Services()
    {
        // The flags are read when a request arrives, not when the responder is set, so flipping
        // one changes the very next answer. The captured pointer ties the responder to this
        // object, which therefore must not be moved.
        server.setResponder([this](const ReceivedRequest &request) {
            const QString path = request.path();
            // A service that is down answers 503 here rather than refusing the connection, since
            // the port itself stays open for the other service.
            if (path == u"/api/health")
                return bridgeUp ? LoopbackReply::json(200, R"({"api":14})") : LoopbackReply(503);
            if (path == u"/api/tags") {
                if (!ollamaUp)
                    return LoopbackReply(503);
                // With models = {granite3.3:2b} the reply is
                // {"models":[{"name":"granite3.3:2b"}]}; with no models it is an empty array,
                // which still counts as Ollama running.
                QJsonArray list;
                // as_const keeps the loop from detaching the shared list and copying it.
                for (const QString &name : std::as_const(models))
                    list.append(QJsonObject{{u"name"_s, name}});
                return LoopbackReply::json(200, QJsonDocument(QJsonObject{{u"models"_s, list}}).toJson());
            }
            if (path == u"/api/ps")
                return ollamaUp ? LoopbackReply::json(200, R"({"models":[]})") : LoopbackReply(503);
            // A path none of the branches knows gets the same 503 as a service that is down.
            return LoopbackReply(503);
        });
    }
};

// Every operation the sheet may ask for, counted.
struct Operations {
    // One entry per request, in order, as a verb followed by its argument. Tests compare the whole
    // list, so an extra or repeated operation fails them as surely as a missing one.
    QStringList calls;
    // Empty means no Ollama executable was found. The value is looked up at each call of
    // locateOllamaExecutable, so a test can "install" Ollama while the sheet is open.
    std::optional<QUrl> ollama;
    bool browserOpens = true;

    // Builds the callbacks the sheet is given. They capture this object's address, so it has to
    // outlive the sheet; init() assigns a new value into the same member, which keeps that address
    // valid. Both Apple-silicon runtimes take their support flag from the one argument.
    LocalSetupServices services(bool supported)
    {
        LocalSetupServices s;
        s.locateOllamaExecutable = [this] { return ollama; };
        s.imageRuntimeIsInstalled = [this](const QUrl &) { return imageInstalled; };
        // The attempt is logged even when browserOpens is false; the return value alone tells the
        // sheet whether a browser came up.
        s.openURL = [this](const QUrl &url) {
            calls.append(u"open "_s + url.toString());
            return browserOpens;
        };
        s.showMessage = [this](const QString &message) { calls.append(u"message "_s + message); };
        s.startOllama = [this](const QUrl &executable) { calls.append(u"start "_s + executable.toLocalFile()); };
        s.pullOllamaModel = [this](const QString &model) { calls.append(u"pull "_s + model); };
        s.chooseModelFolder = [this](LocalRuntimeID runtime) { calls.append(u"folder "_s + rawValue(runtime)); };
        s.installLocalImageRuntime = [this] { calls.append(u"install image"_s); };
        s.installSpeechRuntime = [this] { calls.append(u"install speech"_s); };
        s.repairSpeechRuntime = [this] { calls.append(u"repair speech"_s); };
        // Joins the model id, the progress text and the closing text with " | ", so one string
        // comparison covers all three arguments.
        s.prefetchImageModel = [this](const QString &id, const QString &progress, const QString &done) {
            calls.append(u"prefetch "_s + id + u" | "_s + progress + u" | "_s + done);
        };
        s.downloadSpeechModel = [this] { calls.append(u"download speech"_s); };
        s.imageRuntimeIsSupported = supported;
        s.speechRuntimeIsSupported = supported;
        s.ollamaDownloadPage = QUrl(u"https://ollama.example/download/linux"_s);
        s.runtimesFolder = QUrl::fromLocalFile(u"/data/Tessary/Runtimes"_s);
        // The same flag feeds the stack's configuration in init() and is set by the launcher
        // script, so the sheet and the stack agree on whether the bridge is installed.
        s.bridgeRuntimeIsInstalled = [this] { return bridgeInstalled; };
        return s;
    }
    bool imageInstalled = false;
    bool bridgeInstalled = false;
};

// Turns the list of enum cases into the set that the ProviderSettingsStore constructor takes, so
// no provider is left out of the store.
QSet<ProviderID> everyProvider()
{
    const QList<ProviderID> all = allCases<ProviderID>();
    return QSet<ProviderID>(all.cbegin(), all.cend());
}

} // namespace

// Members are destroyed in reverse order of declaration, so the sheet, declared last, goes before
// the coordinator, the provider store and the stack. Keep that order when adding a member the
// sheet refers to.
class tst_OnboardingView : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    Services m_services;
    std::shared_ptr<ScriptedLauncher> m_launcher;
    std::shared_ptr<CountingBookmarks> m_bookmarks;
    std::shared_ptr<FixedSpaceInspector> m_inspector;
    std::shared_ptr<LocalModelStorageStore> m_storage;
    std::shared_ptr<StackViewModel> m_stack;
    // The stack is configured with this object's address, so the clock must live as long as the
    // stack does.
    InstantClock m_clock;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<ProviderSettingsStore> m_providers;
    std::unique_ptr<ProviderSettingsCoordinator> m_coordinator;
    Operations m_operations;
    bool m_speechValid = false;
    bool m_speechPackages = false;
    // Counts calls of the completion callback that open() hands to the sheet. Tests that build
    // their own sheet pass an empty callback and leave this at 0.
    int m_completions = 0;
    std::unique_ptr<OnboardingView> m_view;

    // Shows a new sheet without waiting for its service check, for tests that need the checking
    // state or don't care about it. The returned reference is valid until m_view is reset or
    // replaced.
    OnboardingView &open(bool supported = true)
    {
        // The stack and the coordinator are passed by reference, which is why cleanup() destroys
        // the sheet first.
        m_view = std::make_unique<OnboardingView>(
            *m_stack, *m_coordinator, [this] { ++m_completions; }, m_operations.services(supported), QUrl());
        m_view->show();
        return *m_view;
    }
    // Shows the sheet and waits for its check of the local services.
    OnboardingView &openChecked(bool supported = true)
    {
        OnboardingView &view = open(supported);
        // QTRY_VERIFY contains a plain return for the failing case, which would not compile in a
        // function that returns a reference. The lambda gives it a void function to return from;
        // after a timeout the failure is recorded and the caller still gets its sheet.
        [&view] { QTRY_VERIFY(view.hasCheckedLocalServices()); }();
        return view;
    }
    // findChild also finds children on pages that aren't showing, so a result says nothing about
    // visibility; tests check isHidden() for that. An unknown name gives null, so the names used
    // here must match the ones the sheet sets.
    QPushButton *button(const QString &name) const { return m_view->findChild<QPushButton *>(name); }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // what an earlier one left in the log, the flags or the settings.
    void init()
    {
        m_services.bridgeUp = m_services.ollamaUp = false;
        m_services.models.clear();
        // Assigning in place clears the log and flags but keeps the object's address, which the
        // callbacks from services() hold.
        m_operations = Operations();
        m_speechValid = m_speechPackages = false;
        m_completions = 0;
        m_launcher = std::make_shared<ScriptedLauncher>();
        // Plays the set-up tool: the third argument names the step, and each known step also
        // changes the state that later probes read. A full installation therefore goes from "not
        // installed" through "installed" to "running". With fewer than three arguments, value(2)
        // is an empty string and the request ends in the throw below.
        m_launcher->answer = [this](const ManagedProcessRequest &request) -> QString {
            const QString subcommand = request.arguments.value(2);
            if (subcommand == u"bridge") {
                m_operations.bridgeInstalled = true;
                return u"Installed the local bridge"_s;
            }
            if (subcommand == u"start-bridge") {
                // From here on /api/health answers 200, so the stack's next health check finds the
                // bridge running.
                m_services.bridgeUp = true;
                return u"Local bridge started"_s;
            }
            // A step the script doesn't know fails the operation instead of passing unnoticed.
            throw StackError::commandFailed(u"no such subcommand"_s);
        };
        m_bookmarks = std::make_shared<CountingBookmarks>();
        m_inspector = std::make_shared<FixedSpaceInspector>();
        // The storage store gets a home folder inside the temporary directory, in place of the one
        // of the user who runs the tests.
        QDir().mkpath(m_folder.filePath(u"home"_s));
        m_storage =
            std::make_shared<LocalModelStorageStore>(m_bookmarks, m_inspector, std::make_shared<FixedEnvironment>(),
                                                     QUrl::fromLocalFile(m_folder.filePath(u"home"_s)));
        for (const QString &file : {u"resources/quenra-runtime-bootstrap.sh"_s, u"resources/tessary-bridge"_s}) {
            // QFile::open() creates no missing folders, so the parent has to exist first.
            QDir().mkpath(QFileInfo(m_folder.filePath(file)).path());
            QFile placed(m_folder.filePath(file));
            QVERIFY(placed.open(QIODevice::WriteOnly));
            placed.write("#");
            placed.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The three service origins are the same loopback server, so the responder in Services
        // tells the services apart by path alone.
        StackViewModel::Configuration configuration{
            StackService(std::make_shared<KelvoHTTPClient>(), m_launcher,
                         {m_services.server.origin(), m_services.server.origin(), m_services.server.origin()})};
        // These are the defaults owned by the bookmarks double, separate from m_defaults below,
        // which holds the provider settings and the text size. The stack gets a bare pointer, so
        // m_bookmarks has to stay alive.
        configuration.defaults = &m_bookmarks->defaults();
        configuration.modelStorage = m_storage;
        configuration.bookmarks = m_bookmarks;
        // This probe and the two below read the members at each call, so a change made during a
        // test is seen the next time the stack asks.
        configuration.bridgeRuntimeIsInstalled = [this] { return m_operations.bridgeInstalled; };
        configuration.speechRuntimeLooksValid = [this] { return m_speechValid; };
        configuration.speechServerPackagesLookPresent = [this] { return m_speechPackages; };
        configuration.resourceFolders = {m_folder.filePath(u"resources"_s)};
        configuration.defaultStackRoot = QUrl::fromLocalFile(m_folder.filePath(u"stack"_s));
        configuration.clock = &m_clock;
        m_stack = StackViewModel::make(std::move(configuration));

        // A fresh temporary store for each test, so a provider choice or text size saved by one
        // test can't reach the next.
        m_defaults = UserDefaults::temporary();
        m_providers = std::make_unique<ProviderSettingsStore>(*m_defaults, std::make_shared<InMemoryCredentialStore>(),
                                                              everyProvider());
        // Listing models gives an empty list and the second task ends at once, so nothing in the
        // provider page waits on a network. Neither coroutine captures anything, so neither
        // depends on its lambda staying alive.
        m_coordinator = std::make_unique<ProviderSettingsCoordinator>(
            *m_providers, [](ProviderID) -> QCoro::Task<QList<ModelDescriptor>> { co_return QList<ModelDescriptor>{}; },
            []() -> QCoro::Task<> { co_return; });
    }

    void cleanup()
    {
        // The sheet goes first because it holds references to the stack and the coordinator. Qt
        // Test runs this after a failed test as well.
        m_view.reset();
        // Operations end before the view model goes.
        QTRY_VERIFY(!m_stack->isWorking());
        m_stack.reset();
    }

    // The sheet opens on the welcome page; Escape dismisses it, which completes it once.
    void escapeDismissesIt()
    {
        // No wait for the service check: Escape has to work while the check may still be running.
        OnboardingView &view = open();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.route(), std::nullopt);
        QVERIFY(view.findChild<QWidget *>(u"onboarding-welcome"_s)->isVisible());
        QCOMPARE(view.selectedProvider(), ProviderID::openAI);
        QTest::keyClick(&view, Qt::Key_Escape);
        QVERIFY(!view.isVisible());
        // Exactly 1 rules out a second completion, for instance one from the key and another from
        // the closing window.
        QCOMPARE(m_completions, 1);
    }

    // The rows cover the controls that end onboarding. The header button appears twice because it
    // has to work on the welcome page, where the route is empty, as well as on a route page.
    void eachEndingControlCompletes_data()
    {
        // Qt Test matches column types exactly, so the rows spell out std::optional instead of
        // passing a bare OnboardingRoute.
        QTest::addColumn<std::optional<OnboardingRoute>>("route");
        QTest::addColumn<QString>("control");
        QTest::newRow("header") << std::optional<OnboardingRoute>() << u"onboarding-continue-header"_s;
        QTest::newRow("header on a route page")
            << std::optional(OnboardingRoute::local) << u"onboarding-continue-header"_s;
        QTest::newRow("provider page") << std::optional(OnboardingRoute::provider) << u"onboarding-provider-continue"_s;
        QTest::newRow("workspace page") << std::optional(OnboardingRoute::workspace) << u"onboarding-open-workspace"_s;
        QTest::newRow("local footer") << std::optional(OnboardingRoute::local) << u"onboarding-local-footer"_s;
    }
    void eachEndingControlCompletes()
    {
        QFETCH(std::optional<OnboardingRoute>, route);
        QFETCH(QString, control);
        OnboardingView &view = open();
        // Goes straight to the page without a card click. The count of 0 after it shows that
        // changing the route doesn't complete anything by itself.
        view.setRoute(route);
        QCOMPARE(m_completions, 0);
        button(control)->click();
        QCOMPARE(m_completions, 1);
    }

    void cardsBackAndReturn()
    {
        OnboardingView &view = open();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The cards are looked up as QAbstractButton, because button() matches QPushButton and its
        // subclasses.
        view.findChild<QAbstractButton *>(u"onboarding-card-workspace"_s)->click();
        // The third card only opens its page.
        QCOMPARE(view.route(), std::optional(OnboardingRoute::workspace));
        QCOMPARE(m_completions, 0);
        button(u"onboarding-back"_s)->click();
        QCOMPARE(view.route(), std::nullopt);
        QCOMPARE(m_completions, 0);
        view.findChild<QAbstractButton *>(u"onboarding-card-local"_s)->click();
        QCOMPARE(view.route(), std::optional(OnboardingRoute::local));
        button(u"onboarding-back"_s)->click();
        view.findChild<QAbstractButton *>(u"onboarding-card-workspace"_s)->click();
        // Return on the workspace page is "Open Workspace".
        QTest::keyClick(view.focusWidget() ? view.focusWidget() : &view, Qt::Key_Return);
        // The earlier visits to the workspace and local pages added nothing, so this single
        // completion comes from the Return key.
        QCOMPARE(m_completions, 1);
    }

    void providerPage()
    {
        // Builds the expected list from the enum, in the enum's order. A newly added provider
        // enters this list by itself but breaks the fixed count of 12 below, so someone has to
        // decide whether it belongs in onboarding.
        QList<ProviderID> expected;
        for (ProviderID provider : allCases<ProviderID>()) {
            if (provider != ProviderID::localKelvo && provider != ProviderID::localMLX
                && provider != ProviderID::appleIntelligence)
                expected.append(provider);
        }
        QCOMPARE(OnboardingView::providerOptions(), expected);
        QCOMPARE(expected.size(), 12);

        OnboardingView &view = open();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.findChild<QAbstractButton *>(u"onboarding-card-provider"_s)->click();
        auto *picker = view.findChild<QComboBox *>(u"onboarding-provider-picker"_s);
        QCOMPARE(picker->count(), 12);
        QCOMPARE(picker->currentText(), u"OpenAI"_s);
        QCOMPARE(picker->itemText(picker->count() - 1), u"Custom OpenAI-compatible"_s);
        ProviderCredentialRow *first = view.credentialRow();
        QCOMPARE(first->descriptor().id, ProviderID::openAI);
        QVERIFY(first->isExpanded());
        // Collapsing the first row makes the later check meaningful: a new row that copied the old
        // row's state would come up collapsed.
        first->setExpanded(false);

        // Another provider: a fresh, expanded row whose key field takes the focus.
        picker->setCurrentIndex(int(OnboardingView::providerOptions().indexOf(ProviderID::anthropic)));
        // setCurrentIndex() doesn't emit activated; QComboBox sends that signal when a user picks
        // an entry. Emitting it by hand stands in for the user's choice.
        Q_EMIT picker->activated(picker->currentIndex());
        ProviderCredentialRow *second = view.credentialRow();
        // Here first serves as an address to compare. It must not be dereferenced after the
        // switch, since the old row may be gone.
        QVERIFY(second != first);
        QCOMPARE(second->descriptor().id, ProviderID::anthropic);
        QVERIFY(second->isExpanded());
        // Focus may arrive a few turns of the event loop after the row is created, so this waits
        // instead of checking once.
        QTRY_COMPARE(QApplication::focusWidget(), second->findChild<QLineEdit *>(u"provider-anthropic-credential"_s));

        // The choice survives a trip to the welcome page.
        button(u"onboarding-back"_s)->click();
        view.setRoute(OnboardingRoute::provider);
        QCOMPARE(view.selectedProvider(), ProviderID::anthropic);
        QCOMPARE(picker->currentText(), u"Anthropic"_s);
    }

    // Content that grows after the sheet is shown makes the sheet grow: nothing is squeezed
    // below the height it needs.
    void growingContentIsNeverSqueezed()
    {
        // Waiting for the service check lets the checklist fill in before any height is measured.
        OnboardingView &view = openChecked();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.findChild<QAbstractButton *>(u"onboarding-card-provider"_s)->click();
        auto *picker = view.findChild<QComboBox *>(u"onboarding-provider-picker"_s);
        // The compatible provider's row also has a base URL field, so it needs more height than
        // the row shown before it.
        picker->setCurrentIndex(int(OnboardingView::providerOptions().indexOf(ProviderID::openAICompatible)));
        Q_EMIT picker->activated(picker->currentIndex());
        ProviderCredentialRow *row = view.credentialRow();
        QCOMPARE(row->descriptor().id, ProviderID::openAICompatible);
        // The new height comes with a later layout pass, so the comparison is retried until it
        // holds or times out.
        QTRY_VERIFY(row->height() >= row->minimumSizeHint().height());
        auto *baseURL = row->findChild<QLineEdit *>(u"provider-openAICompatible-base-url"_s);
        QTRY_VERIFY(baseURL->height() >= baseURL->minimumSizeHint().height());

        button(u"onboarding-back"_s)->click();
        view.setRoute(OnboardingRoute::local);
        view.findChild<QToolButton *>(u"onboarding-setup-notes"_s)->click();
        auto *notes = view.findChild<QWidget *>(u"onboarding-setup-notes-content"_s);
        QVERIFY(notes->isVisible());
        QTRY_VERIFY(notes->height() >= notes->minimumSizeHint().height());
        auto *checklist = view.findChild<QWidget *>(u"onboarding-checklist"_s);
        // The notes and the checklist share the page, so opening the notes must not take height
        // away from the checklist.
        QTRY_VERIFY(checklist->height() >= checklist->minimumSizeHint().height());
    }

    // The limit itself doesn't scroll: 1.15 gives false and 1.16 gives true. These two rows pin
    // the comparison down as "greater than".
    void scrollsOnlyAboveOneFifteen_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("1.0") << 1.0 << false;
        QTest::newRow("1.15") << 1.15 << false;
        QTest::newRow("1.16") << 1.16 << true;
        QTest::newRow("2.0") << 2.0 << true;
    }
    void scrollsOnlyAboveOneFifteen()
    {
        QFETCH(double, scale);
        QFETCH(bool, scrolls);
        OnboardingView &view = open();
        // Starting from 2.0 puts the sheet in its scrolling form first, so the rows for 1.0 and
        // 1.15 check that it leaves that form again, not merely that it never entered it.
        view.setTextScale(2.0);
        view.setTextScale(scale);
        QCOMPARE(view.isScrollable(), scrolls);
        QCOMPARE(view.findChild<QScrollArea *>(u"onboarding-scroll"_s)->isVisible(), scrolls);
        // The content has to show in both forms, so a switch that left it hidden would fail here.
        QVERIFY(view.findChild<QWidget *>(u"onboarding-content"_s)->isVisible());
    }

    // The checklist's marks are as large as the text beside them.
    void checklistMarksFollowTheTextSize()
    {
        OnboardingView &view = open();
        // Looks the labels up afresh on each call, so the sizes are those after the latest change
        // of scale even if the rows were rebuilt.
        const auto marks = [&view] {
            QList<QSize> sizes;
            // The size is taken in device-independent units. On a screen with a pixel ratio of 2,
            // a 36 by 36 mark has a pixmap of 72 by 72 pixels and still compares as 36.
            for (const QLabel *mark : view.findChildren<QLabel *>(u"onboarding-row-mark"_s))
                sizes.append(mark->pixmap().deviceIndependentSize().toSize());
            return sizes;
        };
        // Without this, the loops below would pass on an empty list and prove nothing.
        QVERIFY(!marks().isEmpty());
        view.setTextScale(2.0);
        // A mark is 18 units at 100 %, so at 2.0 it must be 18 × 2 = 36.
        for (const QSize &size : marks())
            QCOMPARE(size, QSize(36, 36));
        view.setTextScale(1.0);
        for (const QSize &size : marks())
            QCOMPARE(size, QSize(18, 18));
    }

    // Back at 100 % the sheet gives the height of its large text back.
    void smallerTextGivesTheHeightBack()
    {
        QWidget window;
        new AppTextSizeModifier(window, *m_defaults);
        // The sheet is a child of window and also a local variable. Declared after window, it is
        // destroyed first and leaves its parent, so window doesn't delete it a second time.
        OnboardingView view(
            *m_stack, *m_coordinator, [] {}, m_operations.services(true), QUrl(), &window);
        window.show();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const int small = view.height();
        // The size is changed through the stored setting rather than setTextScale(), so this also
        // covers the way from the defaults through the modifier to the sheet.
        m_defaults->setDouble(textscale::defaultsKey(), 2.0);
        QTRY_VERIFY(view.isScrollable());
        QTRY_VERIFY(view.height() > small);
        m_defaults->setDouble(textscale::defaultsKey(), 1.0);
        QTRY_VERIFY(!view.isScrollable());
        // One pixel of tolerance allows for rounding: a sheet that began at 600 may come back at
        // 601, not at 602.
        QTRY_VERIFY(view.height() <= small + 1);
    }

    // Rows as the page draws them for each combination of health and probes.
    void checklistRows_data()
    {
        // The row number is the position in the checklist: 0 Ollama, 1 the bridge, 2 Granite, 3
        // images, 4 speech. An empty button text means the row offers no button.
        QTest::addColumn<LocalSetupState>("state");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("button");

        // A default state has checked nothing yet. Its detail says so, while the button title is
        // already that of a missing Ollama.
        LocalSetupState checking;
        QTest::newRow("ollama while checking") << checking << 0 << false << u"Checking…"_s << u"Get Ollama…"_s;
        // Later states are copies of earlier ones with a few fields changed: "three" and "empty"
        // come from "one", "installed" and "mac" from "missing", "speech" from "repair". A change
        // to one state carries into those copied from it.
        LocalSetupState one;
        one.hasCheckedLocalServices = one.ollamaRunning = true;
        one.installedModels = 1;
        QTest::newRow("ollama with one model")
            << one << 0 << true << u"Running; 1 installed model found"_s << QString();
        QTest::newRow("granite with one model") << one << 2 << true << u"Using 1 model already on disk"_s << QString();
        LocalSetupState three = one;
        three.installedModels = 3;
        QTest::newRow("ollama with three") << three << 0 << true << u"Running; 3 installed models found"_s << QString();
        QTest::newRow("granite with three") << three << 2 << true << u"Using 3 models already on disk"_s << QString();
        LocalSetupState empty = one;
        empty.installedModels = 0;
        QTest::newRow("ollama without models")
            << empty << 0 << true << u"Running; no installed models found"_s << QString();
        QTest::newRow("granite without models")
            << empty << 2 << false << u"About 1.5 GB · Apache 2.0 · saved in your Ollama model folder"_s
            << u"Review Download…"_s;
        // With Ollama stopped, its own row offers "Start", while the Granite row offers no button,
        // since a model can't be pulled until Ollama runs.
        LocalSetupState stopped;
        stopped.hasCheckedLocalServices = true;
        stopped.ollamaExecutableFound = true;
        QTest::newRow("ollama installed, stopped")
            << stopped << 0 << false << u"Installed but not running"_s << u"Start"_s;
        QTest::newRow("granite while ollama is stopped")
            << stopped << 2 << false << u"About 1.5 GB · Apache 2.0 · saved in your Ollama model folder"_s << QString();
        LocalSetupState missing;
        missing.hasCheckedLocalServices = true;
        QTest::newRow("ollama missing") << missing << 0 << false << u"Not installed"_s << u"Get Ollama…"_s;
        QTest::newRow("bridge not installed")
            << missing << 1 << false << u"App-managed; no source folder or Terminal needed"_s << u"Install"_s;
        LocalSetupState installed = missing;
        installed.bridgeRuntimeIsInstalled = true;
        QTest::newRow("bridge installed") << installed << 1 << false << u"Installed; ready to start"_s << u"Start"_s;
        LocalSetupState running = installed;
        running.bridgeRunning = true;
        QTest::newRow("bridge running") << running << 1 << true << u"Running privately at 127.0.0.1:5300"_s
                                        << u"Refresh"_s;

        LocalSetupState mac = missing;
        mac.imageRuntimeIsSupported = mac.speechRuntimeIsSupported = true;
        QTest::newRow("image runtime missing")
            << mac << 3 << false << u"Optional Apple-silicon runtime; installed in app storage"_s
            << u"Install Runtime"_s;
        QTest::newRow("speech runtime missing")
            << mac << 4 << false << u"Optional Apple-silicon speech runtime"_s << u"Install Runtime"_s;
        LocalSetupState images = mac;
        images.imageRuntimeIsInstalled = true;
        QTest::newRow("image runtime installed")
            << images << 3 << true << u"Runtime installed. FLUX.2 Klein is a separate 4.6 GB download."_s
            << u"Review Model…"_s;
        // Speech has two probes. The runtime alone, without its server packages, leads to "Repair
        // Runtime"; both together make the row ready.
        LocalSetupState repair = mac;
        repair.speechRuntimeLooksValid = true;
        QTest::newRow("speech server missing")
            << repair << 4 << false
            << u"Runtime is installed, and its speech server is missing. Repair leaves speech models where they are."_s
            << u"Repair Runtime"_s;
        LocalSetupState speech = repair;
        speech.speechServerPackagesLookPresent = true;
        QTest::newRow("speech ready") << speech << 4 << true
                                      << u"Runtime installed. Kokoro is a separate 390 MB download."_s
                                      << u"Review Model…"_s;

        // Here the Apple-silicon runtimes say so and offer nothing, whatever the probes find.
        LocalSetupState linux = speech;
        // The copy from "speech" already has both speech probes positive, and this adds the image
        // runtime. With the support flags as the one thing missing, the rows show that support
        // outweighs any probe.
        linux.imageRuntimeIsInstalled = true;
        linux.imageRuntimeIsSupported = linux.speechRuntimeIsSupported = false;
        QTest::newRow("images unavailable here")
            << linux << 3 << false << u"Not available on this platform"_s << QString();
        QTest::newRow("speech unavailable here")
            << linux << 4 << false << u"Not available on this platform"_s << QString();
        // Images from the user's own image server: ready when the bridge says it answers.
        LocalSetupState server = linux;
        // The support flag is still false here, so these rows also show that an image server takes
        // precedence over "Not available on this platform".
        server.imagesComeFromServer = true;
        QTest::newRow("no image server answers")
            << server << 3 << false
            << u"Optional: start an image server that offers the Stable Diffusion web API, then check again"_s
            << u"Check Again"_s;
        // Changing the variable again leaves the row above untouched, because << stored a copy of
        // the state.
        server.imageServerAnswers = true;
        QTest::newRow("image server answers")
            << server << 3 << true << u"Your image server answers; it keeps its own models"_s << QString();
        // Speech from this computer's espeak-ng has nothing to download once set up.
        LocalSetupState system = missing;
        // Differs from the Apple-silicon speech rows by one flag, speechUsesSystemVoices. It
        // changes the detail text, and once the runtime is ready it leaves no model to review and
        // so no button.
        system.speechRuntimeIsSupported = system.speechUsesSystemVoices = true;
        QTest::newRow("system speech missing")
            << system << 4 << false << u"Optional offline speech from this computer’s espeak-ng"_s
            << u"Install Runtime"_s;
        system.speechRuntimeLooksValid = system.speechServerPackagesLookPresent = true;
        QTest::newRow("system speech ready")
            << system << 4 << true << u"Runtime installed. Its voices come with espeak-ng."_s << QString();
    }
    void checklistRows()
    {
        QFETCH(LocalSetupState, state);
        QFETCH(int, row);
        QFETCH(bool, ready);
        QFETCH(QString, detail);
        QFETCH(QString, button);
        // The rows come from the state alone, so this test needs no open sheet.
        const LocalSetupRow drawn = localSetupChecklist::rows(state).at(row);
        QCOMPARE(drawn.isReady, ready);
        QCOMPARE(drawn.detail, detail);
        QCOMPARE(drawn.buttonTitle.value_or(QString()), button);
        // The spoken label joins name, state and detail, as in "Ollama for text, ready. Running; 1
        // installed model found", so a screen reader user hears what the mark shows.
        QCOMPARE(drawn.accessibilityLabel(), drawn.name + (ready ? u", ready. "_s : u", needs setup. "_s) + detail);
    }

    // Text chat is ready only with the bridge and Ollama running and a chat model in Ollama;
    // anything less keeps "Set Up Later" and no ready mark.
    void textChatIsReadyOnlyWithEverything_data()
    {
        QTest::addColumn<bool>("bridge");
        QTest::addColumn<bool>("ollama");
        QTest::addColumn<int>("models");
        QTest::addColumn<bool>("ready");
        // Taken with the last row, "no chat model" and "no bridge" each lack a single condition,
        // so dropping either condition from the rule fails a row.
        QTest::newRow("the bridge alone") << true << false << 0 << false;
        QTest::newRow("no chat model") << true << true << 0 << false;
        QTest::newRow("no bridge") << false << true << 1 << false;
        QTest::newRow("everything") << true << true << 1 << true;
    }
    void textChatIsReadyOnlyWithEverything()
    {
        LocalSetupState state;
        state.hasCheckedLocalServices = true;
        QFETCH(bool, bridge);
        QFETCH(bool, ollama);
        QFETCH(int, models);
        state.bridgeRunning = bridge;
        state.ollamaRunning = ollama;
        state.installedModels = models;
        // QTEST compares the result with the value in this row's "ready" column, so that column
        // needs no QFETCH.
        QTEST(localSetupChecklist::textChatIsReady(state), "ready");
    }

    // The page follows the stack: the checking state, then the rows and the footer; while
    // an operation runs every row and folder button is disabled, the footer is not.
    void localPageFollowsTheStack()
    {
        // Ollama and a model are there and the bridge is not, so installing the bridge is the
        // single step left before text chat is ready.
        m_services.ollamaUp = true;
        m_services.models = {u"granite3.3:2b"_s};
        // open() rather than openChecked(), because the checking state has to be seen first.
        // Nothing runs the event loop before the QTRY below, so no answer can come in too early.
        OnboardingView &view = open(false);
        view.setRoute(OnboardingRoute::local);
        QVERIFY(!view.hasCheckedLocalServices());
        QCOMPARE(view.findChild<QLabel *>(u"onboarding-local-status"_s)->text(),
                 u"Checking this computer for existing runtimes and models…"_s);
        QVERIFY(!button(u"onboarding-row-button-1"_s)->isEnabled());
        QTRY_VERIFY(view.hasCheckedLocalServices());
        QCOMPARE(view.localSetupRows().at(0).detail, u"Running; 1 installed model found"_s);
        // isHidden() tells whether the button itself was hidden, whatever its parents do. Ollama
        // is running, so its row has nothing left to press.
        QVERIFY(button(u"onboarding-row-button-0"_s)->isHidden());
        QVERIFY(button(u"onboarding-row-button-1"_s)->isEnabled());
        QCOMPARE(button(u"onboarding-row-button-1"_s)->text(), u"Install"_s);
        QCOMPARE(button(u"onboarding-row-button-1"_s)->accessibleName(), u"Install, Local bridge"_s);
        // Nothing is offered for the Apple-silicon runtimes here.
        QVERIFY(button(u"onboarding-row-button-3"_s)->isHidden());
        QVERIFY(button(u"onboarding-row-button-4"_s)->isHidden());
        QCOMPARE(button(u"onboarding-local-footer"_s)->text(), u"Set Up Later"_s);
        QVERIFY(view.findChild<QWidget *>(u"onboarding-text-chat-ready"_s)->isHidden());

        // "Install" asks first; the confirmation starts the set-up, which runs held.
        m_launcher->hold = true;
        // The hold set just before keeps the launcher from answering, so the operation stays in
        // progress while the disabled controls are checked.
        button(u"onboarding-row-button-1"_s)->click();
        QCOMPARE(view.pendingDownload(), std::optional(LocalSetupDownload::bridgeRuntime));
        // A click alone must not start a process; that waits for the confirmation.
        QVERIFY(m_launcher->requests.isEmpty());
        view.downloadConfirmation()->findChild<QPushButton *>(u"onboarding-download-confirm"_s)->click();
        QCOMPARE(view.pendingDownload(), std::nullopt);
        // The box goes away through the event loop, a little after the pending download has been
        // cleared.
        QTRY_VERIFY(!view.downloadConfirmation());
        QVERIFY(m_stack->isWorking());
        auto *status = view.findChild<QLabel *>(u"onboarding-local-status"_s);
        QCOMPARE(status->accessibleName(), u"Local runtime setup in progress: "_s + m_stack->message());
        for (int row = 0; row < 5; ++row)
            QVERIFY(!button(u"onboarding-row-button-%1"_s.arg(row))->isEnabled());
        for (const QString &folder : {u"ollama"_s, u"imageDiffusers"_s, u"speech"_s})
            QVERIFY(!button(u"onboarding-folder-"_s + folder)->isEnabled());
        QVERIFY(button(u"onboarding-local-footer"_s)->isEnabled());

        // A second confirmation while it runs starts nothing.
        view.requestDownload(LocalSetupDownload::bridgeRuntime);
        // The empty call log below rules out the text download. The bridge runs through the
        // launcher and not through that log, so its second request is ruled out further down, by
        // the exact list of subcommands.
        view.confirmDownload();
        view.requestDownload(LocalSetupDownload::text);
        view.confirmDownload();
        QVERIFY(m_operations.calls.isEmpty());

        // The spy has to exist before the launcher is released, or it could miss the signal.
        QSignalSpy ended(m_stack.get(), &StackViewModel::operationEnded);
        m_launcher->hold = false;
        m_launcher->gate.advance(std::chrono::hours(2));
        QTRY_VERIFY(!m_stack->isWorking());
        // The signal may already have arrived while the line above was waiting, and wait() would
        // then time out looking for a second one. That is why the count is checked first.
        QVERIFY(ended.count() == 1 || ended.wait(::tessary::test::tryPatience));
        // One confirmed installation runs two steps, in this order: install the bridge, then start
        // it.
        QCOMPARE(m_launcher->subcommands(), QStringList({u"bridge"_s, u"start-bridge"_s}));
        // The health value follows from a fresh request to the server, which can finish after the
        // operation has ended.
        QTRY_VERIFY(m_stack->health().kelvo);
        QCOMPARE(button(u"onboarding-local-footer"_s)->text(), u"Continue with Local Models"_s);
        QVERIFY(!view.findChild<QWidget *>(u"onboarding-text-chat-ready"_s)->isHidden());
        QCOMPARE(button(u"onboarding-row-button-1"_s)->text(), u"Refresh"_s);
        QVERIFY(!m_stack->lastOperationFailed());
        QCOMPARE(status->text(), m_stack->message());
    }

    // Every checklist row's state is on a Tab stop: a row's button describes it with the row's
    // state, a row without a button is a stop itself, named with it.
    void checklistStatesAreOnTabStops()
    {
        // This set-up gives both kinds of row: Ollama, Granite, images and speech have no button,
        // the bridge has one.
        m_services.ollamaUp = true;
        m_services.models = {u"granite3.3:2b"_s};
        OnboardingView &view = open(false);
        view.setRoute(OnboardingRoute::local);
        QTRY_VERIFY(view.hasCheckedLocalServices());
        const QList<LocalSetupRow> rows = view.localSetupRows();
        for (int index = 0; index < int(rows.size()); ++index) {
            auto *status = view.findChild<QWidget *>(u"onboarding-row-%1"_s.arg(index));
            QPushButton *rowButton = button(u"onboarding-row-button-%1"_s.arg(index));
            QVERIFY(status && rowButton);
            QCOMPARE(status->accessibleName(), rows[index].accessibilityLabel());
            // Exactly one of the two widgets takes the Tab stop. If both did, the keyboard user
            // would meet the same row twice; if neither did, its state could not be reached.
            if (rowButton->isHidden()) {
                QCOMPARE(status->focusPolicy(), Qt::TabFocus);
            } else {
                QCOMPARE(status->focusPolicy(), Qt::NoFocus);
                QCOMPARE(rowButton->accessibleDescription(), rows[index].accessibilityLabel());
            }
        }
        // Ollama runs, so its row has no button; the bridge's has Install.
        QCOMPARE(view.findChild<QWidget *>(u"onboarding-row-0"_s)->focusPolicy(), Qt::TabFocus);
        // Written out in full because the loop compares the sheet with accessibilityLabel() itself
        // and would not notice a wrong label.
        QCOMPARE(view.findChild<QWidget *>(u"onboarding-row-0"_s)->accessibleName(),
                 u"Ollama for text, ready. Running; 1 installed model found"_s);
        QCOMPARE(button(u"onboarding-row-button-1"_s)->accessibleDescription(),
                 u"Local bridge, needs setup. App-managed; no source folder or Terminal needed"_s);
    }

    // Each confirmation starts exactly its own operation; cancelling starts nothing.
    void confirmationsStartTheirOperation_data()
    {
        // The bridge has no row here because its installation goes to the stack's launcher, not to
        // one of the logged callbacks; localPageFollowsTheStack() covers it.
        QTest::addColumn<LocalSetupDownload>("download");
        QTest::addColumn<QString>("call");
        QTest::newRow("text") << LocalSetupDownload::text << u"pull granite3.3:2b"_s;
        QTest::newRow("image runtime") << LocalSetupDownload::imageRuntime << u"install image"_s;
        QTest::newRow("speech runtime") << LocalSetupDownload::speechRuntime << u"install speech"_s;
        QTest::newRow("speech repair") << LocalSetupDownload::speechRepair << u"repair speech"_s;
        QTest::newRow("image")
            << LocalSetupDownload::image
            << u"prefetch flux2-klein | Downloading FLUX.2 Klein 4B (about 4.6 GB)… | FLUX.2 Klein is ready for local "
               u"image generation"_s;
        QTest::newRow("speech") << LocalSetupDownload::speech << u"download speech"_s;
    }
    void confirmationsStartTheirOperation()
    {
        QFETCH(LocalSetupDownload, download);
        QFETCH(QString, call);
        OnboardingView &view = open();
        // The request opens the confirmation directly, without going to the local page or pressing
        // a row button.
        view.requestDownload(download);
        QMessageBox *box = view.downloadConfirmation();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), localSetupDownload::title(download));
        box->findChild<QPushButton *>(u"onboarding-download-cancel"_s)->click();
        // The box has to be gone before the next request, otherwise the lookup below could find
        // the cancelled one.
        QTRY_VERIFY(!view.downloadConfirmation());
        QCOMPARE(view.pendingDownload(), std::nullopt);
        QVERIFY(m_operations.calls.isEmpty());

        view.requestDownload(download);
        view.downloadConfirmation()->findChild<QPushButton *>(u"onboarding-download-confirm"_s)->click();
        // Compares the complete log, so the confirmation must start this operation once and
        // nothing beside it.
        QCOMPARE(m_operations.calls, QStringList{call});
        QCOMPARE(view.pendingDownload(), std::nullopt);
    }

    // Downloads name their size on the confirming button, as in "Download 1.5 GB"; installations
    // and the repair name the action instead.
    void confirmationTexts_data()
    {
        QTest::addColumn<LocalSetupDownload>("download");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("confirm");
        QTest::newRow("bridge") << LocalSetupDownload::bridgeRuntime << u"Install the local bridge?"_s
                                << u"Install Runtime"_s;
        QTest::newRow("image runtime") << LocalSetupDownload::imageRuntime << u"Install the mflux image runtime?"_s
                                       << u"Install Runtime"_s;
        QTest::newRow("speech runtime") << LocalSetupDownload::speechRuntime
                                        << u"Install the mlx-audio speech runtime?"_s << u"Install Runtime"_s;
        QTest::newRow("repair") << LocalSetupDownload::speechRepair << u"Repair the speech runtime?"_s
                                << u"Repair Runtime"_s;
        QTest::newRow("text") << LocalSetupDownload::text << u"Download Granite 3.3 2B?"_s << u"Download 1.5 GB"_s;
        QTest::newRow("image") << LocalSetupDownload::image << u"Download FLUX.2 Klein 4B?"_s << u"Download 4.6 GB"_s;
        QTest::newRow("speech") << LocalSetupDownload::speech << u"Download Kokoro speech?"_s << u"Download 390 MB"_s;
    }
    void confirmationTexts()
    {
        QFETCH(LocalSetupDownload, download);
        QFETCH(QString, title);
        QFETCH(QString, confirm);
        QCOMPARE(localSetupDownload::title(download), title);
        QCOMPARE(localSetupDownload::confirmTitle(download), confirm);
        // With no download chosen, the title falls back to a neutral text instead of failing.
        QCOMPARE(localSetupDownload::title(std::nullopt), u"Confirm download"_s);
        // Installations go to the runtimes folder and never name a free space.
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QString message = localSetupDownload::message(download, u"/x"_s, 12'300'000'000, false, english);
        QVERIFY(message.startsWith(localSetupDownload::explanation(download) + u"\n\nDestination: /x"_s));
        // Comparing two booleans checks both directions: a download into a model folder must end
        // with the free space, and an installation, which has no destination runtime, must not.
        QCOMPARE(message.endsWith(u" · 12.3 GB available"_s),
                 localSetupDownload::destinationRuntime(download).has_value());
    }

    // The message names the folder chosen now and its free space in decimal units, or the
    // path alone when the space is unknown.
    void downloadMessageFollowsTheFolder()
    {
        OnboardingView &view = open();
        // Asks the store for the current folder rather than assuming a path, so the test doesn't
        // depend on how the default is chosen.
        const QString firstFolder = m_storage->location(LocalRuntimeID::imageDiffusers).url.toLocalFile();
        QCOMPARE(view.downloadMessage(LocalSetupDownload::image),
                 localSetupDownload::explanation(LocalSetupDownload::image) + u"\n\nDestination: "_s + firstFolder
                     + u" · 12.3 GB available"_s);
        const QString chosen = m_folder.filePath(u"images"_s);
        QDir().mkpath(chosen);
        // Cleared before the folder is chosen, so that any inspection from here on reports the
        // space as unknown.
        m_inspector->freeSpace = std::nullopt;
        m_storage->chooseFolder(QUrl::fromLocalFile(chosen), LocalRuntimeID::imageDiffusers);
        QCOMPARE(view.downloadMessage(LocalSetupDownload::image),
                 localSetupDownload::explanation(LocalSetupDownload::image) + u"\n\nDestination: "_s + chosen);
        // A repair ignores the image folder just chosen and names runtimesFolder as given by
        // Operations::services().
        QCOMPARE(view.downloadMessage(LocalSetupDownload::speechRepair),
                 localSetupDownload::explanation(LocalSetupDownload::speechRepair)
                     + u"\n\nDestination: /data/Tessary/Runtimes"_s);
    }

    // Ollama's row decides when pressed: start the executable found, or open the download
    // page and say so; the bridge, once installed, starts without a confirmation.
    void rowActions()
    {
        // Waits for the check, so the first press comes when Ollama is known to be neither running
        // nor found.
        OnboardingView &view = openChecked(false);
        view.setRoute(OnboardingRoute::local);
        view.pressRowButton(0);
        QCOMPARE(m_operations.calls,
                 QStringList({u"open https://ollama.example/download/linux"_s,
                              u"message Ollama’s download page opened. Return here when installation finishes."_s}));
        m_operations.calls.clear();
        // Without a way to set the stack's line, the page says it in its own status line.
        m_view.reset();
        LocalSetupServices services = m_operations.services(false);
        // Leaves the callback empty, so the sheet has to test it before calling and fall back to
        // its own status label.
        services.showMessage = nullptr;
        m_view = std::make_unique<OnboardingView>(
            *m_stack, *m_coordinator, [] {}, services, QUrl());
        m_view->show();
        QTRY_VERIFY(m_view->hasCheckedLocalServices());
        m_view->setRoute(OnboardingRoute::local);
        m_view->pressRowButton(0);
        auto *status = m_view->findChild<QLabel *>(u"onboarding-local-status"_s);
        QCOMPARE(status->text(), u"Ollama’s download page opened. Return here when installation finishes."_s);
        // No browser could be started: the page says where to go instead of claiming it opened.
        m_operations.browserOpens = false;
        // The sentence has to carry the address, since the user must now go there by hand.
        m_view->pressRowButton(0);
        QCOMPARE(status->text(), u"No web browser could be opened. Install Ollama from "
                                 u"https://ollama.example/download/linux, then return here."_s);
        m_operations.calls.clear();
        // Set after the sheet finished its check and with no new check in between, so the press
        // has to look for the executable again. Relying on the earlier result would open the
        // download page.
        m_operations.ollama = QUrl::fromLocalFile(u"/usr/local/bin/ollama"_s);

        OnboardingView &current = *m_view;
        current.pressRowButton(0);
        QCOMPARE(m_operations.calls, QStringList{u"start /usr/local/bin/ollama"_s});
        // Set late for the same reason: the press must notice that the bridge is installed and
        // start it, with no pending download.
        m_operations.bridgeInstalled = true;
        QSignalSpy ended(m_stack.get(), &StackViewModel::operationEnded);
        current.pressRowButton(1);
        QCOMPARE(current.pendingDownload(), std::nullopt);
        QVERIFY(ended.wait(::tessary::test::tryPatience));
        // The installing step "bridge" must be absent here; the start alone is enough.
        QCOMPARE(m_launcher->subcommands(), QStringList{u"start-bridge"_s});
        // The stack's own line replaces the page's sentence.
        QCOMPARE(status->text(), m_stack->message());
        // Without an image runtime here there is no image folder to choose.
        QVERIFY(button(u"onboarding-folder-imageDiffusers"_s)->isHidden());
        button(u"onboarding-folder-speech"_s)->click();
        QCOMPARE(m_operations.calls.last(), u"folder speech"_s);
    }

    // Checking the image server installs nothing, so it asks for no confirmation.
    void imageServerRowChecksAtOnce()
    {
        m_view.reset();
        LocalSetupServices services = m_operations.services(false);
        // The image runtime is still unsupported here, so the row's button exists because of the
        // server setting.
        services.imagesComeFromServer = true;
        m_view = std::make_unique<OnboardingView>(
            *m_stack, *m_coordinator, [] {}, services, QUrl());
        m_view->show();
        QTRY_VERIFY(m_view->hasCheckedLocalServices());
        m_view->setRoute(OnboardingRoute::local);
        QCOMPARE(m_view->localSetupRows().at(3).buttonTitle, std::optional(u"Check Again"_s));
        m_operations.calls.clear();
        m_view->pressRowButton(3);
        QCOMPARE(m_view->pendingDownload(), std::nullopt);
        // The check goes through the same callback as an installation, hence the "install image"
        // entry in the log. What sets it apart is that no confirmation came first.
        QCOMPARE(m_operations.calls, QStringList{u"install image"_s});
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include that follows is
// required because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_MAIN(tst_OnboardingView)
#include "tst_OnboardingView.moc"
