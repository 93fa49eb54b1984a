#include <QCoro/QCoroTask>

#include "StackFixture.h"

#include "ApplicationSupportDirectory.h"
#include "AwaitTask.h"
#include "KelvoHTTPClient.h"
#include "LocalModelStorageStore.h"
#include "StackRoot.h"
#include "StackViewModel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

struct ModelSnapshot {
    StackHealth health;
    bool isWorking;
    QString message;
    bool failed;
    qint64 revision;
    bool operator==(const ModelSnapshot &) const = default;
};

ModelSnapshot snapshot(const StackViewModel &model)
{
    return {model.health(), model.isWorking(), model.message(), model.lastOperationFailed(),
            model.localImageModelsRevision()};
}

using Entry = std::function<void(StackViewModel &)>;

} // namespace

Q_DECLARE_METATYPE(BridgeStopOutcome)
Q_DECLARE_METATYPE(std::optional<OutdatedBridgeIssue>)

class tst_StackViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stackRootResolution_data()
    {
        QTest::addColumn<QString>("bookmark"); // a folder's name, "unresolvable", or empty
        QTest::addColumn<QString>("saved");    // a folder's name, "earlier default", or empty
        QTest::addColumn<bool>("validDefault");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a bookmark wins, valid or not") << u"plain"_s << u"valid"_s << true << u"plain"_s;
        QTest::newRow("an unresolvable bookmark, no saved path")
            << u"unresolvable"_s << QString() << false << u"default"_s;
        QTest::newRow("an earlier default path gives the default folder")
            << QString() << u"earlier default"_s << false << u"default"_s;
        QTest::newRow("a valid saved path") << QString() << u"valid"_s << true << u"valid"_s;
        QTest::newRow("an invalid saved path, a valid default") << QString() << u"plain"_s << true << u"default"_s;
        QTest::newRow("an invalid saved path, an invalid default") << QString() << u"plain"_s << false << u"plain"_s;
        QTest::newRow("nothing saved: the default, even when missing")
            << QString() << QString() << false << u"missing default"_s;
    }
    void stackRootResolution()
    {
        QFETCH(QString, bookmark);
        QFETCH(QString, saved);
        QFETCH(bool, validDefault);
        QTemporaryDir temporary;
        const auto folder = [&](const QString &name) { return temporary.filePath(name); };
        QDir().mkpath(folder(u"plain"_s));
        placeFile(folder(u"valid/kelvo/kelvo.sh"_s));
        placeFile(folder(u"valid/kelvo/server.py"_s));
        QDir().mkpath(folder(u"default"_s));
        if (validDefault) {
            placeFile(folder(u"default/kelvo/kelvo.sh"_s));
            placeFile(folder(u"default/kelvo/server.py"_s));
        }
        CountingBookmarks bookmarks;
        UserDefaults &defaults = bookmarks.defaults();
        if (bookmark == u"unresolvable")
            defaults.setData(StackRoot::bookmarkKey, folder(u"gone"_s).toUtf8());
        else if (!bookmark.isEmpty())
            defaults.setData(StackRoot::bookmarkKey, folder(bookmark).toUtf8());
        if (saved == u"earlier default")
            defaults.setString(StackRoot::savedPathKey, QDir::homePath() + u"/ai-stack"_s);
        else if (!saved.isEmpty())
            defaults.setString(StackRoot::savedPathKey, folder(saved));

        QFETCH(QString, expected);
        const QString defaultName = expected == u"missing default" ? expected : u"default"_s;
        const StackRoot::Resolution resolution =
            StackRoot::resolve(defaults, bookmarks, QUrl::fromLocalFile(folder(defaultName)));
        QCOMPARE(resolution.url.toLocalFile(), folder(expected));
        QCOMPARE(resolution.accessIsActive, bookmark == u"plain");
        QCOMPARE(defaults.contains(StackRoot::bookmarkKey), bookmark == u"plain");
        if (!saved.isEmpty())
            QVERIFY(defaults.contains(StackRoot::savedPathKey));
    }

    void staleBookmarkIsRenewedAndKeepsItsAccess()
    {
        StackFixture fixture;
        fixture.bookmarks->reportStale = true;
        fixture.bookmarks->defaults().setData(StackRoot::bookmarkKey, fixture.path(u"stack"_s).toUtf8());
        StackViewModel &model = fixture.make();
        QCOMPARE(fixture.bookmarks->madeBookmarks, 1);
        QVERIFY(model.stackRootAccessIsActive());
        // The refresh neither opens nor ends the access held since construction.
        const int starts = fixture.bookmarks->starts;
        test::await(model.refresh());
        QCOMPARE(fixture.bookmarks->starts, starts);
        QCOMPARE(fixture.bookmarks->stops, 0);
        model.releaseAllStorageAccess();
        QVERIFY(!model.stackRootAccessIsActive());
        QCOMPARE(fixture.bookmarks->stops, 1);
    }

    void refreshNotifiesOnlyOnChange()
    {
        StackFixture fixture;
        StackViewModel &model = fixture.make();
        QSignalSpy changes(&model, &StackViewModel::healthChanged);
        test::await(model.refresh());
        QCOMPARE(changes.count(), 1); // Ollama answers
        QVERIFY(model.health().ollama && !model.health().kelvo);
        test::await(model.refresh());
        QCOMPARE(changes.count(), 0 + 1);
        // Each refresh opened and closed the stack root's access around its check.
        QCOMPARE(fixture.bookmarks->starts, 2);
        QCOMPARE(fixture.bookmarks->stops, 2);
        fixture.services.ollamaUp = false;
        test::await(model.refresh());
        QCOMPARE(changes.count(), 2);
    }

    void entryPointsStartAndRefuseWhileWorking_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("starting");
        QTest::newRow("set up") << Entry([](StackViewModel &m) { m.setUpLocalRuntime(); })
                                << u"Setting up local runtime…"_s;
        QTest::newRow("stop") << Entry([](StackViewModel &m) { m.stopBridge(); })
                              << u"Stopping the managed local bridge…"_s;
        QTest::newRow("restart") << Entry([](StackViewModel &m) { m.restartBridge(); })
                                 << u"Restarting the local bridge…"_s;
    }
    void entryPointsStartAndRefuseWhileWorking()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, starting);
        StackFixture fixture;
        StackViewModel &model = fixture.make();
        // A failed operation first: every one of these entries clears the flag.
        fixture.launcher->answer = [](const ManagedProcessRequest &) -> QString {
            throw StackError::commandFailed(u"earlier failure"_s);
        };
        QVERIFY(fixture.runEntry([&] { model.stopBridge(); }));
        QVERIFY(model.lastOperationFailed());
        QCOMPARE(model.message(), u"earlier failure"_s);
        fixture.launcher->requests.clear();

        fixture.launcher->hold = true;
        QSignalSpy ended(&model, &StackViewModel::operationEnded);
        QStringList shown;
        connect(&model, &StackViewModel::messageChanged, &model, [&] { shown.append(model.message()); });
        entry(model);
        QVERIFY(model.isWorking());
        QVERIFY(!model.lastOperationFailed());
        // The body may have gone on to a text of its own before its first wait.
        QCOMPARE(shown.value(0), starting);
        QTRY_COMPARE(fixture.launcher->requests.size(), 1);

        const ModelSnapshot before = snapshot(model);
        model.setUpLocalRuntime();
        model.stopBridge();
        model.restartBridge();
        QCOMPARE(snapshot(model), before);
        QCoreApplication::processEvents();
        QCOMPARE(fixture.launcher->requests.size(), 1);

        fixture.launcher->gate.advance(std::chrono::hours(1));
        QVERIFY(ended.wait(30'000));
        QVERIFY(!model.isWorking());
    }

    void setUpInstallsThenStarts_data()
    {
        QTest::addColumn<bool>("ollamaUp");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Ollama answers") << true << u"Local bridge ready"_s;
        QTest::newRow("Ollama silent") << false << u"Bridge ready. Install or start Ollama for local chat."_s;
    }
    void setUpInstallsThenStarts()
    {
        QFETCH(bool, ollamaUp);
        StackFixture fixture;
        fixture.services.ollamaUp = ollamaUp;
        StackViewModel &model = fixture.make();
        test::await(model.refresh());
        // What says ready says it of a bridge the health check has seen answer.
        std::optional<bool> answeringWhenSaid;
        connect(&model, &StackViewModel::messageChanged, &model, [&] {
            if (model.message().contains(u"ready"_s))
                answeringWhenSaid = model.health().kelvo;
        });
        QVERIFY(fixture.runEntry([&] { model.setUpLocalRuntime(); }));

        QTEST(model.message(), "expected");
        QCOMPARE(answeringWhenSaid, std::optional<bool>(true));
        QVERIFY(!model.lastOperationFailed() && !model.isWorking());
        QCOMPARE(fixture.launcher->subcommands(), QStringList({u"bridge"_s, u"start-bridge"_s}));
        QVERIFY(model.health().kelvo);
        QCOMPARE(model.localImageModelsRevision(), 1);
        QCOMPARE(fixture.clock.sleeps, QList<AsyncClock::Duration>({std::chrono::seconds(1)}));

        const QString runtimes = applicationSupportDirectory().toLocalFile() + u"/Runtimes"_s;
        const ManagedProcessRequest &start = fixture.launcher->requests.at(1);
        QCOMPARE(start.executable.toLocalFile(), u"/bin/bash"_s);
        QCOMPARE(start.arguments, QStringList({fixture.path(u"resources/quenra-runtime-bootstrap.sh"_s), runtimes,
                                               u"start-bridge"_s, fixture.path(u"resources"_s)}));
        QCOMPARE(start.failureLabel, u"quenra-runtime-bootstrap.sh"_s);
        QCOMPARE(start.environment.value(u"TESSARY_RUNTIME_ROOT"_s), runtimes);
        QCOMPARE(start.environment.value(u"TESSARY_OUTPUT_ROOT"_s),
                 applicationSupportDirectory().toLocalFile() + u"/Outputs"_s);
        QVERIFY(QFile::exists(applicationSupportDirectory().toLocalFile() + u"/Outputs/CACHEDIR.TAG"_s));
        QVERIFY(start.environment.contains(u"TESSARY_IMAGE_BIN"_s));
        QVERIFY(start.environment.contains(u"TESSARY_FLUX3_IMAGE_BIN"_s));
        QVERIFY(!start.environment.contains(u"TESSARY_QWEN_IMAGE_CLI"_s));
        // The image runtime's model folder reaches both runs.
        const auto folderVariables = fixture.storage->accessLease(LocalRuntimeID::imageDiffusers).environment;
        QVERIFY(!folderVariables.isEmpty());
        for (auto variable = folderVariables.cbegin(); variable != folderVariables.cend(); ++variable) {
            QCOMPARE(start.environment.value(variable.key()), variable.value());
            QCOMPARE(fixture.launcher->requests.at(0).environment.value(variable.key()), variable.value());
        }
    }

    void setUpWithABridgeAnsweringStartsNothing()
    {
        StackFixture fixture;
        fixture.bridgeInstalled = true;
        fixture.services.bridgeUp = true;
        StackViewModel &model = fixture.make();
        test::await(model.refresh());
        QVERIFY(fixture.runEntry([&] { model.setUpLocalRuntime(); }));
        QCOMPARE(model.message(), u"Local bridge ready"_s);
        QVERIFY(fixture.launcher->requests.isEmpty());
        QCOMPARE(model.localImageModelsRevision(), 0);
    }

    void setUpFailures_data()
    {
        QTest::addColumn<QString>("missingResource");
        QTest::addColumn<bool>("installWorks");
        QTest::addColumn<QString>("startOutput"); // empty: the start succeeds
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("runs");
        const QString missing = StackViewModel::missingSupportFiles;
        QTest::newRow("no bridge program") << u"tessary-bridge"_s << true << QString() << missing << 0;
        QTest::newRow("no script") << u"quenra-runtime-bootstrap.sh"_s << true << QString() << missing << 0;
        QTest::newRow("install leaves nothing")
            << QString() << false << QString() << u"The local bridge installation did not finish correctly."_s << 1;
        QTest::newRow("the start fails") << QString() << true << u"starting\n  port 5300 is taken  \n\n"_s
                                         << u"port 5300 is taken"_s << 2;
        // The port answers, the bridge's health check does not: started is not ready.
        QTest::newRow("started, no health")
            << QString() << true << u"silent"_s << StackViewModel::startedButSilent << 2;
    }
    void setUpFailures()
    {
        QFETCH(QString, missingResource);
        QFETCH(bool, installWorks);
        QFETCH(QString, startOutput);
        StackFixture fixture;
        if (!missingResource.isEmpty())
            QVERIFY(QFile::remove(fixture.path(u"resources/"_s + missingResource)));
        fixture.chooseImageFolder();
        const auto play = fixture.launcher->answer;
        fixture.launcher->answer = [&](const ManagedProcessRequest &request) -> QString {
            const QString subcommand = request.arguments.value(2);
            if (subcommand == u"bridge" && !installWorks)
                return {};
            if (subcommand == u"start-bridge" && startOutput == u"silent") {
                play(request);
                fixture.services.bridgeUp = false;
                return u"Local bridge started"_s;
            }
            if (subcommand == u"start-bridge" && !startOutput.isEmpty())
                throw StackError::commandFailed(startOutput);
            return play(request);
        };
        StackViewModel &model = fixture.make();
        QVERIFY(fixture.runEntry([&] { model.setUpLocalRuntime(); }));
        QTEST(model.message(), "expected");
        QVERIFY(model.lastOperationFailed());
        QTEST(int(fixture.launcher->requests.size()), "runs");
        QCOMPARE(model.localImageModelsRevision(), 0);
        // No lease outlives a failed start.
        QVERIFY(model.activeScriptStorageLeases().empty());
        QCOMPARE(fixture.bookmarks->starts, fixture.bookmarks->stops);
    }

    void qwenImageGeneratorOnlyWhenExecutable_data()
    {
        QTest::addColumn<QFile::Permissions>("permissions");
        QTest::addColumn<bool>("passed");
        QTest::newRow("executable") << QFile::Permissions(executable) << true;
        QTest::newRow("not executable") << QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner) << false;
    }
    void qwenImageGeneratorOnlyWhenExecutable()
    {
        QFETCH(QFile::Permissions, permissions);
        StackFixture fixture;
        fixture.bridgeInstalled = true;
        QVERIFY(placeFile(fixture.path(u"stack/image/qwen-image-2.1"_s), permissions));
        StackViewModel &model = fixture.make();
        QVERIFY(fixture.runEntry([&] { model.setUpLocalRuntime(); }));
        QCOMPARE(fixture.launcher->subcommands(), QStringList{u"start-bridge"_s});
        const auto &environment = fixture.launcher->requests.at(0).environment;
        QTEST(environment.contains(u"TESSARY_QWEN_IMAGE_CLI"_s), "passed");
    }

    void leasesOfTheRunningBridge()
    {
        StackFixture fixture;
        fixture.chooseImageFolder();
        StackViewModel &model = fixture.make();
        QVERIFY(fixture.runEntry([&] { model.setUpLocalRuntime(); }));
        QCOMPARE(model.activeScriptStorageLeases().size(), size_t(1));
        const auto first = model.activeScriptStorageLeases().at(LocalRuntimeID::imageDiffusers);
        // The install's lease ended with its run; the start's stays with the bridge.
        QCOMPARE(fixture.bookmarks->starts - fixture.bookmarks->stops, 1);

        // A later start replaces the lease: the old one is released once.
        fixture.services.bridgeUp = false;
        test::await(model.refresh());
        QCOMPARE(test::await(model.startManagedBridge()), true);
        const auto second = model.activeScriptStorageLeases().at(LocalRuntimeID::imageDiffusers);
        QVERIFY(second != first);
        QCOMPARE(fixture.bookmarks->starts - fixture.bookmarks->stops, 1);
        first->release();
        QCOMPARE(fixture.bookmarks->starts - fixture.bookmarks->stops, 1);

        // A failed stop leaves the table as it was.
        const auto play = fixture.launcher->answer;
        fixture.launcher->answer = [](const ManagedProcessRequest &) -> QString {
            throw StackError::commandFailed(u"stop refused"_s);
        };
        QVERIFY(fixture.runEntry([&] { model.stopBridge(); }));
        QCOMPARE(model.message(), u"stop refused"_s);
        QCOMPARE(model.activeScriptStorageLeases().size(), size_t(1));

        // The stop: exactly four arguments, and the lease goes with the bridge.
        fixture.launcher->answer = play;
        fixture.launcher->requests.clear();
        QVERIFY(fixture.runEntry([&] { model.stopBridge(); }));
        QCOMPARE(model.message(), StackViewModel::managedStopConfirmation);
        QVERIFY(!model.lastOperationFailed());
        const QString runtimes = applicationSupportDirectory().toLocalFile() + u"/Runtimes"_s;
        QCOMPARE(fixture.launcher->requests.at(0).arguments,
                 QStringList({fixture.path(u"resources/quenra-runtime-bootstrap.sh"_s), runtimes, u"stop-bridge"_s,
                              fixture.path(u"resources"_s)}));
        QVERIFY(fixture.launcher->requests.at(0).environment.isEmpty());
        QVERIFY(model.activeScriptStorageLeases().empty());
        QCOMPARE(fixture.bookmarks->starts, fixture.bookmarks->stops);
        QVERIFY(!model.health().kelvo);
    }

    void scriptOperations_data()
    {
        QTest::addColumn<std::optional<LocalRuntimeID>>("storage");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<qint64>("revision");
        QTest::newRow("image folder, success") << std::optional(LocalRuntimeID::imageDiffusers) << true << qint64(1);
        QTest::newRow("image folder, failure") << std::optional(LocalRuntimeID::imageDiffusers) << false << qint64(1);
        QTest::newRow("speech folder") << std::optional(LocalRuntimeID::speech) << true << qint64(0);
        QTest::newRow("no folder, failure") << std::optional<LocalRuntimeID>() << false << qint64(0);
    }
    void scriptOperations()
    {
        QFETCH(std::optional<LocalRuntimeID>, storage);
        QFETCH(bool, succeeds);
        StackFixture fixture;
        fixture.launcher->answer = [&](const ManagedProcessRequest &) -> QString {
            if (!succeeds)
                throw StackError::commandFailed(u"Error: no room\nThe download failed."_s);
            return u"done"_s;
        };
        StackViewModel &model = fixture.make();
        test::await(model.runScriptOperation(
            {u"prefetch-text"_s, storage, {u"a b"_s}, LocalRuntimeID::imageDiffusers, u"Downloaded"_s}));
        QCOMPARE(model.message(), succeeds ? u"Downloaded"_s : u"The download failed."_s);
        QCOMPARE(model.lastOperationFailed(), !succeeds);
        QTEST(model.localImageModelsRevision(), "revision");
        QCOMPARE(fixture.launcher->requests.at(0).arguments.mid(2),
                 QStringList({u"prefetch-text"_s, fixture.path(u"resources"_s), u"a b"_s}));
        QCOMPARE(fixture.launcher->requests.at(0).accessLease != nullptr, false);
        QCOMPARE(fixture.bookmarks->starts, fixture.bookmarks->stops);
    }

    void withoutTheScriptNothingStarts()
    {
        StackFixture fixture;
        QVERIFY(QFile::remove(fixture.path(u"resources/quenra-runtime-bootstrap.sh"_s)));
        StackViewModel &model = fixture.make();
        QVERIFY(fixture.runEntry([&] { model.stopBridge(); }));
        QCOMPARE(model.message(), StackViewModel::missingSupportFiles);
        QVERIFY(model.lastOperationFailed());
        QVERIFY(fixture.launcher->requests.isEmpty());
    }

    void stopAndWait_data()
    {
        QTest::addColumn<bool>("answeringBefore");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("fallsSilent");
        QTest::addColumn<BridgeStopOutcome>("outcome");
        QTest::addColumn<int>("checks"); // health checks after the script
        QTest::newRow("nothing ran") << false << false << false << BridgeStopOutcome::wasNotRunning << 0;
        QTest::newRow("managed, keeps answering")
            << true << true << false << BridgeStopOutcome::managedStillAnswering << 20;
        QTest::newRow("unmanaged, keeps answering")
            << true << false << false << BridgeStopOutcome::unmanagedStillAnswering << 20;
        QTest::newRow("unconfirmed, falls silent") << true << false << true << BridgeStopOutcome::stopped << 1;
        QTest::newRow("managed, falls silent") << true << true << true << BridgeStopOutcome::stopped << 1;
    }
    void stopAndWait()
    {
        QFETCH(bool, answeringBefore);
        QFETCH(bool, confirmed);
        QFETCH(bool, fallsSilent);
        QFETCH(int, checks);
        StackFixture fixture;
        fixture.services.bridgeUp = answeringBefore;
        fixture.launcher->answer = [&](const ManagedProcessRequest &) {
            if (fallsSilent)
                fixture.services.bridgeUp = false;
            return confirmed ? StackViewModel::managedStopConfirmation : u"No managed local bridge is running."_s;
        };
        StackViewModel &model = fixture.make();
        QTEST(test::await(model.stopManagedBridgeAndWait()), "outcome");
        QCOMPARE(fixture.services.healthRequests, 1 + checks);
        QCOMPARE(fixture.sleeps(), std::max(0, checks - 1));
        for (const AsyncClock::Duration pause : fixture.clock.sleeps)
            QCOMPARE(pause, std::chrono::nanoseconds(std::chrono::milliseconds(250)));
    }

    void restartAfterABridgeFellSilent()
    {
        StackFixture fixture;
        fixture.bridgeInstalled = true;
        fixture.services.bridgeUp = true; // started elsewhere; stops when asked
        fixture.launcher->answer = [&, play = fixture.launcher->answer](const ManagedProcessRequest &request) {
            if (request.arguments.value(2) == u"stop-bridge") {
                fixture.services.bridgeUp = false;
                return QString();
            }
            return play(request);
        };
        bool cancelled = false;
        StackViewModel &model = fixture.make();
        model.setCancelLocalImageWork([&]() -> QCoro::Task<> {
            cancelled = true;
            co_return;
        });
        QVERIFY(fixture.runEntry([&] { model.restartBridge(); }));
        QVERIFY(cancelled);
        QCOMPARE(model.message(), u"Local bridge restarted with the selected image-model folder"_s);
        QVERIFY(!model.lastOperationFailed());
        QCOMPARE(fixture.launcher->subcommands(), QStringList({u"stop-bridge"_s, u"start-bridge"_s}));
        QCOMPARE(model.localImageModelsRevision(), 1);
        QVERIFY(model.health().kelvo);
    }

    void restartLeavesAForeignBridge()
    {
        StackFixture fixture;
        fixture.bridgeInstalled = true;
        fixture.services.bridgeUp = true;
        fixture.services.bridgeAPIVersion = 13;
        StackViewModel &model = fixture.make();
        QVERIFY(fixture.runEntry([&] { model.restartBridge(); }));
        QVERIFY(model.message().startsWith(u"The bridge on port 5300 was not started by Tessary"_s));
        QVERIFY(model.lastOperationFailed());
        QCOMPARE(model.outdatedBridgeIssue(), std::optional(OutdatedBridgeIssue::notManaged()));
        QCOMPARE(fixture.launcher->subcommands(), QStringList{u"stop-bridge"_s});
        QCOMPARE(model.localImageModelsRevision(), 0);
    }

    void anOutdatedBridgeIsUpdatedOnce_data()
    {
        QTest::addColumn<int>("versionAfterRestart");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<OutdatedBridgeIssue>>("issue");
        QTest::newRow("updated") << 14 << u"Updated the local bridge to match this version of Tessary."_s
                                 << std::optional<OutdatedBridgeIssue>();
        const QString reason = u"The restarted bridge still reports an earlier version."_s;
        QTest::newRow("still outdated")
            << 13
            << u"The local bridge is from an earlier version of Tessary and could not be restarted: "_s + reason
                   + u" Image downloads stay paused until it restarts."_s
            << std::optional(OutdatedBridgeIssue::restartFailed(reason));
    }
    void anOutdatedBridgeIsUpdatedOnce()
    {
        QFETCH(int, versionAfterRestart);
        StackFixture fixture;
        fixture.bridgeInstalled = true;
        fixture.services.bridgeUp = fixture.managedBridgeRuns = true;
        fixture.services.bridgeAPIVersion = 13;
        fixture.launcher->answer = [&, play = fixture.launcher->answer](const ManagedProcessRequest &request) {
            fixture.services.bridgeAPIVersion = versionAfterRestart;
            return play(request);
        };
        StackViewModel &model = fixture.make();
        test::await(model.refresh());
        QVERIFY(model.bridgeIsOutdated());
        QCOMPARE(*model.outdatedBridgeMessage(),
                 u"The local bridge is from an earlier version of Tessary. It restarts automatically once no image or "
                 "story render is running; image downloads wait until then."_s);

        // Not while a render runs.
        bool rendering = true;
        model.setLocalImageWorkIsActive([&] { return rendering; });
        test::await(model.updateOutdatedBridgeIfNeeded());
        QVERIFY(fixture.launcher->requests.isEmpty() && !model.outdatedBridgeUpdateWasAttempted());

        rendering = false;
        test::await(model.updateOutdatedBridgeIfNeeded());
        QCOMPARE(fixture.launcher->subcommands(), QStringList({u"stop-bridge"_s, u"start-bridge"_s}));
        QVERIFY(model.outdatedBridgeUpdateWasAttempted() && !model.isWorking());
        QTEST(model.message(), "message");
        QTEST(model.outdatedBridgeIssue(), "issue");
        QCOMPARE(model.lastOperationFailed(), versionAfterRestart < 14);
        QCOMPARE(model.localImageModelsRevision(), 1);

        // Never again in this run.
        test::await(model.updateOutdatedBridgeIfNeeded());
        QCOMPARE(fixture.launcher->requests.size(), 2);
        if (versionAfterRestart < 14) {
            fixture.services.bridgeAPIVersion = 14;
            test::await(model.refresh());
            QVERIFY(!model.outdatedBridgeIssue());
        }
    }

    void outdatedBridgeMessages()
    {
        StackFixture fixture;
        fixture.services.bridgeUp = true;
        fixture.services.bridgeAPIVersion = std::nullopt;
        fixture.launcher->answer = [](const ManagedProcessRequest &) -> QString {
            throw StackError::commandFailed(u"stop refused"_s);
        };
        StackViewModel &model = fixture.make();
        test::await(model.refresh());
        test::await(model.updateOutdatedBridgeIfNeeded());
        QCOMPARE(model.outdatedBridgeIssue(), std::optional(OutdatedBridgeIssue::restartFailed(u"stop refused"_s)));
        QCOMPARE(model.message(), u"The local bridge is from an earlier version of Tessary and could not be "
                                  "restarted: stop refused Image downloads stay paused until it restarts."_s);
        QVERIFY(model.lastOperationFailed());
        // A bridge without a version keeps the issue on refresh; a silent one clears it.
        test::await(model.refresh());
        QVERIFY(model.outdatedBridgeIssue());
        fixture.services.bridgeUp = false;
        test::await(model.refresh());
        QVERIFY(!model.outdatedBridgeIssue() && !model.outdatedBridgeMessage());
        fixture.services.bridgeUp = true;
        test::await(model.refresh());
        QCOMPARE(*model.outdatedBridgeMessage(), u"The local bridge is from an earlier version of Tessary. Restart "
                                                 "the bridge to update it; image downloads stay paused until then."_s);
    }

    void releasingNothingChangesNothing()
    {
        StackFixture fixture;
        StackViewModel &model = fixture.make();
        QSignalSpy leases(&model, &StackViewModel::activeScriptStorageLeasesChanged);
        QSignalSpy access(&model, &StackViewModel::stackRootAccessIsActiveChanged);
        model.releaseAllStorageAccess();
        QCOMPARE(leases.count() + access.count(), 0);
        QCOMPARE(fixture.bookmarks->stops, 0);
    }
};

QTEST_GUILESS_MAIN(tst_StackViewModel)
#include "tst_StackViewModel.moc"
