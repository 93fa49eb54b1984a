/*
 * Drives the stack view model's cleanup of local data from the request to the final message, over
 * a fixture folder, a recording Trash and a scripted launcher. RecordingWorkspace plays the app's
 * side, and it and the launcher write to one shared log, so a test can compare the order of app
 * calls and script calls as one list. CleanupStack joins these parts: a test sets its switches,
 * calls make(), then run(), which returns when the operation has ended. The tests then look at the
 * log, the message, the files on disk and the view model's revisions and sizes. The wording of the
 * summary is tested apart, on hand-made results.
 */
#include <QCoro/QCoroTask>

#include "StackFixture.h"

#include "AwaitTask.h"
#include "CleanupFixture.h"
#include "DetachedTask.h"
#include "FileNameBytes.h"
#include "LocalDataCleanupWorkspace.h"
#include "LocalFileURL.h"

#include <QSemaphore>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using Category = LocalDataCleanupCategory;
using Categories = QSet<LocalDataCleanupCategory>;
using Reason = LocalDataCleanupFailure::Reason;

QString names(const Categories &categories)
{
    QStringList list;
    // Goes through the enum's order, not the set's, because a QSet has no fixed order and the logs
    // are compared as text. Images and stories give "generatedImages,stories" however the set was
    // filled; an empty set gives an empty string, so the log then reads "clearStores " with a
    // trailing space.
    for (const Category category : allCases<Category>()) {
        if (categories.contains(category))
            list.append(rawValue(category));
    }
    return list.join(u',');
}

// The app's side of the run, as calls in order into the log the test shares with the script.
class RecordingWorkspace final : public LocalDataCleanupWorkspace {
public:
    // Keeps a reference to the log, so the list must exist before the workspace and outlive its
    // last call. CleanupStack declares its log ahead of the workspace for this.
    explicit RecordingWorkspace(QStringList &log)
        : m_log(log)
    {}

    void stopActiveWork() override { m_log.append(u"stopActiveWork"_s); }
    // Counts the check before comparing. With checksUntilStopped 0 the first check gives 1 > 0 and
    // the work has stopped; with 3, checks one to three say no and the fourth says yes.
    bool activeWorkHasStopped() const override { return ++stopChecks > checksUntilStopped; }
    // Answers for the categories asked about and leaves no trace in either list, so the call
    // orders the tests expect do not show when this question was put.
    QHash<Category, QString> storesRefusingClear(const Categories &categories) const override
    {
        QHash<Category, QString> asked;
        for (auto it = refusals.begin(); it != refusals.end(); ++it) {
            if (categories.contains(it.key()))
                asked.insert(it.key(), it.value());
        }
        return asked;
    }
    // Holds and releases go to their own list and not to the shared log, so tests that compare the
    // log need not know of them. The hook runs after the entry is made and before the run goes on,
    // which lets a test look at the Trash at that moment.
    void holdStores(const Categories &categories) override
    {
        holds.append(u"hold "_s + names(categories));
        if (onHold)
            onHold();
    }
    void releaseStores(const Categories &categories) override { holds.append(u"release "_s + names(categories)); }
    // The shared log gets a line for every call, even with no categories, while the holds list
    // leaves empty calls out. A refusal is returned for a category that is both asked for and
    // listed in clearRefusals.
    QHash<Category, QString> clearStores(const Categories &categories) override
    {
        if (!categories.isEmpty())
            holds.append(u"clear "_s + names(categories));
        m_log.append(u"clearStores "_s + names(categories));
        QHash<Category, QString> refused;
        if (!clearRefusals.isEmpty()) {
            for (const Category category : categories) {
                if (clearRefusals.contains(category))
                    refused.insert(category, clearRefusals.value(category));
            }
            // Refused once: work begun meanwhile ends when stopped again.
            if (clearRefusesOnce)
                clearRefusals.clear();
        }
        return refused;
    }
    QCoro::Task<> clearNetworkCaches() override
    {
        m_log.append(u"clearNetworkCaches"_s);
        co_return;
    }
    QStringList savedKeysLeft() const override { return keysLeft; }
    bool legacyPreferencesArePresent() const override { return legacyPresent; }
    // Stands for a removal that can fail: when it works the preferences are gone afterwards, and
    // when it does not they still count as present, which is what a later look at them finds.
    void removeLegacyPreferences() override
    {
        m_log.append(u"removeLegacyPreferences"_s);
        legacyPresent = !legacyRemovalWorks;
    }
    // Returns the names of keys that stay in the keyring; the default empty list stands for all of
    // them deleted. A name given here shows up in the summary as "Keyring item" and the name.
    QCoro::Task<QStringList> deleteSavedKeys() override
    {
        m_log.append(u"deleteSavedKeys"_s);
        co_return QStringList(keysLeft);
    }
    void resetPreferences() override { m_log.append(u"resetPreferences"_s); }
    // Does not end the process, so the test can go on and check that nothing ran after it. The
    // summary is stored before the hook is called.
    void quit(const QString &summary) override
    {
        m_log.append(u"quit"_s);
        quitSummary = summary;
        if (onQuit)
            onQuit();
    }

    QStringList keysLeft;
    // The stops end after this many checks; never, as a stop the runtime never confirms.
    int checksUntilStopped = 0;
    // Changed by a const check, hence mutable. The tests also read it to learn how many checks had
    // been made when the bridge was stopped.
    mutable int stopChecks = 0;
    QHash<Category, QString> refusals;      // before the removal
    QHash<Category, QString> clearRefusals; // when emptied after it
    bool clearRefusesOnce = false;
    bool legacyPresent = false;
    bool legacyRemovalWorks = true;
    // Empty until quit() is called, so a run that did not quit differs from one that quit with an
    // empty summary.
    std::optional<QString> quitSummary;
    std::function<void()> onQuit;
    // The holds taken, cleared and let go, in order.
    QStringList holds;
    std::function<void()> onHold;

private:
    QStringList &m_log;
};

