/*
 * Drives the local runtimes settings tab, the model storage section and the Hub search sheet as
 * real widgets, and compares their texts, button states and dialogs with fixed expectations. Most
 * tests pose a machine state on a LocalRuntimeViewFixture, act on widgets found by name, and read
 * the resulting commands back from the fixture's launcher. The static text functions are called
 * directly, without a window. The search sheet tests go through the real client to a loopback TLS
 * server, so they wait for signals. Within a test, each spy is created before the action it
 * observes, and the fixture before the widget that uses it.
 */
#include "LocalRuntimeViewFixture.h"

#include "AccessibilityAnnouncement.h"
#include "HuggingFaceHubSearchClient.h"
#include "HuggingFaceImageModelSearchView.h"
#include "LocalModelStorageSection.h"
#include "LocalRuntimesSettingsSection.h"
#include "ProviderHTTPTransport.h"
#include "SettingsParts.h"
#include "SystemLocalStorageFilesystemInspector.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Fills in only the fields that the rows of storageTexts_data() vary. The source keeps its
// default, so a row about a folder chosen by the user has to set it afterwards.
StorageLocation location(StorageDirectoryState state, bool nonempty = false,
                         std::optional<StoragePreferenceIssue> issue = std::nullopt)
{
    StorageLocation value;
    value.metadata.state = state;
    value.metadata.isNonempty = nonempty;
    value.preferenceIssue = issue;
    return value;
}

// A Hub listing entry the client keeps.
QByteArray hubEntry(const QString &id, const QByteArray &tags = R"(["mflux","flux.1-dev"])",
                    const QByteArray &extra = {})
{
    // The JSON is joined by hand with no escaping: id must hold no quote or backslash, tags must
    // be a whole JSON array, and extra must bring its own leading comma. An extra of
    // ,"gated":"manual" thus lands between "likes":41 and the closing brace.
    return "{\"id\":\"" + id.toUtf8() + "\",\"pipeline_tag\":\"text-to-image\",\"tags\":" + tags
           + ",\"downloads\":1520,\"likes\":41" + extra + "}";
}

// The Hub as a TLS stand-in on 127.0.0.1, reached through the real transport.
struct HubStandIn {
    LoopbackServer server{LoopbackServer::Tls::trusted};
    // Both settings are needed: the TLS configuration comes from LoopbackServer so that it fits
    // the server's certificate, and the origin points the client at this server.
    std::shared_ptr<HuggingFaceHubSearching> client()
    {
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        HuggingFaceHubSearchClient::Configuration configuration;
        configuration.transport = std::make_shared<ProviderHTTPTransport>(tls);
        configuration.origin = server.origin();
        return std::make_shared<HuggingFaceHubSearchClient>(std::move(configuration));
    }
};

// The stack pointer is raw, so the fixture must be declared before the tab and outlive it. The
// availability picks what the tab offers: thisPlatform() for the host as it is, everywhere() to
// reach the install controls on a host that has no build of those runtimes.
LocalRuntimesSettingsSection::Dependencies tabOver(LocalRuntimeViewFixture &stack,
                                                   LocalRuntimeAvailability availability, bool flux3Installed = false)
{
    LocalRuntimesSettingsSection::Dependencies dependencies;
    dependencies.stack = stack.model.get();
    dependencies.availability = availability;
    // Captured by value, because the parameter is gone by the time the tab calls this. The answer
    // stays the same for the tab's whole life.
    dependencies.flux3ImageRuntimeIsInstalled = [flux3Installed] { return flux3Installed; };
    dependencies.revealer = std::make_shared<RecordingRevealer>();
    return dependencies;
}

