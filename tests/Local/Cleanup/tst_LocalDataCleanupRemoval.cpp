#include "CleanupFixture.h"
#include "DesktopTrash.h"
#include "FileNameBytes.h"
#include "LocalDataCleanupRemoval.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace tessary;
using namespace cleanup_test;
using namespace Qt::StringLiterals;

namespace removal_test {

using Category = LocalDataCleanupCategory;

struct Run {
    Fixture &fixture;
    RecordingTrash trash{fixture.path(u"Trash"_s)};

    LocalDataCleanupResult operator()(const QSet<Category> &chosen, const QList<QUrl> &kept = {},
                                      const LocalDataCleanupProbes &probes = QuietProbes().probes()) const
    {
        return performLocalDataCleanup(LocalDataCleanupSelection{chosen}, fixture.locations(), kept, trash.trash(),
                                       probes);
    }
};

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSet<Category> everyCategory()
{
    const QList<Category> all = allCases<Category>();
    return QSet<Category>(all.begin(), all.end());
}

} // namespace removal_test

using namespace removal_test;

class tst_LocalDataCleanupRemoval : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theHarnessRefusalTouchesNothing()
    {
        Fixture f;
        f.file(u"app/Outputs/render.png"_s);
        f.file(u"app/Runtimes/logs/bridge.log"_s);
        f.file(u"app/Chat/conversations.json"_s);
        const auto before = f.snapshot(u"app"_s);
        LocalDataCleanupLocations locations = f.locations();
        locations.refusesUnderTests = true;
        RecordingTrash trash(f.path(u"Trash"_s));
        QuietProbes probes;
        const LocalDataCleanupResult result = performLocalDataCleanup(LocalDataCleanupSelection{everyCategory()},
                                                                      locations, {}, trash.trash(), probes.probes());
        QCOMPARE(result, LocalDataCleanupResult());
        QCOMPARE(f.snapshot(u"app"_s), before);
        QVERIFY(trash.moved().isEmpty());
        QCOMPARE(*probes.executableReads + *probes.openFileReads, 0);
    }

    void eachTargetLeavesTheDiskItsWay()
    {
        Fixture f;
        const qint64 render = allocated(f.file(u"app/Outputs/render.png"_s, 9000));
        const qint64 steps = allocated(f.file(u"app/Outputs/steps_1/0001.png"_s, 5000));
        const qint64 log = allocated(f.file(u"app/Runtimes/logs/bridge.log"_s, 7000));
        const qint64 speech = allocated(f.file(u"app/Runtimes/logs/speech/server.log"_s, 3000));
        const qint64 cache = allocated(f.file(u"app/Runtimes/uv-cache/wheels/x.whl"_s, 6000));
        const qint64 temporary = allocated(f.file(u"tmp/tessary-uv.1/x"_s, 2000));
        const qint64 staging = allocated(f.file(u"app/Runtimes/environments/.bridge-staging-1/bin/python"_s, 4000));
        f.file(u"app/Runtimes/environments/image/bin/python"_s);
        f.file(u"tmp/unrelated"_s);

        const LocalDataCleanupResult result = Run{f}(defaultCleanupSelection());
        QVERIFY2(result.failures.isEmpty(), qPrintable(described(result.failures).join(u", "_s)));
        QCOMPARE(result.trashedItems, 1);
        QCOMPARE(result.trashedBytes, render);
        QCOMPARE(result.deletedItems, 5);
        QCOMPARE(result.deletedBytes, steps + speech + cache + temporary + staging);
        QCOMPARE(result.emptiedItems, 1);
        QCOMPARE(result.emptiedBytes, log);
        QVERIFY(!result.clearedNetworkCaches && !result.removedLegacyPreferences && !result.removedSettings);

        QCOMPARE(Run{f}.trash.moved().size(), 0); // a fresh recorder; the run's own moved one item
        QVERIFY(f.exists(u"Trash/0-render.png"_s));
        QVERIFY(!f.exists(u"app/Outputs/render.png"_s) && !f.exists(u"app/Outputs/steps_1"_s));
        QCOMPARE(QFileInfo(f.path(u"app/Runtimes/logs/bridge.log"_s)).size(), 0);
        QCOMPARE(QDir(f.path(u"app/Runtimes/logs"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{u"bridge.log"_s});
        QCOMPARE(QDir(f.path(u"app/Runtimes/environments"_s))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{u"image"_s});
        QCOMPARE(QDir(f.path(u"tmp"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{u"unrelated"_s});
        QVERIFY(!f.exists(u"app/Runtimes/uv-cache"_s));
    }

    void theRendersFolderKeepsItsBackupTag()
    {
        Fixture f;
        f.file(u"app/Outputs/render.png"_s);
        QFile tag(f.path(u"app/Outputs/CACHEDIR.TAG"_s));
        QVERIFY(tag.open(QIODevice::WriteOnly));
        tag.write("Signature: 8a477f597d28d172789f06886806bc55\n");
        tag.close();
        const LocalDataCleanupResult result = Run{f}(categories({Category::generatedImages}));
        QCOMPARE(result.trashedItems, 2);
        QVERIFY(f.exists(u"Trash/0-CACHEDIR.TAG"_s) || f.exists(u"Trash/1-CACHEDIR.TAG"_s));
        QVERIFY(fileContent(f.path(u"app/Outputs/CACHEDIR.TAG"_s))
                    .startsWith("Signature: 8a477f597d28d172789f06886806bc55"));
        QCOMPARE(QDir(f.path(u"app/Outputs"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{u"CACHEDIR.TAG"_s});

        // A folder that never had one does not get one.
        Fixture plain;
        plain.file(u"app/Outputs/render.png"_s);
        Run{plain}(categories({Category::generatedImages}));
        QVERIFY(!plain.exists(u"app/Outputs/CACHEDIR.TAG"_s));
    }

    void aLinkInOutputsGoesAsALink()
    {
        Fixture f;
        f.file(u"outside/renders/render.png"_s);
        f.link(f.path(u"outside/renders"_s), u"app/Outputs/linked"_s);
        f.link(f.path(u"outside/renders/render.png"_s), u"app/Outputs/linked.png"_s);
        // Inside a folder that is deleted, a link goes as a link too.
        f.file(u"app/Outputs/steps_1/0001.png"_s);
        f.link(f.path(u"outside/renders"_s), u"app/Outputs/steps_1/escape"_s);
        const auto before = f.snapshot(u"outside"_s);
        Run run{f};
        const LocalDataCleanupResult result = run(categories({Category::generatedImages}));
        QVERIFY(result.failures.isEmpty());
        QCOMPARE(result.deletedItems, 3);
        QCOMPARE(result.trashedItems, 0);
        QVERIFY(!f.exists(u"app/Outputs/linked"_s) && !f.exists(u"app/Outputs/linked.png"_s)
                && !f.exists(u"app/Outputs/steps_1"_s));
        QCOMPARE(f.snapshot(u"outside"_s), before);
        QVERIFY(run.trash.moved().isEmpty());
    }

    void aStoreReplacedByALinkIsLeftInPlace()
    {
        Fixture f;
        f.file(u"outside/Chat/conversations.json"_s);
        f.link(f.path(u"outside/Chat"_s), u"app/Chat"_s);
        Run run{f};
        const auto before = f.snapshot({});
        const LocalDataCleanupResult result = run(categories({Category::conversations}));
        QCOMPARE(described(result.failures), QStringList{u"conversations:Chat:symbolicLinkInPath"_s});
        QVERIFY(!result.clearedStores.contains(Category::conversations));
        QVERIFY(run.trash.moved().isEmpty());
        QCOMPARE(f.snapshot({}), before);
    }

    void runtimesReplacedByALinkRefuseEverythingBelow()
    {
        Fixture f;
        f.file(u"outside/Runtimes/logs/bridge.log"_s);
        f.file(u"outside/Runtimes/uv-cache/x.whl"_s);
        f.folder(u"outside/Runtimes/.tessary-removing-1"_s);
        f.file(u"outside/Runtimes/environments/bridge/bin/python"_s);
        f.file(u"outside/Runtimes/python"_s);
        f.link(f.path(u"outside/Runtimes"_s), u"app/Runtimes"_s);
        Run run{f};
        const auto before = f.snapshot({});
        const LocalDataCleanupResult result =
            run(categories({Category::logs, Category::downloadCaches, Category::managedRuntimes}));
        // The link itself is never listed, so the leftover right in it is not even a target.
        QCOMPARE(described(result.failures),
                 (QStringList{u"logs:bridge.log:symbolicLinkInPath"_s, u"downloadCaches:uv-cache:symbolicLinkInPath"_s,
                              u"managedRuntimes:bridge:symbolicLinkInPath"_s,
                              u"managedRuntimes:python:symbolicLinkInPath"_s}));
        QCOMPARE(result.deletedItems + result.emptiedItems + result.trashedItems, 0);
        QCOMPARE(f.snapshot({}), before);
    }

    // The system's probes against child processes of this test that hold the logs open.
    void logsAreEmptiedUnlessAProgramWritesThemWithoutAppending()
    {
        Fixture f;
        const qint64 appended = allocated(f.file(u"app/Runtimes/logs/appended.log"_s, 6000));
        const qint64 plain = allocated(f.file(u"app/Runtimes/logs/plain.log"_s, 5000));
        f.file(u"app/Runtimes/logs/written.log"_s, 4000);
        f.file(u"app/Runtimes/logs/empty.log"_s, 0);
        f.file(u"outside/linked.log"_s, 3000);
        f.hardLink(u"outside/linked.log"_s, u"app/Runtimes/logs/linked.log"_s);
        const SleepingChild appender(u"/bin/sleep"_s, f.path(u"app/Runtimes/logs/appended.log"_s), O_WRONLY | O_APPEND);
        const SleepingChild writer(u"/bin/sleep"_s, f.path(u"app/Runtimes/logs/written.log"_s), O_WRONLY);

        const LocalDataCleanupProbes system = LocalDataCleanupProbes::system();
        auto openFileReads = std::make_shared<int>(0);
        const LocalDataCleanupProbes probes{system.runningExecutablePaths, [system, openFileReads] {
                                                ++*openFileReads;
                                                return system.openFileIDs();
                                            }};
        const LocalDataCleanupResult result = Run{f}(categories({Category::logs}), {}, probes);
        QCOMPARE(described(result.failures), QStringList{u"logs:written.log:inUse"_s});
        QCOMPARE(result.emptiedItems, 2);
        QCOMPARE(result.emptiedBytes, appended + plain);
        // The other link keeps the content, so unlinking this one frees nothing.
        QCOMPARE(result.deletedItems, 1);
        QCOMPARE(result.deletedBytes, 0);
        QCOMPARE(*openFileReads, 1);

        QCOMPARE(QFileInfo(f.path(u"app/Runtimes/logs/appended.log"_s)).size(), 0);
        QCOMPARE(QFileInfo(f.path(u"app/Runtimes/logs/plain.log"_s)).size(), 0);
        QCOMPARE(QFileInfo(f.path(u"app/Runtimes/logs/written.log"_s)).size(), 4000);
        QVERIFY(f.exists(u"app/Runtimes/logs/empty.log"_s));
        QVERIFY(!f.exists(u"app/Runtimes/logs/linked.log"_s));
        QCOMPARE(fileContent(f.path(u"outside/linked.log"_s)), QByteArray(3000, 'x'));
    }

    void runtimesARunningProgramStartedFromStayWhileTheRestGoes()
    {
        Fixture f;
        copySleepProgram(f.path(u"app/Runtimes/environments/bridge/bin/tessary-bridge"_s));
        f.file(u"app/Runtimes/environments/image/bin/python"_s);
        f.file(u"app/Runtimes/python/bin/python3"_s);
        f.file(u"app/Runtimes/uv-cache/x.whl"_s);
        {
            const SleepingChild bridge(f.path(u"app/Runtimes/environments/bridge/bin/tessary-bridge"_s));
            const LocalDataCleanupResult result =
                Run{f}(categories({Category::managedRuntimes, Category::downloadCaches}), {},
                       LocalDataCleanupProbes::system());
            QCOMPARE(described(result.failures), QStringList{u"managedRuntimes:Runtimes:inUse"_s});
            QCOMPARE(result.deletedItems, 1);
            QVERIFY(!f.exists(u"app/Runtimes/uv-cache"_s));
            QVERIFY(f.exists(u"app/Runtimes/environments/bridge/bin/tessary-bridge"_s));
            QVERIFY(f.exists(u"app/Runtimes/environments/image/bin/python"_s));
            QVERIFY(f.exists(u"app/Runtimes/python/bin/python3"_s));
        }
        const LocalDataCleanupResult after =
            Run{f}(categories({Category::managedRuntimes}), {}, LocalDataCleanupProbes::system());
        QVERIFY(after.failures.isEmpty());
        QCOMPARE(after.deletedItems, 3);
        QCOMPARE(QDir(f.path(u"app/Runtimes/environments"_s))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // An earlier version's folder: its runtimes are refused while a program runs from them,
    // the rest goes to the Trash, and the process list is read afresh for each check.
    void oldRuntimesInUseStayWhileTheRestGoes()
    {
        Fixture f;
        const QString old = u"legacy/Data/Library/Application Support/Tessary/"_s;
        f.file(old + u"Runtimes/environments/bridge/bin/python"_s);
        f.file(old + u".tessary-removing-1/x"_s);
        f.file(old + u"Chat/conversations.json"_s);
        f.file(u"legacy/Data/Library/Preferences/tessary.osx.plist"_s);
        QuietProbes probes;
        probes.executables = {f.path(old + u"Runtimes/environments/bridge/bin/python"_s)};
        Run run{f};
        LocalDataCleanupLocations locations = f.locations();
        locations.legacyContainerRoot = f.url(u"legacy"_s);
        const LocalDataCleanupResult result =
            performLocalDataCleanup(LocalDataCleanupSelection{categories({Category::legacyData})}, locations, {},
                                    run.trash.trash(), probes.probes());
        QCOMPARE(described(result.failures), QStringList{u"legacyData:Runtimes:inUse"_s});
        QCOMPARE(result.deletedItems, 1);
        QCOMPARE(result.trashedItems, 2);
        QCOMPARE(*probes.executableReads, 2);
        QCOMPARE(*probes.openFileReads, 0);
        QVERIFY(f.exists(old + u"Runtimes/environments/bridge/bin/python"_s));
        QVERIFY(!f.exists(old + u"Chat"_s) && !f.exists(u"legacy/Data/Library/Preferences/tessary.osx.plist"_s));
    }

    void keptModelFoldersStay()
    {
        Fixture f;
        f.file(u"app/Outputs/render.png"_s);
        f.file(u"app/Outputs/models/weights.bin"_s);
        f.file(u"app/Runtimes/environments/image/models/weights.bin"_s);
        f.file(u"app/Runtimes/environments/speech/bin/python"_s);
        const QList<QUrl> kept{f.url(u"app/Outputs/models"_s), f.url(u"app/Runtimes/environments/image/models"_s)};
        const LocalDataCleanupResult result =
            Run{f}(categories({Category::generatedImages, Category::managedRuntimes}), kept);
        QVERIFY(result.failures.isEmpty());
        QCOMPARE(result.skippedModelFolders,
                 (QList<QUrl>{f.url(u"app/Outputs/models"_s), f.url(u"app/Runtimes/environments/image"_s)}));
        QCOMPARE(result.trashedItems, 1);
        QCOMPARE(result.deletedItems, 1);
        QVERIFY(f.exists(u"app/Outputs/models/weights.bin"_s));
        QVERIFY(f.exists(u"app/Runtimes/environments/image/models/weights.bin"_s));
        QVERIFY(!f.exists(u"app/Runtimes/environments/speech"_s));
    }

    // A kept model folder named through a link into a target keeps what the link leads to,
    // however much of it exists yet.
    void aModelFolderNamedThroughALinkStays_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QStringList>("skipped");
        QTest::newRow("the link itself") << u"outside/models"_s << QStringList{u"app/Runtimes/tools"_s};
        QTest::newRow("a folder below it, not made yet")
            << u"outside/models/ollama"_s << QStringList{u"app/Runtimes/tools"_s};
        QTest::newRow("a link to every runtime")
            << u"outside/runtimes"_s << QStringList{u"app/Runtimes/python"_s, u"app/Runtimes/tools"_s};
    }

    void aModelFolderNamedThroughALinkStays()
    {
        QFETCH(QString, kept);
        QFETCH(QStringList, skipped);
        Fixture f;
        f.file(u"app/Runtimes/tools/models/weights.bin"_s);
        f.file(u"app/Runtimes/python/bin/python3"_s);
        f.link(f.path(u"app/Runtimes/tools/models"_s), u"outside/models"_s);
        f.link(f.path(u"app/Runtimes"_s), u"outside/runtimes"_s);
        QList<QUrl> skippedURLs;
        for (const QString &place : skipped)
            skippedURLs.append(f.url(place));

        const LocalDataCleanupMeasurement measured = measureLocalData(f.locations(), {f.url(kept)});
        QCOMPARE(measured.keptForModelFolders, skippedURLs);
        const LocalDataCleanupResult result = Run{f}(categories({Category::managedRuntimes}), {f.url(kept)});
        QVERIFY(result.failures.isEmpty());
        QCOMPARE(result.skippedModelFolders, skippedURLs);
        QVERIFY(f.exists(u"app/Runtimes/tools/models/weights.bin"_s));
        QCOMPARE(f.exists(u"app/Runtimes/python"_s), skipped.contains(u"app/Runtimes/python"_s));
    }

    // Names that are not UTF-8 are measured, removed each its own way, and named byte for byte.
    void namesThatAreNotText()
    {
        Fixture f;
        const qint64 render = allocated(f.fileNamed("app/Outputs/caf\xE9.png", 9000));
        const qint64 steps = allocated(f.fileNamed("app/Outputs/steps_\xFF/0001.png", 5000));
        const qint64 log = allocated(f.fileNamed("app/Runtimes/logs/br\xED"
                                                 "dge.log",
                                                 7000));
        const LocalDataCleanupMeasurement measured = measureLocalData(f.locations(), {});
        QCOMPARE(measured.sizes.value(Category::generatedImages), render + steps);
        QCOMPARE(measured.sizes.value(Category::logs), log);

        Run refused{f};
        refused.trash.setRefuses(true);
        const LocalDataCleanupResult kept = refused(categories({Category::generatedImages}));
        QCOMPARE(kept.failures.size(), 1);
        QCOMPARE(encodedFileName(kept.failures.first().name), QByteArray("caf\xE9.png"));
        QCOMPARE(displayedFileName(kept.failures.first().name), u"caf\\xE9.png"_s);
        QCOMPARE(kept.deletedItems, 1); // the step previews go for good, Trash or not
        QCOMPARE(kept.deletedBytes, steps);
        QVERIFY(!f.existsNamed("app/Outputs/steps_\xFF"));

        Run run{f};
        const LocalDataCleanupResult result = run(categories({Category::generatedImages, Category::logs}));
        QVERIFY2(result.failures.isEmpty(), qPrintable(described(result.failures).join(u", "_s)));
        QCOMPARE(result.trashedItems, 1);
        QCOMPARE(result.trashedBytes, render);
        QCOMPARE(result.emptiedItems, 1);
        QCOMPARE(result.emptiedBytes, log);
        QVERIFY(f.existsNamed("Trash/0-caf\xE9.png"));
        QVERIFY(!f.existsNamed("app/Outputs/caf\xE9.png"));
        QVERIFY(f.existsNamed("app/Runtimes/logs/br\xED"
                              "dge.log"));
        QCOMPARE(allocated(QFile::encodeName(f.path(u"app/Runtimes/logs"_s))
                           + "/br\xED"
                             "dge.log"),
                 0);
    }

    // The folder above a target swapped for a link to an outside folder of the same name, just
    // before the move: the move goes by the folder checked, so the outside one stays where it is
    // and the real one reaches the desktop's Trash with a true record of where it was.
    void aSwapBeforeTheMoveToTheTrashSendsNothingOutside()
    {
        Fixture f;
        f.file(u"app/Images/Gallery/gallery.json"_s, 100);
        f.file(u"outside/Gallery/keep.json"_s, 50);
        const auto before = f.snapshot(u"outside"_s);
        const DesktopTrash desktop(f.path(u"home/Trash"_s));
        QString redirected;
        const LocalDataTrash swapping{LocalDataTrash::MoveEntry([&](const LocalDataTrashEntry &entry) {
            QVERIFY(QDir().rename(f.path(u"app/Images"_s), f.path(u"app/Images.real"_s)));
            f.link(f.path(u"outside"_s), u"app/Images"_s);
            redirected = QFileInfo(entry.path).canonicalFilePath(); // where a move by path would go
            desktop.moveToTrash(entry);
        })};
        const LocalDataCleanupResult result =
            performLocalDataCleanup(LocalDataCleanupSelection{categories({Category::generatedImages})}, f.locations(),
                                    {}, swapping, QuietProbes().probes());
        QCOMPARE(redirected, QFileInfo(f.path(u"outside/Gallery"_s)).canonicalFilePath());
        QVERIFY(result.failures.isEmpty());
        QCOMPARE(result.trashedItems, 1);
        QCOMPARE(f.snapshot(u"outside"_s), before);
        QVERIFY(f.exists(u"home/Trash/files/Gallery/gallery.json"_s));
        QFile info(f.path(u"home/Trash/info/Gallery.trashinfo"_s));
        QVERIFY(info.open(QIODevice::ReadOnly));
        const QByteArray recorded =
            QFile::encodeName(QFileInfo(f.path(u"app/Images.real"_s)).canonicalFilePath() + u"/Gallery"_s);
        QVERIFY2(info.readAll().contains("\nPath=" + recorded.toPercentEncoding("/") + '\n'), qPrintable(recorded));
    }

    void aSecondRunFindsNothing()
    {
        Fixture f;
        f.file(u"app/Outputs/render.png"_s);
        f.file(u"app/Outputs/steps_1/0001.png"_s);
        f.file(u"app/Runtimes/logs/bridge.log"_s);
        f.file(u"app/Runtimes/uv-cache/x"_s);
        f.file(u"app/Chat/conversations.json"_s);
        f.file(u"app/Images/Gallery/index.json"_s);
        Run run{f};
        QSet<Category> chosen = defaultCleanupSelection();
        chosen.insert(Category::conversations);
        const LocalDataCleanupResult first = run(chosen);
        QVERIFY(first.failures.isEmpty());
        QCOMPARE(first.trashedItems, 3);
        const LocalDataCleanupResult second = run(chosen);
        LocalDataCleanupResult nothing;
        nothing.clearedStores = categories({Category::generatedImages, Category::conversations});
        QCOMPARE(second, nothing);
        QCOMPARE(first.clearedStores, nothing.clearedStores);
    }

    void storesThatNeverExistedAreCleared()
    {
        Fixture f;
        QCOMPARE(Run{f}(everyCategory()).clearedStores,
                 categories({Category::generatedImages, Category::generatedVideos, Category::conversations,
                             Category::stories, Category::promptLibrary}));

        // A store behind a broken link is not known to be gone.
        f.link(f.path(u"nowhere"_s), u"app/Images"_s);
        const LocalDataCleanupResult blocked = Run{f}(categories({Category::generatedImages, Category::stories}));
        QCOMPARE(blocked.clearedStores, categories({Category::stories}));
        QCOMPARE(described(blocked.failures), QStringList{u"generatedImages:Images:couldNotRead"_s});
    }

    void aRefusingTrashLeavesEverything()
    {
        Fixture f;
        f.file(u"app/Outputs/render.png"_s);
        f.file(u"app/Chat/conversations.json"_s);
        const auto before = f.snapshot(u"app"_s);
        Run run{f};
        run.trash.setRefuses(true);
        const LocalDataCleanupResult result = run(categories({Category::generatedImages, Category::conversations}));
        QCOMPARE(described(result.failures), (QStringList{u"generatedImages:render.png:couldNotMoveToTrash"_s,
                                                          u"conversations:Chat:couldNotMoveToTrash"_s}));
        QCOMPARE(result.trashedItems, 0);
        QVERIFY(result.clearedStores.isEmpty() || result.clearedStores == categories({Category::generatedImages}));
        QCOMPARE(f.snapshot(u"app"_s), before);
    }

    void stagingLeftoversArePickedUp()
    {
        Fixture f;
        f.file(u"app/Outputs/.tessary-removing-A/steps/0001.png"_s);
        f.file(u"app/Runtimes/.tessary-removing-B/bin/python"_s);
        f.file(u"app/Runtimes/environments/.tessary-removing-C/bin/python"_s);
        f.file(u"tmp/.tessary-removing-D/x"_s);
        const LocalDataCleanupResult result = Run{f}(categories({Category::generatedImages, Category::downloadCaches}));
        QVERIFY(result.failures.isEmpty());
        QCOMPARE(result.deletedItems, 4);
        QCOMPARE(result.trashedItems, 0);
        for (const QString &gone : {u"app/Outputs/.tessary-removing-A"_s, u"app/Runtimes/.tessary-removing-B"_s,
                                    u"app/Runtimes/environments/.tessary-removing-C"_s, u"tmp/.tessary-removing-D"_s})
            QVERIFY2(!f.exists(gone), qPrintable(gone));
    }

    // Another thread keeps swapping a folder deep inside a target, and the folder the target
    // lies in, for links to a folder outside: however the removal and the swaps interleave,
    // nothing outside is ever removed or moved.
    void removalNeverLeavesTheRootWhileFoldersAreSwapped()
    {
        for (int round = 0; round < 25; ++round) {
            Fixture f;
            for (int i = 0; i < 10; ++i) {
                f.file(u"app/Outputs/steps_1/a/b/frame%1.png"_s.arg(i));
                f.file(u"app/Outputs/steps_1/a/b/c/frame%1.png"_s.arg(i));
                f.file(u"outside/b/keep%1"_s.arg(i));
                f.file(u"outside/steps_1/a/b/keep%1"_s.arg(i));
            }
            const auto before = f.snapshot(u"outside"_s);
            const int a =
                ::open(QFile::encodeName(f.path(u"app/Outputs/steps_1/a"_s)).constData(), O_RDONLY | O_DIRECTORY);
            const int app = ::open(QFile::encodeName(f.path(u"app"_s)).constData(), O_RDONLY | O_DIRECTORY);
            QVERIFY(a >= 0 && app >= 0);
            const QByteArray outside = QFile::encodeName(f.path(u"outside"_s));
            const QByteArray outsideB = QFile::encodeName(f.path(u"outside/b"_s));
            std::atomic<bool> stop = false;
            std::thread racer([&] {
                while (!stop.load()) {
                    ::renameat(a, "b", a, "b.real");
                    ::symlinkat(outsideB.constData(), a, "b");
                    ::renameat(app, "Outputs", app, "Outputs.real");
                    ::symlinkat(outside.constData(), app, "Outputs");
                    std::this_thread::yield();
                    ::unlinkat(app, "Outputs", 0);
                    ::renameat(app, "Outputs.real", app, "Outputs");
                    ::unlinkat(a, "b", 0);
                    ::renameat(a, "b.real", a, "b");
                }
            });
            Run run{f};
            const LocalDataCleanupResult result = run(categories({Category::generatedImages}));
            stop = true;
            racer.join();
            ::close(a);
            ::close(app);

            QCOMPARE(f.snapshot(u"outside"_s), before);
            QVERIFY(run.trash.moved().isEmpty());
            QCOMPARE(result.trashedItems, 0);
            QVERIFY(result.deletedItems <= 1);
        }
    }
};

QTEST_GUILESS_MAIN(tst_LocalDataCleanupRemoval)
#include "tst_LocalDataCleanupRemoval.moc"