// The stack view model over the stand-ins with the cleanup working on a fixture app folder
// (one item in each category), a recording Trash and no running programs.
struct CleanupStack {
    StackFixture stack;
    // The order of these members matters, as they are initialised from top to bottom: the Trash
    // takes its path from the files, and the workspace takes a reference to the log.
    cleanup_test::Fixture files;
    cleanup_test::RecordingTrash trash{files.path(u"Trash"_s)};
    QStringList log;
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>(log);
    // Shared and atomic because the measurer holds its own copy of the pointer and may count on
    // another thread than the one the test reads from.
    std::shared_ptr<std::atomic<int>> measurements = std::make_shared<std::atomic<int>>(0);
    // By default no program runs and no file is in use, so nothing is kept back as busy. The
    // probes and the measure function are copied while make() runs and must be set before it; the
    // script is looked up at each call and may be set later.
    LocalDataCleanupProbes probes{[] { return QStringList(); }, [] { return QSet<LocalDataFileID>(); }};
    // Measures in place of the dry run when set.
    LocalDataCleanupMeasurer::Measure measure;
    // Answers a script subcommand in place of the stand-in, when it returns a value.
    std::function<std::optional<QString>(const QString &)> script;

    CleanupStack()
    {
        // Images have two items here, this file and the Gallery folder, which moves as a whole.
        // That is why a run on generatedImages alone reports "Moved 2 items".
        files.file(u"app/Outputs/render.png"_s);
        files.file(u"app/Images/Gallery/gallery.json"_s);
        files.file(u"app/Videos/library.plist"_s);
        files.file(u"app/Runtimes/logs/bridge.log"_s, 100);
        files.file(u"app/Runtimes/uv-cache/wheel"_s);
        files.file(u"app/Runtimes/environments/bridge/bin/tessary-bridge"_s);
        files.file(u"app/Chat/conversations.json"_s);
        files.file(u"app/Stories/story.json"_s);
        files.file(u"app/Prompt Library/prompt-library.json"_s);
        stack.bridgeInstalled = true;
    }

    // Call it once for a CleanupStack. It wraps the launcher's present answer in one that logs, so
    // a second call would wrap the wrapper and log each script command twice. Without a workspace
    // the view model has nobody to clear settings or stores through.
    StackViewModel &make(bool withWorkspace = true)
    {
        stack.configure = [this](StackViewModel::Configuration &configuration) {
            configuration.localDataLocations = files.locations();
            configuration.localDataTrash = trash.trash();
            configuration.localDataProbes = probes;
            // Takes copies of the counter and the function in place of this, so a measurement on
            // another thread does not reach into the fixture. The count goes up whether the real
            // measurement or a test's own runs.
            configuration.localDataMeasurer = [count = measurements, measure = measure](
                                                  const LocalDataCleanupLocations &locations, const QList<QUrl> &kept,
                                                  const CancellationToken &cancellation) {
                ++*count;
                return measure ? measure(locations, kept, cancellation)
                               : measureLocalData(locations, kept, cancellation);
            };
        };
        StackViewModel &model = stack.make();
        if (withWorkspace)
            model.setCleanupWorkspace(workspace);
        stack.launcher->answer = [this, played = stack.launcher->answer](const ManagedProcessRequest &request) {
            const QString subcommand = request.arguments.value(2);
            log.append(u"script "_s + subcommand);
            if (script) {
                if (const std::optional<QString> answer = script(subcommand))
                    return *answer;
            }
            if (subcommand == u"stop-speech")
                return u"Speech server stopped"_s;
            return played(request);
        };
        return model;
    }

    // A managed bridge the stand-in script started and its stop stops.
    void runManagedBridge() { stack.services.bridgeUp = stack.managedBridgeRuns = true; }

    // Needs make() first, as it works on the model made there. It gives false when the operation
    // has not ended within 30 seconds, not when the cleanup failed; for that the tests ask
    // lastOperationFailed().
    bool run(const Categories &categories)
    {
        return stack.runEntry([&] { stack.model->cleanUpLocalData(categories); });
    }
};

// Gives each item a fixed size, so the totals in the expected texts can be worked out by hand:
// three deleted items are 3 * 4,000 = 12,000 bytes, shown as 12 KB, and two emptied logs are 4,000
// bytes, shown as 4 KB. The units are decimal.
LocalDataCleanupResult resultOf(int trashed, int deleted, int emptied)
{
    LocalDataCleanupResult result;
    result.trashedItems = trashed;
    result.trashedBytes = trashed * 1'500'000;
    result.deletedItems = deleted;
    result.deletedBytes = deleted * 4'000;
    result.emptiedItems = emptied;
    result.emptiedBytes = emptied * 2'000;
    return result;
}

LocalDataCleanupFailure failure(const QString &name, Reason reason, Category category = Category::generatedImages)
{
    return LocalDataCleanupFailure{category, name, reason};
}

} // namespace

// QTest columns find their types through the meta-type system. The macro specialises a template of
// the global namespace, so these lines stand outside the unnamed one.
Q_DECLARE_METATYPE(LocalDataCleanupResult)
Q_DECLARE_METATYPE(Categories)
Q_DECLARE_METATYPE(std::function<void(CleanupStack &)>)

using Setup = std::function<void(CleanupStack &)>;