// A null pointer gives false, so the result of a lookup can be passed straight in. isVisibleTo()
// also takes hidden parents into account: a widget that is not hidden itself still counts as not
// shown inside a hidden group.
bool shown(QWidget *widget)
{
    return widget && !widget->isHidden() && widget->isVisibleTo(widget->window());
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table instead,
// and the slot of the same name without the suffix then runs once per row. The class has no data
// members and the tests build what they need as locals, so one can be run alone by name.
class LocalRuntimesSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows sit on both sides of version 14: 13 and an absent version read as an earlier one,
    // 14 and 15 as plain "Running". The first row pairs version 14 with a bridge that is down,
    // which shows that being down wins over the version.
    void bridgeStatus_data()
    {
        QTest::addColumn<bool>("up");
        // An optional column lets a row pose a bridge that is up but reports no version. The type
        // named in QFETCH must be exactly the same, or the fetch fails at run time.
        QTest::addColumn<std::optional<std::int64_t>>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("down") << false << std::optional<std::int64_t>(14) << u"Stopped"_s;
        QTest::newRow("no version") << true << std::optional<std::int64_t>() << u"Running an earlier version"_s;
        QTest::newRow("13") << true << std::optional<std::int64_t>(13) << u"Running an earlier version"_s;
        QTest::newRow("14") << true << std::optional<std::int64_t>(14) << u"Running"_s;
        QTest::newRow("15") << true << std::optional<std::int64_t>(15) << u"Running"_s;
    }
    void bridgeStatus()
    {
        QFETCH(bool, up);
        QFETCH(std::optional<std::int64_t>, version);
        QFETCH(QString, text);
        StackHealth health;
        // kelvo carries whether the bridge is up; the version counts only when it is true.
        health.kelvo = up;
        health.bridgeAPIVersion = version;
        QCOMPARE(LocalRuntimesSettingsSection::bridgeStatusText(health), text);
    }

    void runningRuntimes()
    {
        StackHealth health;
        health.image = true;
        QCOMPARE(LocalRuntimesSettingsSection::runningLocalRuntimes(health),
                 std::set<LocalRuntimeID>{LocalRuntimeID::imageDiffusers});
        // Clears the image flag of the first case. The second case still expects imageDiffusers in
        // the set, so kelvo alone must be enough to count that runtime as running.
        health = {};
        health.kelvo = health.ollama = health.speech = true;
        QCOMPARE(
            LocalRuntimesSettingsSection::runningLocalRuntimes(health),
            (std::set<LocalRuntimeID>{LocalRuntimeID::ollama, LocalRuntimeID::imageDiffusers, LocalRuntimeID::speech}));
    }

    // This platform has no build of the image and MLX runtimes: they say so, and no button
    // offers their installs. The speech runtime comes from the system's espeak-ng.
    void runtimesWithoutABuildHereOfferNoInstall()
    {
        LocalRuntimeViewFixture stack;
        // Without an installed bridge the button reads "Install and Start Bridge…". With the
        // fixture's default it reads "Start Bridge", as the next test shows.
        stack.bridgeInstalled = false;
        stack.refresh();
        LocalRuntimesSettingsSection tab(tabOver(stack, LocalRuntimeAvailability::thisPlatform()));
        tab.resize(700, 900);
        tab.show();
        // The lookup has to give null, not a hidden or disabled button: these controls must not be
        // built at all. The name is passed as the failure message because the loop would otherwise
        // not tell which button was found.
        for (const QString &name : {u"local-install-images"_s, u"local-flux3-setup"_s, u"local-flux3-download"_s,
                                    u"local-mlx-text"_s, u"local-mlx-upscale"_s, u"local-download-qwen3"_s,
                                    u"local-download-upscaler"_s, u"local-download-flux2"_s})
            QVERIFY2(!tab.button(name), qPrintable(name));
        QCOMPARE(tab.value(u"local-images-state"_s)->text(), u"Not available on this platform"_s);
        // A model this platform has no runtime for is not named at all.
        QVERIFY(!tab.value(u"local-flux3-state"_s));
        QVERIFY(!tab.button(u"local-flux3-license"_s));
        QVERIFY(shown(tab.value(u"local-mlx-unavailable"_s)));
        QVERIFY(!tab.value(u"local-speech-unavailable"_s));
        QVERIFY(tab.button(u"local-install-speech"_s));
        QVERIFY(tab.value(u"local-mlx-unavailable"_s)->text().endsWith(u"not available on this platform"_s));
        // The bridge works here.
        QCOMPARE(tab.button(u"local-bridge-button"_s)->text(), u"Install and Start Bridge…"_s);
        QCOMPARE(tab.value(u"local-bridge-state"_s)->text(), u"Stopped"_s);
    }

    void bridgeButtonFollowsTheBridge()
    {
        LocalRuntimeViewFixture stack;
        stack.refresh();
        LocalRuntimesSettingsSection tab(tabOver(stack, LocalRuntimeAvailability::thisPlatform()));
        // Fetched once and read again after the refreshes, so the tab must keep this button and
        // change only its text.
        QPushButton *bridge = tab.button(u"local-bridge-button"_s);
        QCOMPARE(bridge->text(), u"Start Bridge"_s);
        QSignalSpy ended(stack.model.get(), &StackViewModel::operationEnded);
        bridge->click();
        // The operation may end during click() or later in the event loop. wait() reacts only to a
        // new signal, so on its own it would run into the timeout in the first case; the count is
        // therefore checked first.
        QVERIFY(ended.count() == 1 || ended.wait(10'000));
        // value(0) gives an empty string for an empty list, so a launch that never happened fails
        // the comparison instead of reading past the end.
        QCOMPARE(stack.launcher->subcommands().value(0), u"start-bridge"_s);
        stack.bridgeUp = true;
        stack.bridgeAPIVersion = 13;
        stack.refresh();
        QCOMPARE(bridge->text(), u"Stop Bridge"_s);
        QCOMPARE(tab.value(u"local-bridge-state"_s)->text(), u"Running an earlier version"_s);
        // An outdated bridge is explained, with a restart while the app may restart it.
        QWidget *notice = tab.findChild<QWidget *>(u"local-outdated-bridge"_s);
        QVERIFY(!notice->isHidden());
        QVERIFY(!tab.button(u"local-restart-bridge"_s)->isHidden());
        // The version is the only thing that changes from 13 to 14 while the bridge stays up, so
        // the notice can hide for no other reason.
        stack.bridgeAPIVersion = 14;
        stack.refresh();
        QVERIFY(notice->isHidden());
    }

    // Install and repair are never offered together: no valid runtime calls for the install, a
    // valid one without its packages for the repair, and a complete one for neither.
    void speechButtons_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("packages");
        QTest::addColumn<bool>("install");
        QTest::addColumn<bool>("repair");
        QTest::newRow("missing") << false << false << true << false;
        QTest::newRow("packages missing") << true << false << false << true;
        QTest::newRow("complete") << true << true << false << false;
    }
    void speechButtons()
    {
        QFETCH(bool, valid);
        QFETCH(bool, packages);
        QFETCH(bool, install);
        QFETCH(bool, repair);
        LocalRuntimeViewFixture stack;
        // Set before the tab is built because this test calls no refresh(): the buttons are
        // checked as the tab's construction leaves them.
        stack.speechRuntimeValid = valid;
        stack.speechPackagesPresent = packages;
        LocalRuntimesSettingsSection tab(tabOver(stack, LocalRuntimeAvailability::everywhere()));
        // The tab is not shown here, so isVisible() would be false for both buttons in every row.
        // isHidden() reports the button's own state whatever its parents do.
        QCOMPARE(!tab.button(u"local-install-speech"_s)->isHidden(), install);
        QCOMPARE(!tab.button(u"local-repair-speech"_s)->isHidden(), repair);
    }

    // Where the runtimes build: the image row, FLUX 3 and the controls while working.
    void installableRuntimes()
    {
        LocalRuntimeViewFixture stack;
        stack.refresh();
        LocalRuntimesSettingsSection tab(tabOver(stack, LocalRuntimeAvailability::everywhere()));
        QCOMPARE(tab.value(u"local-images-state"_s)->text(), u"Not installed"_s);
        QVERIFY(!tab.button(u"local-install-images"_s)->isHidden());
        QVERIFY(tab.findChild<QWidget *>(u"local-image-models"_s)->isHidden());
        // tabOver() reports FLUX 3 as not installed unless told otherwise, so its setup is offered
        // while its download stays disabled.
        QVERIFY(!tab.button(u"local-flux3-download"_s)->isEnabled());
        QVERIFY(tab.button(u"local-flux3-setup"_s)->isEnabled());
        QVERIFY(tab.progress()->isHidden());

        // Both changes are made before a single refresh(). The image row must then swap its
        // install button for the group of image models.
        stack.setImageRuntimeInstalled(true);
        stack.bridgeUp = true;
        stack.refresh();
        QCOMPARE(tab.value(u"local-images-state"_s)->text(), u"mflux installed"_s);
        QVERIFY(tab.button(u"local-install-images"_s)->isHidden());
        QVERIFY(!tab.findChild<QWidget *>(u"local-image-models"_s)->isHidden());

        // Keeps the model busy until release(), so the controls can be checked without racing an
        // operation that ends by itself. The test calls no refresh() in between: the tab has to
        // follow the model's own change.
        stack.holdWorking();
        QVERIFY(!tab.progress()->isHidden());
        for (const QString &name :
             {u"local-bridge-button"_s, u"local-refresh"_s, u"local-flux3-setup"_s, u"local-mlx-text"_s,
              u"local-download-qwen3"_s, u"local-download-flux2"_s, u"local-hub-search"_s})
            QVERIFY2(!tab.button(name)->isEnabled(), qPrintable(name));
        QCOMPARE(tab.statusLine()->text(), stack.model->message());
        stack.release();
        // One of the buttons found disabled above must be usable again, so the end of the work has
        // to undo what its start did.
        QVERIFY(tab.button(u"local-download-flux2"_s)->isEnabled());
    }

    // Each row gives a button, the user's answer and the full list of subcommands that must
    // follow. The cancelled row expects an empty list, so a dismissed question must start nothing.
    void managedDownloadConfirmation_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("subcommands");
        QTest::newRow("upscaler") << u"local-download-upscaler"_s << true << QStringList{u"prefetch-upscale"_s};
        QTest::newRow("text model") << u"local-download-qwen3"_s << true << QStringList{u"prefetch-text"_s};
        QTest::newRow("cancelled") << u"local-download-upscaler"_s << false << QStringList();
    }
    void managedDownloadConfirmation()
    {
        QFETCH(QString, button);
        QFETCH(bool, confirm);
        QFETCH(QStringList, subcommands);
        LocalRuntimeViewFixture stack;
        LocalRuntimesSettingsSection tab(tabOver(stack, LocalRuntimeAvailability::everywhere()));
        tab.show();
        tab.button(button)->click();
        // Read straight after the click, so the tab must open the question without blocking. A box
        // run with exec() would keep click() from returning until it was answered.
        QMessageBox *box = tab.confirmation();
        QVERIFY(box);
        QCOMPARE(box->informativeText(), u"This explicitly downloads model files. Generation stays offline and never "
                                         u"downloads missing weights."_s);
        QSignalSpy ended(stack.model.get(), &StackViewModel::operationEnded);
        if (confirm) {
            box->findChild<QPushButton *>(u"local-download-confirm"_s)->click();
            QVERIFY(ended.count() == 1 || ended.wait(10'000));
        } else {
            // Escape rejects the box, which may go away only once the event loop runs, so its
            // absence is polled.
            QTest::keyClick(box, Qt::Key_Escape);
            QTRY_VERIFY(!tab.confirmation());
        }
        // Comparing the whole list also catches an extra command, not just a wrong first one.
        QCOMPARE(stack.launcher->subcommands(), subcommands);
    }

    // A preference issue wins over the folder's state. The stale row is available and has models,
    // yet it expects the text about the permission, not "Available; existing models found."
    void storageTexts_data()
    {
        QTest::addColumn<StorageLocation>("location");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("symbol");
        using State = StorageDirectoryState;
        QTest::newRow("stale")
            << location(State::available, true, StoragePreferenceIssue::staleBookmarkCouldNotBeRepaired)
            << u"Access works for now, but the saved permission could not be renewed. Choose the folder again."_s
            << u"exclamationmark.triangle"_s;
        QTest::newRow("bookmark gone")
            << location(State::missing, false, StoragePreferenceIssue::bookmarkUnavailable)
            << u"The saved folder or volume is unavailable. Reconnect it or reset this choice."_s
            << u"exclamationmark.triangle"_s;
        QTest::newRow("checking") << location(State::checking) << u"Checking folder…"_s << u"clock"_s;
        QTest::newRow("models") << location(State::available, true) << u"Available; existing models found."_s
                                << u"checkmark.circle"_s;
        QTest::newRow("empty") << location(State::available) << u"Available; no models found yet."_s
                               << u"checkmark.circle"_s;
        StorageLocation chosenMissing = location(State::missing);
        // This row and the next both have a missing folder and differ only in the source. A folder
        // the user chose gives a warning; the default one gives a plain note.
        chosenMissing.source = StorageLocationSource::appPreference;
        QTest::newRow("chosen folder missing")
            << chosenMissing << u"The folder or volume is not connected."_s << u"exclamationmark.triangle"_s;
        // A default folder that does not exist yet is no fault.
        QTest::newRow("default folder not made yet")
            << location(State::missing) << u"Not created yet. The folder is made when a runtime first uses it."_s
            << u"info.circle"_s;
        QTest::newRow("file") << location(State::notDirectory) << u"The configured path is not a folder."_s
                              << u"exclamationmark.triangle"_s;
        QTest::newRow("read-only") << location(State::notWritable) << u"The folder is read-only."_s
                                   << u"exclamationmark.triangle"_s;
        QTest::newRow("unavailable") << location(State::unavailable) << u"The folder cannot be accessed."_s
                                     << u"exclamationmark.triangle"_s;
    }
    void storageTexts()
    {
        // QFETCH declares a local named after the column, which hides the location() helper inside
        // this slot.
        QFETCH(StorageLocation, location);
        QFETCH(QString, text);
        QFETCH(QString, symbol);
        // Text and symbol come from two functions that each pick the case, so every row checks
        // both on the same value.
        QCOMPARE(LocalModelStorageSection::stateText(location), text);
        QCOMPARE(LocalModelStorageSection::stateSymbol(location), symbol);
    }

    void assignmentValueWithoutFreeSpace()
    {
        // The last metadata value, the free space, is left empty. The spoken value must say so
        // instead of dropping that part; it is joined as path, state and space, each set off by a
        // full stop.
        EffectiveStorageAssignment assignment{
            StorageAssignment::make(StorageAssignmentVariable::hfHubCache, u"/models/hub"_s),
            {StorageDirectoryState::missing, false, std::nullopt}};
        QCOMPARE(LocalModelStorageSection::assignmentAccessibleValue(assignment),
                 u"/models/hub. Missing or disconnected. Free space unavailable"_s);
        // Under a default location a missing folder is one not made yet.
        QCOMPARE(LocalModelStorageSection::assignmentAccessibleValue(assignment, true),
                 u"/models/hub. Not created yet. Free space unavailable"_s);
    }

    // A change to a running runtime waits for "Use for Next Restart"; Escape discards it; a
    // runtime that is not running changes at once.
    void changesToRunningRuntimesAreConfirmed()
    {
        LocalRuntimeViewFixture stack;
        const QString chosen = stack.path(u"chosen"_s);
        QDir().mkpath(chosen);
        // The picker below reads this by reference at each call, so assigning a new folder later
        // changes the next choice without building another section.
        std::optional<QUrl> answer = QUrl::fromLocalFile(chosen);
        // The picker calls done before it returns. After chooseFolder() the choice is therefore
        // already applied, refused or waiting in an open question, and the test can check it at
        // once. The last dependency, the bridge restart, stays empty because nothing here uses it.
        LocalModelStorageSection section(*stack.storage,
                                         {std::make_shared<RecordingRevealer>(),
                                          [&answer](const QUrl &, const QString &, auto done) { done(answer); },
                                          {}});
        section.show();
        // The values are the running runtimes, the storage mismatch of the bridge and whether work
        // is in progress. Only Ollama counts as running, so only its change has to ask.
        section.setStackState({{LocalRuntimeID::ollama}, std::nullopt, false});

        section.chooseFolder(LocalRuntimeID::ollama);
        QMessageBox *box = section.confirmation();
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), u"Apply after restart?"_s);
        QCOMPARE(box->text(),
                 u"Ollama is running. Its current process keeps the existing folder until you restart it."_s);
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(!section.confirmation());
        // The source is still the default, so the choice must not reach the store before the
        // question is answered. A discarded choice leaves no status message either.
        QCOMPARE(stack.storage->location(LocalRuntimeID::ollama).source, StorageLocationSource::platformDefault);
        QVERIFY(!section.statusMessage());

        section.chooseFolder(LocalRuntimeID::ollama);
        section.confirmation()->findChild<QPushButton *>(u"storage-use-for-next-restart"_s)->click();
        QTRY_VERIFY(!section.confirmation());
        // Accepting stores the choice right away. Only the running process keeps the old folder,
        // which is why the message speaks of the next launch.
        QCOMPARE(stack.storage->location(LocalRuntimeID::ollama).source, StorageLocationSource::appPreference);
        QCOMPARE(section.statusMessage(), u"Ollama will use the selected folder on its next launch."_s);
        // The dereference relies on the comparison above: QCOMPARE leaves the test on failure, so
        // this line is reached only when there is a message.
        QCOMPARE(AccessibilityAnnouncement::lastText(section), *section.statusMessage());

        // Hugging Face never runs here: no question.
        section.chooseFolder(LocalRuntimeID::huggingFaceMLX);
        QVERIFY(!section.confirmation());
        QCOMPARE(stack.storage->location(LocalRuntimeID::huggingFaceMLX).source, StorageLocationSource::appPreference);

        // Reset enables only for a chosen folder, and resets at once when not running.
        QTRY_VERIFY(
            section.row(LocalRuntimeID::huggingFaceMLX)
            && section.row(LocalRuntimeID::huggingFaceMLX)->findChild<QPushButton *>(u"storage-reset"_s)->isEnabled());
        // No folder was chosen for speech, so its reset stays off although the Hugging Face row
        // has enabled its own.
        QVERIFY(!section.row(LocalRuntimeID::speech)->findChild<QPushButton *>(u"storage-reset"_s)->isEnabled());
        section.reset(LocalRuntimeID::huggingFaceMLX);
        QCOMPARE(section.statusMessage(), u"Hugging Face storage choice reset. No files were changed."_s);

        // A folder that cannot be used: the store's error, red, announced as an error.
        answer = QUrl::fromLocalFile(stack.path(u"missing"_s));
        section.chooseFolder(LocalRuntimeID::speech);
        QVERIFY(section.statusIsError());
        // The message itself carries no "Error. " prefix. The accessible name and the announcement
        // add it, because the red colour tells a screen reader nothing.
        QCOMPARE(section.statusLabel()->accessibleName(), u"Error. "_s + *section.statusMessage());
        QCOMPARE(AccessibilityAnnouncement::lastText(section), u"Error. "_s + *section.statusMessage());
        // The expected colour is worked out from the section's own palette, so the check holds
        // under a light or a dark theme.
        QCOMPARE(section.statusLabel()->palette().color(QPalette::WindowText),
                 settingsParts::errorColor(section.palette()));
    }

    // A rescan that has to wait for its folder says so, then reports once the check ends.
    void rescanReportsWhenItsBackgroundCheckEnds()
    {
        QTemporaryDir home;
        ManualClock clock;
        // Each inspection takes one permit and never gives it back, so checks run freely while
        // permits last: after 5 inspections 995 are left. Ownership is shared with the inspection
        // function, so a check that is still running keeps the semaphore alive.
        auto gate = std::make_shared<QSemaphore>(1000);
        LocalModelStorageStore store(
            std::make_shared<CountingBookmarks>(), std::make_shared<CountingInspector>(),
            std::make_shared<FixedEnvironment>(), QUrl::fromLocalFile(home.path()),
            [gate](const QUrl &folder) {
                gate->acquire();
                return SystemLocalStorageFilesystemInspector::inspect(folder.toLocalFile());
            },
            LocalModelStorageStore::defaultInspectionTimeout, clock);
        LocalModelStorageSection section(store, {});
        section.show();
        const auto settled = [&store] {
            for (const LocalRuntimeID runtime : allCases<LocalRuntimeID>()) {
                if (store.isInspecting(runtime))
                    return false;
            }
            return true;
        };
        // The first checks must all be over before the gate is emptied below. One still on its way
        // would block there and mix with the rescan.
        QTRY_VERIFY(settled());
        // The default folder does not exist yet, which is no fault.
        QCOMPARE(store.location(LocalRuntimeID::ollama).metadata.state, StorageDirectoryState::missing);
        QTRY_COMPARE(section.row(LocalRuntimeID::ollama)->findChild<QLabel *>(u"storage-state"_s)->text(),
                     u"Not created yet. The folder is made when a runtime first uses it."_s);

        // Takes whatever permits are left, so the next inspection blocks in acquire(). Otherwise
        // the check could end before the "Checking" message is read.
        gate->tryAcquire(gate->available());
        // Made while the gate is shut and after the first checks, so the store can learn of the
        // folder only through the rescan.
        QVERIFY(QDir().mkpath(home.filePath(u".ollama/models"_s)));
        section.rescan(LocalRuntimeID::ollama);
        // Compared without polling: rescan() itself must set this message while its check is held.
        QCOMPARE(section.statusMessage(), std::optional(u"Checking Ollama storage…"_s));
        gate->release(1000);
        QTRY_COMPARE(section.statusMessage(), std::optional(u"Ollama storage rescanned."_s));
        QTRY_COMPARE(section.row(LocalRuntimeID::ollama)->findChild<QLabel *>(u"storage-state"_s)->text(),
                     u"Available; no models found yet."_s);
        // No check may still be running when the test returns, since the temporary home is removed
        // then.
        QTRY_VERIFY(settled());
    }

    // State lines are drawn in the palette's colours: a light or dark switch draws them again.
    void stateLinesFollowAPaletteSwitch()
    {
        LocalRuntimeViewFixture stack;
        LocalModelStorageSection section(*stack.storage, {});
        section.show();
        const auto stateColor = [&section] {
            // The row and its label are looked up at each call, so the check holds even if a
            // palette change replaces them. Until they exist the colour is invalid, and the
            // polling goes on instead of following a null pointer.
            QWidget *row = section.row(LocalRuntimeID::ollama);
            QLabel *state = row ? row->findChild<QLabel *>(u"storage-state"_s) : nullptr;
            return state ? state->palette().color(QPalette::WindowText) : QColor();
        };
        // A default folder that is not made yet is drawn in the quiet placeholder colour, not in
        // the error colour.
        QTRY_COMPARE(stateColor(), section.palette().color(QPalette::PlaceholderText));
        QPalette dark = section.palette();
        // Only this role changes. A state line that had kept a copy of the old colour would still
        // show it and fail the check below.
        dark.setColor(QPalette::PlaceholderText, QColor(u"#a0a0a0"_s));
        section.setPalette(dark);
        QTRY_COMPARE(stateColor(), QColor(u"#a0a0a0"_s));
    }

    void revealAndRescan()
    {
        LocalRuntimeViewFixture stack;
        auto revealer = std::make_shared<RecordingRevealer>();
        LocalModelStorageSection section(*stack.storage, {revealer, {}, {}});
        section.show();
        // The default folders do not exist yet: nothing to reveal.
        QTRY_VERIFY(section.row(LocalRuntimeID::ollama));
        QVERIFY(!section.row(LocalRuntimeID::ollama)->findChild<QPushButton *>(u"storage-reveal"_s)->isEnabled());
        stack.storage->prepareFolder(LocalRuntimeID::ollama);
        section.rescan(LocalRuntimeID::ollama);
        // Read directly after rescan(): with the fixture's store the result must be there when the
        // call returns, unlike with the gated store of rescanReportsWhenItsBackgroundCheckEnds().
        // The button is polled because the row may be updated later.
        QCOMPARE(section.statusMessage(), u"Ollama storage rescanned."_s);
        QTRY_VERIFY(section.row(LocalRuntimeID::ollama)->findChild<QPushButton *>(u"storage-reveal"_s)->isEnabled());
        section.reveal(LocalRuntimeID::ollama);
        QCOMPARE(revealer->revealed.size(), 1);
        QCOMPARE(section.statusMessage(), u"Ollama folder revealed in the file manager."_s);
    }

    void mismatchBanner()
    {
        LocalRuntimeViewFixture stack;
        // Counts calls of the restart callback, which holds it by reference, so it is declared
        // before the section.
        int restarts = 0;
        LocalModelStorageSection section(*stack.storage,
                                         {std::make_shared<RecordingRevealer>(), {}, [&restarts] { ++restarts; }});
        section.show();
        QTRY_VERIFY(section.row(LocalRuntimeID::imageDiffusers));
        QVERIFY(!section.mismatchBanner());
        // The selected folder comes first and the bridge's second. Swapped, they would trade
        // places in the description checked below.
        const BridgeImageStorageMismatch mismatch{QUrl::fromLocalFile(u"/selected/hub"_s),
                                                  QUrl::fromLocalFile(u"/bridge/hub"_s)};
        // The last value says that work is in progress: the banner appears, but its restart button
        // is off and it holds a progress bar.
        section.setStackState({{LocalRuntimeID::imageDiffusers}, mismatch, true});
        QTRY_VERIFY(section.mismatchBanner());
        QVERIFY(section.row(LocalRuntimeID::imageDiffusers)->isAncestorOf(section.mismatchBanner()));
        QCOMPARE(section.mismatchBanner()->accessibleDescription(),
                 u"The bridge reads /bridge/hub. Selected folder: /selected/hub."_s);
        QVERIFY(!section.restartBridgeButton()->isEnabled());
        QVERIFY(section.mismatchBanner()->findChild<QProgressBar *>());
        section.setStackState({{LocalRuntimeID::imageDiffusers}, mismatch, false});
        // Only the working flag has changed. The button is fetched anew in each pass and tested
        // for null first, as the banner may be rebuilt by the new state.
        QTRY_VERIFY(section.restartBridgeButton() && section.restartBridgeButton()->isEnabled());
        section.restartBridgeButton()->click();
        QCOMPARE(restarts, 1);
    }

    void hubConfirmationTexts()
    {
        HuggingFaceHubImageModel model;
        // The title uses only the part after the slash, "flux-small", while the message keeps the
        // full "owner/flux-small".
        model.repositoryID = u"owner/flux-small"_s;
        const HubDownloadConfirmation open = HuggingFaceImageModelSearchView::confirmation(model, std::nullopt);
        QCOMPARE(open.title, u"Download flux-small?"_s);
        QCOMPARE(open.confirmTitle, u"Download Model"_s);
        QCOMPARE(open.message, u"Downloads owner/flux-small from the Hugging Face Hub to run on this computer.\n"
                               u"The Hub did not report a license; review the model card before continuing.\n"
                               u"Not gated: no access request is needed.\n"
                               u"Saves to your selected image-model folder.\n"
                               u"Download size varies by repository."_s);
        model.license = u"mit"_s;
        model.isGated = true;
        // The message has one fact per line, so the indexes below depend on the order: 0 the
        // download, 1 the license, 2 the gating, 3 the folder, 4 the size.
        const QStringList lines =
            HuggingFaceImageModelSearchView::confirmation(model, QUrl::fromLocalFile(u"/models/hub"_s))
                .message.split(u'\n');
        QCOMPARE(lines[1], u"Reported license: mit."_s);
        QCOMPARE(lines[2], u"Gated: accept this model’s access terms on Hugging Face before downloading."_s);
        QCOMPARE(lines[3], u"Saves to your image-model folder at /models/hub."_s);
    }

    // The sheet searches once when shown, lists the results with their gating, and confirms a
    // download before it starts.
    void hubSearchSheet()
    {
        LocalRuntimeViewFixture stack;
        HubStandIn hub;
        // Registered before the sheet is shown, because showing it already sends the search. The
        // two entries differ in gating and license, so one reply covers both kinds of row.
        hub.server.on("GET", u"/api/models"_s,
                      LoopbackReply::json(200, "[" + hubEntry(u"owner/open-model"_s) + ","
                                                   + hubEntry(u"owner/gated-model"_s,
                                                              R"(["mflux","flux.1-dev","license:apache-2.0"])",
                                                              R"(,"gated":"manual")")
                                                   + "]"));
        HuggingFaceImageModelSearchView sheet(*stack.model, hub.client(), [] { return true; });
        QSignalSpy finished(&sheet, &HuggingFaceImageModelSearchView::searchFinished);
        sheet.show();
        // The reply can be handled only once the event loop runs, so the busy state is still there
        // right after show().
        QVERIFY(sheet.isSearching());
        QVERIFY(!sheet.searchButton()->isEnabled());
        QVERIFY(finished.wait(10'000));
        QCOMPARE(hub.server.requestCount(), 1);
        QCOMPARE(sheet.results().size(), 2);
        const QList<QWidget *> rows = sheet.resultList()->findChildren<QWidget *>(u"hub-result"_s);
        QCOMPARE(rows.size(), 2);
        // Rows keep the order of the reply. The first entry has no license tag and asks for a look
        // at the model card; the second shows "apache-2.0", taken from its tag
        // "license:apache-2.0".
        QCOMPARE(rows[0]->findChild<QLabel *>(u"hub-result-license"_s)->text(), u"License: review model card"_s);
        QVERIFY(!rows[0]->findChild<QLabel *>(u"hub-result-gated"_s));
        QCOMPARE(rows[0]->findChild<QPushButton *>(u"hub-result-link"_s)->text(), u"Model Card"_s);
        QVERIFY(rows[0]->findChild<QPushButton *>(u"hub-result-download"_s)->isEnabled());
        QVERIFY(rows[1]->findChild<QLabel *>(u"hub-result-gated"_s));
        QCOMPARE(rows[1]->findChild<QPushButton *>(u"hub-result-link"_s)->text(), u"Review Access…"_s);
        // A gated model keeps its download button, but disabled; its link leads to the access
        // terms instead.
        QVERIFY(!rows[1]->findChild<QPushButton *>(u"hub-result-download"_s)->isEnabled());
        QCOMPARE(rows[1]->findChild<QLabel *>(u"hub-result-license"_s)->text(), u"License: apache-2.0"_s);

        // Cancelled: nothing pending, nothing downloaded.
        rows[0]->findChild<QPushButton *>(u"hub-result-download"_s)->click();
        QVERIFY(sheet.pendingDownload());
        QCOMPARE(sheet.downloadConfirmation()->text(), u"Download open-model?"_s);
        QTest::keyClick(sheet.downloadConfirmation(), Qt::Key_Escape);
        QTRY_VERIFY(!sheet.downloadConfirmation());
        QVERIFY(!sheet.pendingDownload());
        // Looks at the launcher itself, so a command started before the question was answered
        // would also be caught.
        QVERIFY(stack.launcher->requests.isEmpty());

        // Asking again for the same model shows that a cancelled question leaves the row usable.
        rows[0]->findChild<QPushButton *>(u"hub-result-download"_s)->click();
        QSignalSpy ended(stack.model.get(), &StackViewModel::operationEnded);
        sheet.downloadConfirmation()->findChild<QPushButton *>(u"hub-download-confirm"_s)->click();
        // The pending download is cleared by the confirming click itself, before the operation has
        // ended.
        QVERIFY(!sheet.pendingDownload());
        QVERIFY(ended.count() == 1 || ended.wait(10'000));
        QCOMPARE(stack.launcher->subcommands(), QStringList{u"prefetch-image-model"_s});
    }

    void hubSearchOutcomes()
    {
        LocalRuntimeViewFixture stack;
        HubStandIn hub;
        // The same empty list answers every search, so both the opening search and "zzz" end in
        // the empty view.
        hub.server.on("GET", u"/api/models"_s, LoopbackReply::json(200, "[]"));
        HuggingFaceImageModelSearchView sheet(*stack.model, hub.client(), [] { return false; });
        QSignalSpy finished(&sheet, &HuggingFaceImageModelSearchView::searchFinished);
        sheet.show();
        QVERIFY(finished.wait(10'000));
        QVERIFY(sheet.emptyView()->isVisible());

        sheet.queryField()->setText(u"zzz"_s);
        QTest::keyClick(sheet.queryField(), Qt::Key_Return);
        QVERIFY(finished.wait(10'000));
        QVERIFY(sheet.emptyView()->isVisible());
        QVERIFY(sheet.emptyView()->findChild<QLabel *>()->text().contains(u"zzz"_s));

        // Over 100 characters: the button is off, Return still asks and the client says why.
        sheet.queryField()->setText(QString(101, u'a'));
        QVERIFY(!sheet.searchButton()->isEnabled());
        // searchFinished has fired twice by now, for the opening search and for "zzz", so the
        // total below must reach 3. The total is polled because wait() would miss a signal sent
        // during this key press.
        QTest::keyClick(sheet.queryField(), Qt::Key_Return);
        // The client refuses before it sends anything, so the search may end at once.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 10'000);
        QCOMPARE(sheet.searchError(), u"Keep the Hugging Face search under 100 characters."_s);
        QVERIFY(sheet.errorLabel()->isVisible());
        QCOMPARE(sheet.errorLabel()->accessibleName(), u"Search error: "_s + *sheet.searchError());
        // A refused search must leave no results behind that could be taken for its answer.
        QVERIFY(sheet.results().isEmpty());
    }
};

// Supplies main() with the application object that widgets need. The include after it is required
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(LocalRuntimesSettingsTest)
#include "tst_LocalRuntimesSettings.moc"
