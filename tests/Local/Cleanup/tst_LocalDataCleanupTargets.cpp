/*
 * Checks which files and folders each cleanup category picks out, and how a single target is
 * judged by its path. A fixture tree holds targets beside look-alikes, cleanupTargets lists what
 * it finds there, and described turns that list into lines of text compared in order with the
 * expected ones. A second table hands hand-made targets to targetVerdict, whose answer is proceed,
 * unlink only, missing or a reason for refusal. The remaining tests cover the standard locations
 * and the helpers that compare paths through symbolic links.
 */
#include "CleanupFixture.h"
#include "LocalDataCleanupPaths.h"
#include "LocalDataCleanupTargets.h"

#include <QtTest>

using namespace tessary;
using namespace cleanup_test;
using namespace Qt::StringLiterals;

namespace targets_test {

using Category = LocalDataCleanupCategory;

// One line per target: its path and root below the fixture, how it goes, and its flags.
QStringList described(const Fixture &fixture, const LocalDataCleanupTargets &found)
{
    // The minus one keeps the slash at the end of the fixture's own path, so a target reads as
    // /app/Outputs/render.png and its root as /app, wherever the fixture was created.
    const auto relative = [&](const QUrl &url) { return url.toLocalFile().mid(fixture.path({}).size() - 1); };
    QStringList lines;
    for (const LocalDataCleanupTarget &target : found.targets) {
        // Indexed by the numeric value of the disposition, so the names must stay in the order of
        // the enum.
        static const char *dispositions[] = {"trash", "delete", "empty"};
        QString line = relative(target.url) + u" in "_s + relative(target.root) + u' '
                       + QString::fromLatin1(dispositions[int(target.disposition)]);
        // A flag adds a word only when it is set, so an expected line without the word also checks
        // that the flag is off.
        if (target.unlinksSymbolicLink)
            line += u" unlinks"_s;
        if (target.refusesWhileInUse)
            line += u" refuses-in-use"_s;
        lines.append(line);
    }
    return lines;
}

// Every kind of target of every category, with neighbours that are not targets.
void buildEveryTarget(const Fixture &f)
{
    f.file(u"app/Outputs/CACHEDIR.TAG"_s);
    f.file(u"app/Outputs/render.png"_s);
    f.file(u"app/Outputs/steps_1/0001.png"_s);
    // Shares the prefix of steps_1 but is a file. The folder is deleted and this file goes to the
    // Trash like a render, so the name alone must not decide.
    f.file(u"app/Outputs/steps_file"_s);
    f.folder(u"app/Outputs/.tessary-removing-OLD"_s);
    f.link(f.path(u"outside"_s), u"app/Outputs/out-link"_s);
    f.folder(u"app/Images/Gallery"_s);
    f.file(u"app/Runtimes/logs/bridge.log"_s);
    f.file(u"app/Runtimes/logs/speech/server.log"_s);
    // A link among the logs is deleted as an entry of its own, while a plain log file beside it is
    // emptied.
    f.link(f.path(u"outside"_s), u"app/Runtimes/logs/linked"_s);
    f.folder(u"app/Runtimes/uv-cache/wheels"_s);
    f.folder(u"app/Runtimes/.tessary-removing-A"_s);
    // A neighbour: no category may list it, although it sits next to uv-cache and the leftover
    // folder.
    f.folder(u"app/Runtimes/kept"_s);
    // The first three are runtimes, and the staging, backup and removing names are leftovers for
    // the download caches. The names image-flux3 and .hidden must appear in no list: one only
    // begins like a runtime, the other only begins with a dot.
    for (const QString &name : {u"bridge"_s, u"image"_s, u"speech"_s, u"image-flux3"_s, u".bridge-staging-1"_s,
                                u".image-backup-2"_s, u".tessary-removing-B"_s, u".hidden"_s})
        f.folder(u"app/Runtimes/environments/"_s + name);
    // A plain file here, yet expected among the runtimes, so this target does not depend on being
    // a folder.
    f.file(u"app/Runtimes/python"_s);
    f.folder(u"tmp/tessary-uv.123"_s);
    f.file(u"tmp/.tessary-removing-C"_s);
    f.folder(u"tmp/other"_s);
    f.file(u"app/Chat/conversations.json"_s);
    f.file(u"app/Prompt Library/library.json"_s);
    // This tree is found only when legacyContainerRoot is set to the legacy folder, which the
    // caller has to do itself.
    const QString old = u"legacy/Data/Library/Application Support/Tessary/"_s;
    f.folder(old + u"Runtimes"_s);
    f.folder(old + u"Chat"_s);
    f.folder(old + u".tessary-removing-D"_s);
    f.file(u"legacy/Data/Library/Preferences/tessary.osx.plist"_s);
}

} // namespace targets_test