// Qt Test fills a table by calling the slot whose name ends in _data, then calls the slot itself
// once for each row. Tests that run a cleanup build their own CleanupStack, so no files, log or
// counters pass from one row to the next.
class tst_LocalDataCleanupRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theSummary_data()
    {
        QTest::addColumn<LocalDataCleanupResult>("result");
        QTest::addColumn<QString>("summary");

        // Trashed and deleted items get separate sentences, as the Trash can give items back and
        // deletion cannot. The plural follows each count: "1 item" beside "3 items".
        QTest::newRow("one trashed and three deleted")
            << resultOf(1, 3, 0) << u"Moved 1 item (1.5 MB) to the Trash. Deleted 3 items (12 KB) permanently."_s;
        QTest::newRow("logs emptied") << resultOf(0, 0, 2) << u"Emptied 2 log files (4 KB)."_s;
        QTest::newRow("one log emptied") << resultOf(0, 0, 1) << u"Emptied 1 log file (2 KB)."_s;
        QTest::newRow("nothing at all") << LocalDataCleanupResult() << u"Nothing needed cleaning up."_s;

        LocalDataCleanupResult skipped;
        skipped.skippedModelFolders = {QUrl::fromLocalFile(u"/data/app/Outputs/models"_s)};
        QTest::newRow("one kept folder") << skipped << u"Kept 1 item because it overlaps a model folder: models."_s;
        // A row copies the value it is given, so adding a folder here leaves the row above with
        // its single folder. The second folder turns "it overlaps" into "they overlap".
        skipped.skippedModelFolders.append(QUrl::fromLocalFile(u"/data/app/Runtimes/uv-cache"_s));
        QTest::newRow("two kept folders")
            << skipped << u"Kept 2 items because they overlap a model folder: models, uv-cache."_s;

        // Three names at most are written out and the rest become "…", while the count still says
        // 5. Item b shows that couldNotDelete adds no reason in brackets; the other two listed
        // names carry theirs.
        LocalDataCleanupResult five = resultOf(1, 0, 0);
        five.failures = {failure(u"a"_s, Reason::couldNotMoveToTrash), failure(u"b"_s, Reason::couldNotDelete),
                         failure(u"c"_s, Reason::symbolicLinkInPath), failure(u"d"_s, Reason::outsideAppFolder),
                         failure(u"e"_s, Reason::inUse)};
        QTest::newRow("five failures")
            << five
            << u"Moved 1 item (1.5 MB) to the Trash. Could not remove 5 items: a (could not move to the Trash), b, c "
               u"(a symbolic link is in its path), …."_s;
        // Exactly three failures fit without the "…". The row also gives the wording of reasons
        // that the five-item row cuts off.
        LocalDataCleanupResult three;
        three.failures = {failure(u"d"_s, Reason::outsideAppFolder), failure(u"e"_s, Reason::couldNotRead),
                          failure(u"Runtimes"_s, Reason::inUse, Category::managedRuntimes)};
        QTest::newRow("three failures") << three
                                        << u"Could not remove 3 items: d (outside the app’s folders), e (could not "
                                           u"be read), Runtimes (in use by a running process)."_s;
        LocalDataCleanupResult legacy;
        legacy.failures = {
            failure(u"preferences from earlier versions"_s, Reason::couldNotDelete, Category::legacyData)};
        QTest::newRow("legacy preferences left")
            << legacy << u"Could not remove 1 item: preferences from earlier versions."_s;

        LocalDataCleanupResult settings;
        settings.removedSettings = true;
        settings.clearedNetworkCaches = true;
        QTest::newRow("settings and caches")
            << settings << u"Removed saved keys and settings. Cleared the network cache and cookies."_s;
        // The same result as in the row above, but for the cache flag and a failure in the
        // settings category. That failure changes "Removed saved keys and settings" to "Removed
        // settings" plus the advice on the keyring, so the text does not claim the keys are gone.
        settings.clearedNetworkCaches = false;
        settings.failures = {failure(u"Keyring item OpenAI API key"_s, Reason::couldNotDelete, Category::settings)};
        QTest::newRow("a key left") << settings
                                    << u"Removed settings. Some saved keys could not be deleted and are still in the "
                                       u"keyring; remove them in Passwords and Keys. Could not remove 1 item: Keyring "
                                       u"item OpenAI API key."_s;
        LocalDataCleanupResult earlier;
        earlier.removedLegacyPreferences = true;
        QTest::newRow("earlier versions") << earlier << u"Moved preferences from earlier versions to the Trash."_s;

        // Names that are not UTF-8 as the file system has them, each such byte as "\xNN".
        LocalDataCleanupResult bytes;
        // A hex escape takes in all hex digits that follow it, so it matters that the next
        // characters here are "." and "l"; a letter from a to f would become part of the byte.
        // Neither byte is valid UTF-8 where it stands, and the expected text has a real backslash
        // before the x.
        bytes.failures = {failure(decodedFileName("caf\xE9.png"), Reason::couldNotMoveToTrash)};
        bytes.skippedModelFolders = {fileURLOfPath(decodedFileName("/data/app/Outputs/mod\xE8les"))};
        QTest::newRow("names that are not text")
            << bytes
            << u"Kept 1 item because it overlaps a model folder: mod\\xE8les. Could not remove 1 item: caf\\xE9.png "
               u"(could not move to the Trash)."_s;
        LocalDataCleanupResult busy;
        // The store's own sentence stands in the brackets in place of a fixed reason. Its closing
        // full stop is dropped, since the summary sets one after the bracket.
        busy.failures = {LocalDataCleanupFailure{Category::stories, u"Stories"_s, Reason::notCleared,
                                                 u"Finish generation and cleanup before erasing the story library."_s}};
        QTest::newRow("a store that refused")
            << busy
            << u"Could not remove 1 item: Stories (Finish generation and cleanup before erasing the story library)."_s;
    }

    void theSummary()
    {
        QFETCH(LocalDataCleanupResult, result);
        QFETCH(QString, summary);
        QCOMPARE(StackViewModel::cleanupSummary(result), summary);
    }

    void keptModelFolders()
    {
        CleanupStack c;
        // Ollama and image generation share one folder, written two ways.
        const QString shared = c.files.folder(u"models"_s);
        // Both spellings standardise to the same URL, so the list has one entry with two runtimes
        // rather than two entries for the same folder.
        c.stack.storage->chooseFolder(QUrl::fromLocalFile(shared + u"/./"_s), LocalRuntimeID::ollama);
        c.stack.storage->chooseFolder(QUrl::fromLocalFile(shared), LocalRuntimeID::imageDiffusers);
        StackViewModel &model = c.make();
        const QList<KeptModelFolder> kept = model.keptModelFolders();
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0].url, standardizedFileURL(shared));
        QCOMPARE(kept[0].runtimes, QList({LocalRuntimeID::ollama, LocalRuntimeID::imageDiffusers}));
        QVERIFY(kept[0].isAvailable);
        // Hugging Face keeps the hub cache, not made yet; speech, espeak-ng, keeps nothing in
        // its default place, so the sheet does not list it there.
        QCOMPARE(kept[1].runtimes, QList({LocalRuntimeID::huggingFaceMLX}));
        QVERIFY(!kept[1].isAvailable);
        // Every one of them is protected, with the runtimes' own caches.
        const QList<QUrl> protectedFolders = model.modelFoldersToKeep();
        for (const KeptModelFolder &folder : kept)
            QVERIFY(protectedFolders.contains(folder.url));
        // Looks in the real home folder, not the fixture's. The test just compares the URL and
        // does not open or change anything there.
        QVERIFY(protectedFolders.contains(appendingPath(QUrl::fromLocalFile(QDir::homePath()), u".ollama"_s)));

        // A folder chosen for speech is kept and listed like any other.
        const QString voices = c.files.folder(u"voices"_s);
        // Chosen after the model was made: the next call to keptModelFolders() must already have
        // it, so the list cannot be one worked out once at the start.
        c.stack.storage->chooseFolder(QUrl::fromLocalFile(voices), LocalRuntimeID::speech);
        const QList<KeptModelFolder> withVoices = model.keptModelFolders();
        QCOMPARE(withVoices.size(), 3);
        QCOMPARE(withVoices[2].url, standardizedFileURL(voices));
        QCOMPARE(withVoices[2].runtimes, QList({LocalRuntimeID::speech}));
    }

    void listedCategories()
    {
        CleanupStack c;
        // With no workspace there is nobody to delete keys or reset preferences, so settings must
        // not be offered as a category.
        StackViewModel &model = c.make(false);
        QVERIFY(!model.cleanupCategories().contains(Category::settings));
        QVERIFY(!model.cleanupCategories().contains(Category::legacyData));
        QSignalSpy attached(&model, &StackViewModel::cleanupWorkspaceChanged);
        model.setCleanupWorkspace(c.workspace);
        QCOMPARE(attached.count(), 1);
        QVERIFY(model.cleanupCategories().contains(Category::settings));
        // Preferences of an earlier build count as its data.
        c.workspace->legacyPresent = true;
        // The flag changed after the workspace was attached, so the model has to look again; the
        // test lets a measurement bring the news.
        await(model.measureLocalData());
        QVERIFY(model.legacyDataIsPresent());
        QCOMPARE(model.cleanupCategories().size(), 10);
        // On this platform the measurement itself never finds any.
        QVERIFY(!model.localDataMeasurement().presentCategories.contains(Category::legacyData));
        QVERIFY(model.localDataSizes().value(Category::conversations) > 0);
    }

    void aMeasurementOvertakenByARunChangesNothing()
    {
        CleanupStack c;
        // The first measurement waits on its thread until the run has started; it cannot be
        // stopped and comes in after all.
        auto release = std::make_shared<QSemaphore>();
        // Turned off by the first call in one atomic step, so just that call waits on the
        // semaphore. The measurement at the end of the run passes straight through.
        auto first = std::make_shared<std::atomic<bool>>(true);
        // Ignores the token it is handed and passes an empty one on, so cancelling has no effect
        // and a late result really arrives. The captures are shared pointers, which keep the
        // semaphore alive for a thread that is still waiting.
        c.measure = [release, first](const LocalDataCleanupLocations &locations, const QList<QUrl> &kept,
                                     const CancellationToken &) {
            if (first->exchange(false))
                release->acquire();
            return measureLocalData(locations, kept, {});
        };
        StackViewModel &model = c.make();
        c.runManagedBridge();
        bool firstEnded = false;
        // The lambda captures nothing and takes what it needs as parameters. A coroutine keeps its
        // parameters in its own frame, but captures belong to the lambda object, which is gone at
        // the end of this statement while the coroutine is still suspended.
        startDetached([](StackViewModel &model, bool &ended) -> QCoro::Task<> {
            co_await model.measureLocalData();
            ended = true;
        }(model, firstEnded));
        // The run waits in its first script while the old measurement comes in.
        c.stack.launcher->hold = true;
        // The managed bridge makes the run start with stop-bridge, and the held launcher keeps it
        // there. So the run is surely under way when the old measurement is let go.
        model.cleanUpLocalData({Category::generatedImages});
        QVERIFY(model.isWorking());
        release->release();
        QTRY_VERIFY(firstEnded);
        // The old result was complete, yet neither sizes nor presence may show it: it describes
        // files from before the run.
        QVERIFY(model.localDataSizes().isEmpty());
        QCOMPARE(model.localDataMeasurement(), LocalDataCleanupMeasurement());
        QVERIFY(!model.legacyDataIsPresent());

        QSignalSpy ended(&model, &StackViewModel::operationEnded);
        // The hold is lifted before the gate opens, so scripts that come later, such as
        // start-bridge, do not wait on the gate as well. The waiting script sleeps for one hour,
        // which is just what the clock is moved by.
        c.stack.launcher->hold = false;
        c.stack.launcher->gate.advance(std::chrono::hours(1));
        QVERIFY(ended.wait(30'000));
        // The run's own measurement at its end is the one shown.
        QVERIFY(model.localDataSizes().value(Category::logs) > 0);
        // A category missing from the sizes also reads as 0 here, so this holds whether the model
        // lists an empty category or leaves it out.
        QCOMPARE(model.localDataSizes().value(Category::generatedImages), 0);
    }

    void theRun_data()
    {
        QTest::addColumn<Categories>("categories");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("summaryEnd");
        QTest::addColumn<bool>("reloadsImageModels");
        QTest::addColumn<bool>("quits");
        // A managed bridge answers and is known to the script, so stop-bridge takes it down. An
        // unmanaged one answers too, but the script replies that no managed bridge is running and
        // it stays up.
        const Setup managed = [](CleanupStack &c) { c.runManagedBridge(); };
        const Setup unmanaged = [](CleanupStack &c) { c.stack.services.bridgeUp = true; };
        const Setup none = [](CleanupStack &) {};

        // Logs are emptied in place, so the bridge can keep running. The stores are still asked to
        // clear, with an empty set, and the network caches go along with the logs.
        QTest::newRow("logs alone stop and restart nothing")
            << Categories{Category::logs} << managed
            << QStringList{u"stopActiveWork"_s, u"clearStores "_s, u"clearNetworkCaches"_s}
            << u"Cleared the network cache and cookies."_s << false << false;
        // The bridge is stopped before the stores are cleared and started again as the last step.
        // As it was restarted, views of the image models have to load again.
        QTest::newRow("images with the app's bridge")
            << Categories{Category::generatedImages} << managed
            << QStringList{u"stopActiveWork"_s, u"script stop-bridge"_s, u"clearStores generatedImages"_s,
                           u"script start-bridge"_s}
            << u" The local bridge was restarted."_s << true << false;
        // Both servers are stopped because the programs they run from are about to go. There is no
        // start-bridge afterwards, and the message says how to get the bridge back.
        QTest::newRow("runtimes with the app's bridge")
            << Categories{Category::managedRuntimes} << managed
            << QStringList{u"stopActiveWork"_s, u"script stop-bridge"_s, u"script stop-speech"_s, u"clearStores "_s}
            << u" The local bridge is stopped; reinstall local runtimes to use it again."_s << true << false;
        // The stop is tried all the same, since the script is what knows whose bridge it is. Its
        // answer means nothing was stopped, so there is no restart, no reload and no sentence
        // about the bridge after the Trash one.
        QTest::newRow("images with a bridge the app did not start")
            << Categories{Category::generatedImages} << unmanaged
            << QStringList{u"stopActiveWork"_s, u"script stop-bridge"_s, u"clearStores generatedImages"_s}
            << u") to the Trash."_s << false << false;
        QTest::newRow("images and stories without a bridge")
            << Categories{Category::generatedImages, Category::stories} << none
            << QStringList{u"stopActiveWork"_s, u"script stop-bridge"_s, u"clearStores generatedImages,stories"_s}
            << u") to the Trash."_s << false << false;
        // The keys go before the preferences, and quitting comes last. With settings alone the
        // bridge is left running.
        QTest::newRow("settings") << Categories{Category::settings} << managed
                                  << QStringList{u"stopActiveWork"_s, u"clearStores "_s, u"deleteSavedKeys"_s,
                                                 u"resetPreferences"_s, u"quit"_s}
                                  << u"Removed saved keys and settings."_s << false << true;
        // The app is about to quit, so the managed bridge that was stopped for the images stays
        // down, unlike in the row with images alone.
        QTest::newRow("settings never restart the bridge")
            << Categories{Category::settings, Category::generatedImages} << managed
            << QStringList{u"stopActiveWork"_s,  u"script stop-bridge"_s, u"clearStores generatedImages"_s,
                           u"deleteSavedKeys"_s, u"resetPreferences"_s,   u"quit"_s}
            << u"Removed saved keys and settings."_s << false << true;
    }

    void theRun()
    {
        QFETCH(Categories, categories);
        QFETCH(Setup, setup);
        QFETCH(QStringList, calls);
        QFETCH(QString, summaryEnd);
        QFETCH(bool, reloadsImageModels);
        QFETCH(bool, quits);
        CleanupStack c;
        StackViewModel &model = c.make();
        setup(c);
        // Lets the model learn of the bridge before the run. Without it the health would still be
        // as first made, and the value kept on the next line would say nothing about the setup.
        await(model.refresh());
        const bool bridgeRan = model.health().kelvo;
        int healthAtQuit = -1;
        // Notes the number of health requests at the moment of quitting. Comparing it with the
        // number after the run shows whether anything was refreshed in between.
        c.workspace->onQuit = [&c, &healthAtQuit] { healthAtQuit = c.stack.services.healthRequests; };
        MessageLog messages(model);
        const qint64 imageModels = model.localImageModelsRevision();

        QVERIFY(c.run(categories));
        QCOMPARE(messages.lines.first(), u"Cleaning up local data…"_s);
        QCOMPARE(c.log, calls);
        QVERIFY(!model.isWorking());
        QVERIFY(!model.lastOperationFailed());
        QVERIFY2(model.message().endsWith(summaryEnd), qPrintable(model.message()));
        // A run that got as far as removing raises this once, however many categories it had. A
        // refused run leaves it at 0, as refusalsRemoveNothing() checks.
        QCOMPARE(model.localDataCleanupRevision(), 1);
        // Asks whether the revision rose, not by how much, because a refresh on the way may raise
        // it too.
        QCOMPARE(model.localImageModelsRevision() > imageModels, reloadsImageModels);
        QCOMPARE(c.workspace->quitSummary.has_value(), quits);
        if (quits) {
            // The app quits after the summary: nothing is refreshed or measured again.
            QCOMPARE(*c.workspace->quitSummary, model.message());
            QCOMPARE(c.stack.services.healthRequests, healthAtQuit);
            QCOMPARE(c.measurements->load(), 0);
            // Access to chosen folders is given back before the app quits, both that held for
            // scripts and that for the stack root.
            QVERIFY(model.activeScriptStorageLeases().empty());
            QVERIFY(!model.stackRootAccessIsActive());
        } else {
            // One measurement and no more: the refresh before the run does not measure, and the
            // run does so once it has finished.
            QCOMPARE(c.measurements->load(), 1);
            QVERIFY(!model.localDataSizes().isEmpty());
        }
        // A bridge the app did not start keeps answering; the app's own runs again only when
        // nothing asked for it to stay down.
        const bool restarted = calls.contains(u"script start-bridge"_s);
        // The bridge should answer in three cases: it was restarted (images, managed), it ran and
        // no stop was asked for (logs, or settings alone), or it ran unmanaged and outlived the
        // stop. Runtimes with the managed bridge match none of them, so there it must be down.
        QCOMPARE(model.health().kelvo, restarted || (bridgeRan && !calls.contains(u"script stop-bridge"_s))
                                           || (bridgeRan && !c.stack.managedBridgeRuns && c.stack.services.bridgeUp));
    }

    void refusalsRemoveNothing_data()
    {
        QTest::addColumn<Categories>("categories");
        QTest::addColumn<bool>("withWorkspace");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("message");

        // The empty list shows that no script ran either, since the launcher logs without a
        // workspace too. The images in the same request are not removed: the whole run is refused,
        // not just the settings part.
        QTest::newRow("settings without a workspace")
            << Categories{Category::settings, Category::generatedImages} << false
            << Setup([](CleanupStack &c) { c.runManagedBridge(); }) << QStringList()
            << u"Settings and saved keys cannot be cleared here. Nothing was removed."_s;
        QTest::newRow("the app's bridge keeps answering")
            << Categories{Category::generatedImages} << true << Setup([](CleanupStack &c) {
                   c.runManagedBridge();
                   c.script = [](const QString &subcommand) -> std::optional<QString> {
                       if (subcommand == u"stop-bridge")
                           return StackViewModel::managedStopConfirmation;
                       return std::nullopt;
                   };
               })
            << QStringList{u"stopActiveWork"_s, u"script stop-bridge"_s}
            << u"The managed bridge is still shutting down. Nothing was removed; try again in a moment."_s;
        // The bridge's stop goes through with nothing to stop, then the speech server's throws.
        // The error text becomes the message as it is, and the logs, which need no server stopped,
        // are left alone as well.
        QTest::newRow("the speech server does not stop")
            << Categories{Category::managedRuntimes, Category::logs} << true << Setup([](CleanupStack &c) {
                   c.script = [](const QString &subcommand) -> std::optional<QString> {
                       if (subcommand == u"stop-speech")
                           throw StackError::commandFailed(u"The speech server would not stop."_s);
                       return std::nullopt;
                   };
               })
            << QStringList{u"stopActiveWork"_s, u"script stop-bridge"_s, u"script stop-speech"_s}
            << u"The speech server would not stop."_s;
        QTest::newRow("the bridge's stop fails")
            << Categories{Category::generatedImages} << true << Setup([](CleanupStack &c) {
                   c.runManagedBridge();
                   c.script = [](const QString &subcommand) -> std::optional<QString> {
                       if (subcommand == u"stop-bridge")
                           throw StackError::commandFailed(u"The runtime script failed."_s);
                       return std::nullopt;
                   };
               })
            << QStringList{u"stopActiveWork"_s, u"script stop-bridge"_s} << u"The runtime script failed."_s;
    }

    void refusalsRemoveNothing()
    {
        QFETCH(Categories, categories);
        QFETCH(bool, withWorkspace);
        QFETCH(Setup, setup);
        QFETCH(QStringList, calls);
        QFETCH(QString, message);
        CleanupStack c;
        StackViewModel &model = c.make(withWorkspace);
        setup(c);
        // Taken after the setup and before the run, so the comparison below covers names and
        // contents as the run found them.
        const auto before = c.files.snapshot(u"app"_s);
        QVERIFY(c.run(categories));
        QCOMPARE(c.log, calls);
        QCOMPARE(model.message(), message);
        QVERIFY(model.lastOperationFailed());
        QVERIFY(!model.isWorking());
        QCOMPARE(c.files.snapshot(u"app"_s), before);
        QVERIFY(c.trash.moved().isEmpty());
        // No removal took place, so views that load their data again when this number changes have
        // no reason to.
        QCOMPARE(model.localDataCleanupRevision(), 0);
        // Measured again for the sheet.
        QCOMPARE(c.measurements->load(), 1);
    }

    void keysAndEarlierPreferences_data()
    {
        QTest::addColumn<Categories>("categories");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("failed");

        // Counts as failed although the settings were removed: keys that stay behind need
        // something done by the user.
        QTest::newRow("keys left in the keyring")
            << Categories{Category::settings} << Setup([](CleanupStack &c) {
                   c.workspace->keysLeft = {u"OpenAI API key"_s, u"web-search key"_s};
               })
            << u"Removed settings. Some saved keys could not be deleted and are still in the keyring; remove them in "
               u"Passwords and Keys. Could not remove 2 items: Keyring item OpenAI API key, Keyring item web-search "
               u"key."_s
            << true;
        QTest::newRow("earlier preferences removed")
            << Categories{Category::legacyData} << Setup([](CleanupStack &c) { c.workspace->legacyPresent = true; })
            << u"Moved preferences from earlier versions to the Trash."_s << false;
        QTest::newRow("earlier preferences kept") << Categories{Category::legacyData} << Setup([](CleanupStack &c) {
            c.workspace->legacyPresent = true;
            c.workspace->legacyRemovalWorks = false;
        }) << u"Could not remove 1 item: preferences from earlier versions."_s
                                                  << true;
        // Choosing the category with nothing there to remove is not an error, so the run ends well
        // with the neutral summary.
        QTest::newRow("no earlier preferences") << Categories{Category::legacyData} << Setup([](CleanupStack &) {})
                                                << u"Nothing needed cleaning up."_s << false;
    }

    void keysAndEarlierPreferences()
    {
        QFETCH(Categories, categories);
        QFETCH(Setup, setup);
        QFETCH(QString, summary);
        QFETCH(bool, failed);
        CleanupStack c;
        StackViewModel &model = c.make();
        setup(c);
        QVERIFY(c.run(categories));
        QCOMPARE(model.message(), summary);
        // A run can remove things and still count as failed; one leftover is enough, and the
        // summary then tells both.
        QCOMPARE(model.lastOperationFailed(), failed);
    }

    void aFailedRestartIsReported()
    {
        CleanupStack c;
        StackViewModel &model = c.make();
        c.runManagedBridge();
        // Fails the last step, when the files have already been moved. The removal cannot be taken
        // back by that, so the message must begin with what was done and end with the bridge's
        // error.
        c.script = [](const QString &subcommand) -> std::optional<QString> {
            if (subcommand == u"start-bridge")
                throw StackError::commandFailed(u"Port 5300 is taken."_s);
            return std::nullopt;
        };
        QVERIFY(c.run({Category::generatedImages}));
        QVERIFY2(model.message().startsWith(u"Moved 2 items ("_s), qPrintable(model.message()));
        QVERIFY(model.message().endsWith(u" The local bridge could not restart: Port 5300 is taken."_s));
        QVERIFY(model.lastOperationFailed());
    }

    // Only the chosen categories' items go; the rest of the home folder, the model folders
    // among them, stays byte for byte.
    void nothingElseIsTouched()
    {
        CleanupStack c;
        c.files.file(u"outside/Documents/notes.txt"_s);
        c.files.file(u"outside/.ollama/models/blob"_s);
        // A model folder inside a folder that is being cleaned. The run has to take render.png
        // beside it, leave this one and say so in the summary.
        c.files.file(u"app/Outputs/models/weights.bin"_s);
        c.stack.storage->chooseFolder(QUrl::fromLocalFile(c.files.path(u"app/Outputs/models"_s)),
                                      LocalRuntimeID::imageDiffusers);
        StackViewModel &model = c.make();
        // Covers the whole fixture, not just the app folder, so a change outside it shows as well.
        // The expected state is then made from this copy by hand.
        QMap<QString, QByteArray> expected = c.files.snapshot(QString());
        QVERIFY(c.run({Category::generatedImages, Category::logs, Category::conversations}));

        // Folders have entries of their own, so Gallery and Chat are listed along with their
        // files, while the Outputs folder stays because it still holds the models. Checking that
        // one entry was removed catches a path that was not in the fixture to begin with.
        for (const QString &gone :
             {u"app/Outputs/render.png"_s, u"app/Images/Gallery"_s, u"app/Images/Gallery/gallery.json"_s, u"app/Chat"_s,
              u"app/Chat/conversations.json"_s})
            QVERIFY2(expected.remove(gone) == 1, qPrintable(gone));
        // An emptied log keeps its name and place and loses its bytes, so a program that has it
        // open can go on writing.
        expected[u"app/Runtimes/logs/bridge.log"_s] = QByteArray();
        QMap<QString, QByteArray> after = c.files.snapshot(QString());
        // Erasing gives the next position, so the loop moves on in its body and not in its head; a
        // step in both would skip entries. The Trash is taken out of both sides because the moved
        // items are meant to be there.
        for (auto it = after.begin(); it != after.end();) // what the Trash holds now
            it = it.key().startsWith(u"Trash"_s) ? after.erase(it) : std::next(it);
        for (auto it = expected.begin(); it != expected.end();)
            it = it.key().startsWith(u"Trash"_s) ? expected.erase(it) : std::next(it);
        QCOMPARE(after, expected);
        QVERIFY2(model.message().contains(u"Kept 1 item because it overlaps a model folder: models."_s),
                 qPrintable(model.message()));
    }

    // A store that refuses to be emptied keeps its whole category, on disk and in memory, and
    // says why; the other categories go on.
    void aStoreThatRefusesKeepsItsCategory()
    {
        CleanupStack c;
        // These refusals are asked for before anything moves, unlike clearRefusals, which come
        // when the files are already gone.
        c.workspace->refusals = {
            {Category::stories, u"Finish generation and cleanup before erasing the story library."_s}};
        StackViewModel &model = c.make();
        const auto stories = c.files.snapshot(u"app/Stories"_s);
        QVERIFY(c.run({Category::stories, Category::conversations}));
        QCOMPARE(c.files.snapshot(u"app/Stories"_s), stories);
        // The Chat folder moved as one item and nothing else did, so the refused stories did not
        // reach the Trash even for a moment.
        QCOMPARE(c.trash.moved(), QStringList{c.files.path(u"app/Chat"_s)});
        QVERIFY(c.log.contains(u"clearStores conversations"_s));
        QVERIFY2(model.message().endsWith(u". Could not remove 1 item: Stories (Finish generation and cleanup before "
                                          u"erasing the story library)."_s),
                 qPrintable(model.message()));
        QVERIFY(model.lastOperationFailed());
    }

    // The stores are held from the check, before anything moves, until they are emptied; a
    // store that refuses is never held, and one whose folder the removal kept is let go.
    void theStoresAreHeldFromTheCheckToTheClear_data()
    {
        QTest::addColumn<bool>("storiesRefuse");
        QTest::addColumn<bool>("trashRefuses");
        QTest::addColumn<QStringList>("holds");
        // Built with names(), so the expected text follows the same category order as the recorded
        // one.
        const QString both = names({Category::conversations, Category::stories});
        QTest::newRow("emptied") << false << false << QStringList{u"hold "_s + both, u"clear "_s + both};
        QTest::newRow("stories refuse") << true << false
                                        << QStringList{u"hold conversations"_s, u"clear conversations"_s};
        // The files stayed where they were, so the stores must be let go unemptied; clearing them
        // would lose in memory what is still on disk.
        QTest::newRow("the Trash refuses") << false << true << QStringList{u"hold "_s + both, u"release "_s + both};
    }

    void theStoresAreHeldFromTheCheckToTheClear()
    {
        QFETCH(bool, storiesRefuse);
        QFETCH(bool, trashRefuses);
        QFETCH(QStringList, holds);
        CleanupStack c;
        if (storiesRefuse)
            c.workspace->refusals = {{Category::stories, u"Finish generation."_s}};
        c.trash.setRefuses(trashRefuses);
        // Starts at -1 so that a hold that did not happen cannot pass for one made while nothing
        // had moved, which gives 0.
        int movedAtHold = -1;
        c.workspace->onHold = [&c, &movedAtHold] { movedAtHold = int(c.trash.moved().size()); };
        c.make();
        QVERIFY(c.run({Category::stories, Category::conversations}));
        QCOMPARE(c.workspace->holds, holds);
        QCOMPARE(movedAtHold, 0);
    }

    // A store that refuses to be emptied after the removal (work it still had) is stopped again
    // and emptied then; one that still refuses is reported, its folder already gone.
    void aStoreBusyAgainAfterTheRemoval_data()
    {
        QTest::addColumn<bool>("once");
        QTest::newRow("stopped again") << true;
        QTest::newRow("still busy") << false;
    }

    void aStoreBusyAgainAfterTheRemoval()
    {
        QFETCH(bool, once);
        CleanupStack c;
        c.workspace->clearRefusals = {{Category::stories, u"Finish generation and cleanup."_s}};
        c.workspace->clearRefusesOnce = once;
        StackViewModel &model = c.make();
        QVERIFY(c.run({Category::stories}));
        // Both rows make the same calls: stop, clear, refused, stop, clear. In the first row the
        // refusal is used up and the second clear works; in the other it refuses again and is
        // reported, with no third try.
        QCOMPARE(c.log, (QStringList{u"stopActiveWork"_s, u"clearStores stories"_s, u"stopActiveWork"_s,
                                     u"clearStores stories"_s}));
        QCOMPARE(model.lastOperationFailed(), !once);
        QCOMPARE(model.message().endsWith(u"Could not remove 1 item: Stories (Finish generation and cleanup)."_s),
                 !once);
    }

    // The run waits for the work it stopped before the bridge goes, which would leave a local
    // stop unconfirmed; within a bound, so a stop that never ends delays it only that long.
    void theRunWaitsForTheStopsItAskedFor_data()
    {
        QTest::addColumn<int>("checksUntilStopped");
        QTest::addColumn<int>("pauses");
        QTest::newRow("stopped at once") << 0 << 0;
        QTest::newRow("after three checks") << 3 << 3;
        // The count of checks cannot get past the largest int, so the work does not stop by
        // itself. After 40 pauses of 250 ms the run goes on without it.
        QTest::newRow("never") << std::numeric_limits<int>::max() << 40; // 10 s at 250 ms
    }

    void theRunWaitsForTheStopsItAskedFor()
    {
        QFETCH(int, checksUntilStopped);
        QFETCH(int, pauses);
        CleanupStack c;
        c.workspace->checksUntilStopped = checksUntilStopped;
        int checksAtBridgeStop = -1;
        int pausesAtBridgeStop = -1;
        c.script = [&](const QString &subcommand) -> std::optional<QString> {
            // Notes the first stop alone, so a later one cannot overwrite the numbers. The pauses
            // are counted by the instant clock, which means the 10 seconds take no real time.
            if (subcommand == u"stop-bridge" && checksAtBridgeStop < 0) {
                checksAtBridgeStop = c.workspace->stopChecks;
                pausesAtBridgeStop = c.stack.sleeps();
            }
            return std::nullopt;
        };
        StackViewModel &model = c.make();
        c.runManagedBridge();
        QVERIFY(c.run({Category::generatedImages}));
        QCOMPARE(pausesAtBridgeStop, pauses);
        // A check comes before each pause and one more ends the wait. Three failed checks give
        // three pauses and a fourth check; the run that gives up makes 41 checks around its 40
        // pauses.
        QCOMPARE(checksAtBridgeStop, pauses + 1);
        // Giving up the wait does not fail the run: the bridge is stopped and the images are
        // removed as usual.
        QVERIFY(!model.lastOperationFailed());
    }

    // The removal runs on another thread: the interface's event loop turns while it works.
    void theRemovalLeavesTheEventLoopTurning()
    {
        CleanupStack c;
        auto waiting = std::make_shared<std::atomic<bool>>(false);
        auto answered = std::make_shared<QSemaphore>();
        auto sawTurn = std::make_shared<std::atomic<bool>>(false);
        // Set before make(), which copies the probes. The probe blocks until the event loop
        // answers; if it ran on the loop's own thread no answer could come, and after 30 seconds
        // the attempt gives false and the test fails instead of hanging.
        c.probes.runningExecutablePaths = [waiting, answered, sawTurn] {
            waiting->store(true);
            sawTurn->store(answered->tryAcquire(1, 30'000));
            return QStringList();
        };
        StackViewModel &model = c.make();
        QTimer loop;
        // With an interval of 0 the timer fires whenever the loop turns, so an answer to the probe
        // shows that the loop was running while the removal waited. Resetting the flag gives one
        // release for each request.
        loop.setInterval(0);
        QObject::connect(&loop, &QTimer::timeout, &loop, [waiting, answered] {
            if (waiting->exchange(false))
                answered->release();
        });
        loop.start();
        QVERIFY(c.run({Category::managedRuntimes}));
        QVERIFY(sawTurn->load());
        QVERIFY(!c.files.exists(u"app/Runtimes/environments/bridge"_s));
        // Runtimes are deleted for good and not moved to the Trash, as they can be installed
        // again, so the summary starts with "Deleted".
        QVERIFY2(model.message().startsWith(u"Deleted 1 item ("_s), qPrintable(model.message()));
    }
};

QTEST_GUILESS_MAIN(tst_LocalDataCleanupRun)
#include "tst_LocalDataCleanupRun.moc"