using namespace targets_test;

// A slot with a _data partner runs once for each row of its table. Tests that need files build
// their own Fixture, so no row sees the links or removals of another.
class tst_LocalDataCleanupTargets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void targetsOfEachCategory_data()
    {
        QTest::addColumn<Category>("category");
        QTest::addColumn<QStringList>("expected");
        const QString old = u"/legacy/Data/Library/Application Support/Tessary/"_s;
        // The lists are compared in order: the entries of Outputs sorted by name, with dot names
        // and capitals before small letters, then the gallery. The gallery goes as one folder and,
        // unlike the entries of Outputs, may not be unlinked if it turns out to be a link.
        QTest::newRow("generatedImages") << Category::generatedImages
                                         << QStringList{u"/app/Outputs/.tessary-removing-OLD in /app delete unlinks"_s,
                                                        u"/app/Outputs/CACHEDIR.TAG in /app trash unlinks"_s,
                                                        u"/app/Outputs/out-link in /app trash unlinks"_s,
                                                        u"/app/Outputs/render.png in /app trash unlinks"_s,
                                                        u"/app/Outputs/steps_1 in /app delete unlinks"_s,
                                                        u"/app/Outputs/steps_file in /app trash unlinks"_s,
                                                        u"/app/Images/Gallery in /app trash"_s};
        // The fixture makes no Videos folder, and a store that is not there gives no target. The
        // stories row is empty for the same reason.
        QTest::newRow("generatedVideos") << Category::generatedVideos << QStringList();
        // The Ollama log of a stack root inside the app's Runtimes folder is one of the logs.
        QTest::newRow("logs") << Category::logs
                              << QStringList{u"/app/Runtimes/logs/bridge.log in /app empty unlinks"_s,
                                             u"/app/Runtimes/logs/linked in /app delete unlinks"_s,
                                             u"/app/Runtimes/logs/ollama.out in /app empty unlinks"_s,
                                             u"/app/Runtimes/logs/speech in /app delete unlinks"_s};
        // Leftovers are gathered from three folders: Runtimes, its environments and the temporary
        // root. Those in Outputs and in the legacy tree are missing here because they belong to
        // generatedImages and legacyData.
        QTest::newRow("downloadCaches")
            << Category::downloadCaches
            << QStringList{u"/app/Runtimes/uv-cache in /app delete unlinks"_s,
                           u"/app/Runtimes/.tessary-removing-A in /app delete unlinks"_s,
                           u"/app/Runtimes/environments/.bridge-staging-1 in /app delete unlinks"_s,
                           u"/app/Runtimes/environments/.image-backup-2 in /app delete unlinks"_s,
                           u"/app/Runtimes/environments/.tessary-removing-B in /app delete unlinks"_s,
                           u"/tmp/.tessary-removing-C in /tmp delete unlinks"_s,
                           u"/tmp/tessary-uv.123 in /tmp delete unlinks"_s};
        QTest::newRow("managedRuntimes") << Category::managedRuntimes
                                         << QStringList{u"/app/Runtimes/environments/bridge in /app delete unlinks"_s,
                                                        u"/app/Runtimes/environments/image in /app delete unlinks"_s,
                                                        u"/app/Runtimes/environments/speech in /app delete unlinks"_s,
                                                        u"/app/Runtimes/python in /app delete unlinks"_s};
        QTest::newRow("conversations") << Category::conversations << QStringList{u"/app/Chat in /app trash"_s};
        QTest::newRow("stories") << Category::stories << QStringList();
        QTest::newRow("promptLibrary") << Category::promptLibrary
                                       << QStringList{u"/app/Prompt Library in /app trash"_s};
        QTest::newRow("settings") << Category::settings << QStringList();
        // Only the parts deleted for good refuse while in use; the chat folder and the old
        // preferences go to the Trash without that flag.
        QTest::newRow("legacyData") << Category::legacyData
                                    << QStringList{
                                           old + u".tessary-removing-D in /legacy delete refuses-in-use"_s,
                                           old + u"Chat in /legacy trash"_s,
                                           old + u"Runtimes in /legacy delete refuses-in-use"_s,
                                           u"/legacy/Data/Library/Preferences/tessary.osx.plist in /legacy trash"_s};
    }

    void targetsOfEachCategory()
    {
        QFETCH(Category, category);
        QFETCH(QStringList, expected);
        Fixture fixture;
        buildEveryTarget(fixture);
        // This file is an entry of the logs folder and, through the location set below, also the
        // Ollama log. The logs row expects it once, with /app as its root.
        fixture.file(u"app/Runtimes/logs/ollama.out"_s);
        LocalDataCleanupLocations locations = fixture.locations();
        locations.ollamaLog = fixture.url(u"app/Runtimes/logs/ollama.out"_s);
        locations.legacyContainerRoot = fixture.url(u"legacy"_s);
        const LocalDataCleanupTargets found = cleanupTargets(category, locations);
        QCOMPARE(described(fixture, found), expected);
        // An empty or short list could also come from a folder that failed to open, so this rules
        // that out.
        QVERIFY(found.unreadableFolders.isEmpty());
        for (const LocalDataCleanupTarget &target : found.targets)
            QCOMPARE(target.category, category);
    }

    void ollamaLogOfAnotherStackRootIsInThatRoot()
    {
        Fixture fixture;
        fixture.file(u"stack/logs/ollama.out"_s);
        // The fixture's own locations put the Ollama log under stack, outside the app folder, so
        // the target's root becomes /stack.
        const LocalDataCleanupLocations locations = fixture.locations();
        QCOMPARE(described(fixture, cleanupTargets(Category::logs, locations)),
                 QStringList{u"/stack/logs/ollama.out in /stack empty unlinks"_s});

        // Only a file is a log to empty.
        QVERIFY(QFile::remove(fixture.path(u"stack/logs/ollama.out"_s)));
        // The path exists again, but as a link. Unlike a link inside the app's logs folder, it
        // yields no target at all.
        fixture.link(fixture.path(u"outside"_s), u"stack/logs/ollama.out"_s);
        QVERIFY(cleanupTargets(Category::logs, locations).targets.isEmpty());
        LocalDataCleanupLocations none = locations;
        // Without a log location there is nothing to look up, and the list stays empty.
        none.ollamaLog.reset();
        QVERIFY(cleanupTargets(Category::logs, none).targets.isEmpty());
    }

    void noEarlierVersionsFolderMeansNoLegacyTargets()
    {
        Fixture fixture;
        buildEveryTarget(fixture);
        // The legacy files are on disk at this point, so the empty list below comes from the unset
        // root and not from missing data.
        QVERIFY(!fixture.locations().legacyContainerRoot);
        QVERIFY(cleanupTargets(Category::legacyData, fixture.locations()).targets.isEmpty());
        QCOMPARE(LocalDataCleanupLocations::standard(QUrl::fromLocalFile(u"/srv/stack"_s)).legacyContainerRoot,
                 std::nullopt);
    }

    // A folder is never listed through a link: the link is the target, never what it leads to.
    void linkedFoldersAreNotListed()
    {
        Fixture fixture;
        // The names match what the two categories look for: a render and a runtime folder. A
        // listing that followed either link would return them, and the empty lists below would
        // fail.
        fixture.file(u"outside/render.png"_s);
        fixture.folder(u"outside/bridge"_s);
        fixture.folder(u"app/Runtimes"_s);
        fixture.link(fixture.path(u"outside"_s), u"app/Outputs"_s);
        fixture.link(fixture.path(u"outside"_s), u"app/Runtimes/environments"_s);
        QVERIFY(cleanupTargets(Category::generatedImages, fixture.locations()).targets.isEmpty());
        QVERIFY(cleanupTargets(Category::managedRuntimes, fixture.locations()).targets.isEmpty());
    }

    void standardLocations()
    {
        const LocalDataCleanupLocations locations =
            LocalDataCleanupLocations::standard(QUrl::fromLocalFile(u"/srv/stack"_s));
        // The expected path is built from XDG_DATA_HOME, so the test run must set it; unset, the
        // right side would be just /Tessary.
        QCOMPARE(locations.applicationSupportRoot.toLocalFile(), qEnvironmentVariable("XDG_DATA_HOME") + u"/Tessary"_s);
        QCOMPARE(locations.ollamaLog, QUrl::fromLocalFile(u"/srv/stack/logs/ollama.out"_s));
        QCOMPARE(locations.temporaryRoot, QUrl::fromLocalFile(QDir::tempPath()));
        // The standard locations are refused in a test run. Clearing the flag on a copy lifts the
        // refusal, which is how a test can use locations of its own.
        QVERIFY(locations.refusesUnderTests);
        QVERIFY(locations.isRefusedUnderTests());
        LocalDataCleanupLocations own = locations;
        own.refusesUnderTests = false;
        QVERIFY(!own.isRefusedUnderTests());
        const QString app = locations.applicationSupportRoot.toLocalFile();
        // The store of the images is the gallery alone; Outputs is not part of it, although its
        // entries are targets of the same category.
        QCOMPARE(locations.storeRoot(Category::generatedImages), QUrl::fromLocalFile(app + u"/Images/Gallery"_s));
        QCOMPARE(locations.storeRoot(Category::generatedVideos), QUrl::fromLocalFile(app + u"/Videos"_s));
        QCOMPARE(locations.storeRoot(Category::conversations), QUrl::fromLocalFile(app + u"/Chat"_s));
        QCOMPARE(locations.storeRoot(Category::stories), QUrl::fromLocalFile(app + u"/Stories"_s));
        QCOMPARE(locations.storeRoot(Category::promptLibrary), QUrl::fromLocalFile(app + u"/Prompt Library"_s));
        // These categories have no single store folder, so callers must handle an empty result.
        for (const Category category : {Category::logs, Category::downloadCaches, Category::managedRuntimes,
                                        Category::settings, Category::legacyData})
            QCOMPARE(locations.storeRoot(category), std::nullopt);
    }

    void verdicts_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("unlinks");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a file") << u"app/Outputs/render.png"_s << u"app"_s << false << u"proceed"_s;
        QTest::newRow("a folder") << u"app/Outputs"_s << u"app"_s << false << u"proceed"_s;
        // Permission to unlink covers the last component only, and the answer is to remove the
        // link itself.
        QTest::newRow("a link it may unlink") << u"app/Outputs/link"_s << u"app"_s << true << u"unlink only"_s;
        QTest::newRow("a link it may not unlink") << u"app/Chat"_s << u"app"_s << false << u"symbolicLinkInPath"_s;
        QTest::newRow("a link on the way")
            << u"app/Runtimes/logs/bridge.log"_s << u"app"_s << true << u"symbolicLinkInPath"_s;
        // The two steps up leave app, and the path becomes outside/thing. That file exists, so the
        // refusal comes from where it lies and not from its absence.
        QTest::newRow("standardises outside")
            << u"app/Outputs/../../outside/thing"_s << u"app"_s << true << u"outsideAppFolder"_s;
        QTest::newRow("the root itself") << u"app"_s << u"app"_s << true << u"outsideAppFolder"_s;
        // app2 begins with the letters of app, so a plain prefix test without the separator would
        // let it through.
        QTest::newRow("a neighbour sharing the root's name")
            << u"app2/thing"_s << u"app"_s << true << u"outsideAppFolder"_s;
        // A parent that exists but is no folder is refused, while a parent that does not exist
        // counts as missing, as the next row shows.
        QTest::newRow("a file on the way") << u"app/file.txt/thing"_s << u"app"_s << true << u"outsideAppFolder"_s;
        QTest::newRow("a missing folder on the way") << u"app/Nope/thing"_s << u"app"_s << true << u"missing"_s;
        QTest::newRow("missing") << u"app/Outputs/nothing"_s << u"app"_s << true << u"missing"_s;
        // A link at the root itself is accepted; only links below the root count as links in the
        // path.
        QTest::newRow("a root reached through a link")
            << u"rootlink/Outputs/render.png"_s << u"rootlink"_s << false << u"proceed"_s;
    }

    void verdicts()
    {
        QFETCH(QString, target);
        QFETCH(QString, root);
        QFETCH(bool, unlinks);
        QFETCH(QString, expected);
        Fixture f;
        f.file(u"app/Outputs/render.png"_s);
        f.file(u"outside/thing"_s);
        // Makes the log reachable through the app/Runtimes link below. Without it the row with a
        // link on the way could not tell a refusal from a missing file.
        f.file(u"outside/Runtimes/logs/bridge.log"_s);
        f.file(u"app2/thing"_s);
        f.link(f.path(u"outside/thing"_s), u"app/Outputs/link"_s);
        f.link(f.path(u"outside"_s), u"app/Chat"_s);
        f.link(f.path(u"outside/Runtimes"_s), u"app/Runtimes"_s);
        f.file(u"app/file.txt"_s);
        f.link(f.path(u"app"_s), u"rootlink"_s);

        // Only the path, the root and the permission to unlink change between rows; the category,
        // the disposition and the in-use flag stay fixed.
        const LocalDataCleanupTarget subject{LocalDataCleanupCategory::generatedImages,
                                             QUrl::fromLocalFile(f.path(target)),
                                             f.url(root),
                                             LocalDataCleanupDisposition::remove,
                                             unlinks,
                                             false};
        const LocalDataTargetVerdict verdict = targetVerdict(subject);
        QString got;
        // The outcome holds one of three types. Whatever is neither Proceed nor Missing is read as
        // Refused, and its reason picks a name by number, so the names must follow the order of
        // the enum.
        if (const auto *proceed = std::get_if<LocalDataTargetVerdict::Proceed>(&verdict.outcome))
            got = proceed->unlinkOnly ? u"unlink only"_s : u"proceed"_s;
        else if (std::holds_alternative<LocalDataTargetVerdict::Missing>(verdict.outcome))
            got = u"missing"_s;
        else
            got = QString::fromLatin1(std::array{
                "couldNotMoveToTrash", "couldNotDelete", "symbolicLinkInPath", "outsideAppFolder", "couldNotRead",
                "inUse"}[int(std::get<LocalDataTargetVerdict::Refused>(verdict.outcome).reason)]);
        QCOMPARE(got, expected);
    }

    void pathHelpers()
    {
        Fixture f;
        f.folder(u"real/models"_s);
        f.link(f.path(u"real"_s), u"via"_s);
        // Taken in canonical form because the fixture's own folder may itself be reached through a
        // link.
        const QString real = QFileInfo(f.path(u"real"_s)).canonicalFilePath();
        // The parent is resolved, the last component kept as it is.
        QCOMPARE(pathResolvingParent(f.path(u"via/models"_s)), real + u"/models"_s);
        QCOMPARE(pathResolvingParent(f.path(u"via"_s)), QFileInfo(f.path({})).canonicalFilePath() + u"/via"_s);

        // The folder is named through the link and the path directly, and the path need not exist:
        // only real/models was made, not bin/python.
        QVERIFY(containsAnyPath(f.path(u"via"_s), {f.path(u"real/models/bin/python"_s)}));
        QVERIFY(containsAnyPath(f.path(u"real"_s), {u"/nowhere"_s, f.path(u"via/models"_s)}));
        // A folder does not contain itself, and realm only shares its first letters.
        QVERIFY(!containsAnyPath(f.path(u"real"_s), {f.path(u"real"_s), f.path(u"realm/x"_s)}));
        // A folder that does not exist contains nothing, even when the path is spelled as lying
        // below it.
        QVERIFY(!containsAnyPath(f.path(u"missing"_s), {f.path(u"missing/x"_s)}));

        // Equal, inside or around a kept folder, whichever way a link names it.
        const QList<QUrl> kept{f.url(u"via/models"_s)};
        QVERIFY(overlapsKeptModelFolder(f.url(u"real/models"_s), kept));
        QVERIFY(overlapsKeptModelFolder(f.url(u"real"_s), kept));
        // Nothing exists at x/y, yet a path below a kept folder still overlaps it.
        QVERIFY(overlapsKeptModelFolder(f.url(u"real/models/x/y"_s), kept));
        // models2 shares a prefix with the kept folder but is a sibling, so it must stay free to
        // clean.
        QVERIFY(!overlapsKeptModelFolder(f.url(u"real/models2"_s), kept));
        QVERIFY(!overlapsKeptModelFolder(f.url(u"real/other"_s), kept));
    }
};

// Runs under a core application, with no display needed. The moc file has to be included here
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(tst_LocalDataCleanupTargets)
#include "tst_LocalDataCleanupTargets.moc"
