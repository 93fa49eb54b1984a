// Branching the selected story at a recorded scene into a new story, and what every wait of an
// import, an export or a branch does when the library or the selection changes meanwhile.
#include "StoryTransferTestSupport.h"

#include "StoryFileImport.h"

#include <QFile>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QString chooseScene = u"Choose a recorded scene to branch from."_s;

// The disk library, with a hook after each picture it stores.
class ChangingLibrary final : public StoryLibraryStoring {
public:
    explicit ChangingLibrary(std::shared_ptr<StoryLibraryStore> inner)
        : m_inner(std::move(inner))
    {}

    std::function<void()> afterPicture;
    int picturesStored = 0;

    QList<StoryDocument> loadStories() override { return m_inner->loadStories(); }
    void save(const StoryDocument &document) override { m_inner->save(document); }
    void deleteStory(const QString &storyID) override { m_inner->deleteStory(storyID); }
    QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) override
    {
        const QUrl stored =
            co_await m_inner->storeIllustration(std::move(image), std::move(storyID), std::move(sceneID));
        ++picturesStored;
        if (afterPicture)
            afterPicture();
        co_return stored;
    }
    void removeMedia(const QUrl &url, const QString &storyID) override { m_inner->removeMedia(url, storyID); }
    void eraseAll() override { m_inner->eraseAll(); }
    std::optional<QByteArray> mediaData(const QString &reference) const override
    {
        return m_inner->mediaData(reference);
    }
    std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const override
    {
        return m_inner->mediaFileURL(path, storyID);
    }
    bool holdsStory(const QString &storyID) const override { return m_inner->holdsStory(storyID); }

private:
    std::shared_ptr<StoryLibraryStore> m_inner;
};

} // namespace

class tst_StoryCoordinatorBranch : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

private Q_SLOTS:
    void sceneCounts_data()
    {
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("scene 1") << qsizetype(1) << u"ok"_s;
        QTest::newRow("last scene") << qsizetype(3) << u"ok"_s;
        QTest::newRow("0") << qsizetype(0) << chooseScene;
        QTest::newRow("negative") << qsizetype(-2) << chooseScene;
        QTest::newRow("past the end") << qsizetype(4) << chooseScene;
    }

    // The branch keeps the first scenes with their pictures, stored once per digest in its own
    // media folder, under its own identity; the source is left whole.
    void sceneCounts()
    {
        QFETCH(qsizetype, count);
        QFETCH(QString, outcome);
        DiskLibrary disk;
        const QByteArray same = pngImage(2, 2, 0xff00ff00);
        const StoryDocument source =
            savedWithPictures(*disk.store, scenesStory(u"source"_s, u"Harbor"_s, 3), {same, pngImage(1, 3), same});
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = loadedOver(harness, disk.store);
        StoryCoordinatorTransferProbe(coordinator).setErrorMessage(u"Shown before."_s);
        const QStringList filesBefore = filesUnder(disk.root());
        const QUuid revision = coordinator.workspaceRevision();

        QCOMPARE(actionOutcome([&] { QVERIFY(await(coordinator.branchStory(count, QString(), revision))); }), outcome);
        QVERIFY(!coordinator.isTransferring());
        QCOMPARE(coordinator.errorMessage(), std::optional(u"Shown before."_s));
        if (outcome != u"ok"_s) {
            QCOMPARE(coordinator.selectedStoryID(), std::optional(source.id));
            QCOMPARE(coordinator.workspaceRevision(), revision);
            QCOMPARE(filesUnder(disk.root()), filesBefore);
            return;
        }
        const StoryDocument branch = coordinator.documents().first();
        QCOMPARE(coordinator.selectedStoryID(), std::optional(branch.id));
        QCOMPARE(coordinator.documents().size(), 2);
        QVERIFY(coordinator.workspaceRevision() != revision);
        QCOMPARE(branch.title, u"Harbor branch"_s);
        QCOMPARE(branch.scenes.size(), count);
        for (qsizetype n = 0; n < count; ++n) {
            QCOMPARE(branch.scenes[n].narration, source.scenes[n].narration);
            QVERIFY(branch.scenes[n].requestId != source.scenes[n].requestId);
            QVERIFY(disk.store->mediaFileURL(*branch.scenes[n].image, branch.id));
        }
        // Identical pictures are one file of the branch.
        QCOMPARE(filesUnder(disk.store->mediaFolder(branch.id)).size(), count == 3 ? 2 : 1);
        if (count == 3)
            QCOMPARE(branch.scenes[0].image, branch.scenes[2].image);
        QCOMPARE(
            *objectMember(branch.extensions, u"branchedFrom"_s),
            (JSONValue::Object{{u"storyID"_s, JSONValue(u"source"_s)}, {u"sceneCount"_s, JSONValue(double(count))}}));
        QCOMPARE(*objectMember(branch.extensions, u"transferProvenance"_s),
                 (JSONValue::Object{{u"sourceApp"_s, JSONValue(u"Branch"_s)},
                                    {u"sourceStoryID"_s, JSONValue(u"source"_s)}}));
        QCOMPARE(disk.store->loadStories().size(), 2);
        const auto stored = std::find_if(coordinator.documents().cbegin(), coordinator.documents().cend(),
                                         [](const StoryDocument &story) { return story.id == u"source"_s; });
        QCOMPARE(*stored, source);
    }

    void titles_data()
    {
        QTest::addColumn<QStringList>("library");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::newRow("empty") << QStringList() << QString() << u"Harbor branch"_s;
        QTest::newRow("blank") << QStringList() << u" \n\t "_s << u"Harbor branch"_s;
        QTest::newRow("branch title taken")
            << QStringList{u"HARBOR BRANCH"_s} << QString() << u"Harbor branch (copy)"_s;
        QTest::newRow("the first copy taken too")
            << QStringList{u"Harbor branch"_s, u"harbor branch (copy)"_s} << QString() << u"Harbor branch (copy 2)"_s;
        QTest::newRow("typed, trimmed, even when taken") << QStringList{u"Mine"_s} << u"  Mine\n"_s << u"Mine"_s;
    }

    void titles()
    {
        QFETCH(QStringList, library);
        QFETCH(QString, typed);
        QFETCH(QString, title);
        QList<StoryDocument> stories{scenesStory(u"source"_s, u"Harbor"_s, 2)};
        for (qsizetype n = 0; n < library.size(); ++n) {
            StoryDocument other = storyDocument(u"other-%1"_s.arg(n), library[n]);
            other.updatedAt = 1; // listed after the source, which stays selected
            stories.append(other);
        }
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded(stories);
        QCOMPARE(coordinator.selectedStoryID(), std::optional(u"source"_s));
        QVERIFY(await(coordinator.branchStory(1, typed, coordinator.workspaceRevision())));
        QCOMPARE(coordinator.documents().first().title, title);
        QCOMPARE(coordinator.documents().first().facts.title, title);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("read-only source")
            << u"read-only"_s << u"This source remains read-only. Reading and export are available."_s;
        QTest::newRow("cut fails the continuation check") << u"reasons"_s << u"The plot cannot go on. Nor the cast."_s;
        QTest::newRow("stale revision") << u"stale"_s << u"stale"_s;
        QTest::newRow("busy") << u"busy"_s
                              << u"Finish generation and acknowledged cleanup before changing this story."_s;
        QTest::newRow("busy and count 0")
            << u"busy, count 0"_s << u"Finish generation and acknowledged cleanup before changing this story."_s;
        QTest::newRow("picture missing") << u"missing picture"_s
                                         << u"A recorded image is missing or belongs to another story. Restore it "
                                            u"before exporting or branching."_s;
        QTest::newRow("picture of another story") << u"foreign picture"_s
                                                  << u"A recorded image is missing or belongs to another story. "
                                                     u"Restore it before exporting or branching."_s;
        QTest::newRow("picture not an image") << u"corrupt picture"_s << QString();
    }

    // A refused branch leaves the library, the selection, the source and the revision as they were.
    void refused()
    {
        QFETCH(QString, source);
        QFETCH(QString, outcome);
        DiskLibrary disk;
        StoryDocument story = scenesStory(u"source"_s, u"Harbor"_s, 2);
        if (source == u"read-only"_s)
            story.extensions.insert(u"standalone"_s, JSONValue(JSONValue::Object{{u"generation"_s, JSONValue(false)}}));
        if (source == u"reasons"_s)
            story.extensions.insert(reasonsMarker, JSONValue(JSONValue::Array{JSONValue(u"The plot cannot go on."_s),
                                                                              JSONValue(u"Nor the cast."_s)}));
        story = savedWithPictures(*disk.store, story, {pngImage(2, 2), pngImage(3, 3)});
        if (source == u"foreign picture"_s) {
            StoryDocument other =
                savedWithPictures(*disk.store, scenesStory(u"other"_s, u"Other"_s, 1), {pngImage(4, 4)});
            other.updatedAt = 1;
            disk.store->save(other);
            story.scenes[0].image = other.scenes[0].image;
            disk.store->save(story);
        }
        if (source == u"corrupt picture"_s)
            writeFile(*story.scenes[0].image, "not a picture at all");
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = loadedOver(harness, disk.store);
        QCOMPARE(coordinator.selectedStoryID(), std::optional(u"source"_s));
        if (source == u"missing picture"_s)
            QVERIFY(QFile::remove(*story.scenes[0].image));
        QUuid revision = coordinator.workspaceRevision();
        if (source == u"stale"_s)
            revision = QUuid::createUuid();
        if (source.startsWith(u"busy"_s))
            harness.probe().setGenerating(true);
        const qsizetype count = source == u"busy, count 0"_s ? 0 : 1;
        const QStringList files = filesUnder(disk.root());
        const QList<StoryDocument> documents = coordinator.documents();
        const QUuid current = coordinator.workspaceRevision();

        const QString result = actionOutcome([&] { await(coordinator.branchStory(count, u"New"_s, revision)); });
        if (outcome.isEmpty())
            QVERIFY(result != u"ok"_s && !result.isEmpty()); // the picture check's own sentence
        else
            QCOMPARE(result, outcome);
        QCOMPARE(filesUnder(disk.root()), files);
        QCOMPARE(coordinator.documents(), documents);
        QCOMPARE(coordinator.selectedStoryID(), std::optional(u"source"_s));
        QCOMPARE(coordinator.workspaceRevision(), current);
        QCOMPARE(coordinator.isTransferring(), false);
    }

    // The branch's policy is the plain manual one whatever the source's was.
    void policy()
    {
        StoryDocument story = scenesStory(u"source"_s, u"Harbor"_s, 2);
        story.extensions.insert(u"transferPolicy"_s,
                                JSONValue(JSONValue::Object{{u"version"_s, JSONValue(2)},
                                                            {u"generation"_s, JSONValue(u"manual"_s)},
                                                            {u"sourceReadOnly"_s, JSONValue(false)},
                                                            {u"readOnly"_s, JSONValue(false)},
                                                            {u"profile"_s, JSONValue(u"native-shared-contracts-v3"_s)},
                                                            {u"reasons"_s, JSONValue(JSONValue::Array{})},
                                                            {u"sourceFormat"_s, JSONValue(u"Canonical JSON"_s)}}));
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({story});
        QVERIFY(await(coordinator.branchStory(2, QString(), coordinator.workspaceRevision())));
        QCOMPARE(*objectMember(coordinator.documents().first().extensions, u"transferPolicy"_s),
                 (JSONValue::Object{{u"version"_s, JSONValue(1)},
                                    {u"generation"_s, JSONValue(u"manual"_s)},
                                    {u"readOnly"_s, JSONValue(false)},
                                    {u"sourceFormat"_s, JSONValue(u"Branch"_s)}}));
        QVERIFY(!StoryCoordinator::isReadOnlyStory(coordinator.documents().first()));
    }

    void privateMode()
    {
        DiskLibrary disk;
        disk.store->save(storyDocument(u"on-disk"_s, u"On disk"_s));
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = loadedOver(harness, disk.store);
        const QStringList diskFiles = filesUnder(disk.root());
        auto privateStore = inMemoryLibrary();
        const QByteArray picture = pngImage(2, 2);
        savedWithPictures(*privateStore, scenesStory(u"p"_s, u"Secret"_s, 2), {picture, picture});
        StoryCoordinatorTransferProbe(coordinator).usePrivateStore(privateStore);
        await(coordinator.loadLibrary());
        coordinator.selectStory(u"p"_s);
        QVERIFY(await(coordinator.branchStory(2, QString(), coordinator.workspaceRevision())));
        const StoryDocument branch = coordinator.documents().first();
        QVERIFY(privateStore->holdsStory(branch.id));
        QCOMPARE(privateStore->mediaData(*branch.scenes[0].image), std::optional(picture));
        QCOMPARE(branch.scenes[0].image, branch.scenes[1].image);
        QCOMPARE(filesUnder(disk.root()), diskFiles);
    }

    void changedDuringAWait_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("wait");
        QTest::newRow("prepare: reading") << u"prepare"_s << 1;
        QTest::newRow("commit: the policy") << u"commit"_s << 1;
        QTest::newRow("commit: storing") << u"commit"_s << 2;
        QTest::newRow("export: the envelope") << u"export"_s << 1;
        QTest::newRow("branch: the cut") << u"branch"_s << 1;
        QTest::newRow("branch: the pictures") << u"branch"_s << 2;
        QTest::newRow("branch: storing") << u"branch"_s << 3;
    }

    // The selection changes while the action waits: it is refused and leaves nothing behind (no
    // story file, no media folder, no export file, no prepared import).
    void changedDuringAWait()
    {
        QFETCH(QString, action);
        QFETCH(int, wait);
        DiskLibrary disk;
        savedWithPictures(*disk.store, scenesStory(u"source"_s, u"Harbor"_s, 2), {pngImage(2, 2), pngImage(2, 5)});
        StoryDocument other = scenesStory(u"other"_s, u"Other"_s, 1);
        other.updatedAt = 1;
        disk.store->save(other);
        const QString file = m_folder.filePath(u"import-%1.json"_s.arg(QUuid::createUuid().toString(QUuid::Id128)));
        writeFile(file, playthroughFile(storyWithSceneImage(u"nxasset:"_s + assetKeyOf(pngImage(3, 3))),
                                        {{assetKeyOf(pngImage(3, 3)), assetEntry(pngImage(3, 3))}}));
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = loadedOver(harness, disk.store);
        QCOMPARE(coordinator.selectedStoryID(), std::optional(u"source"_s));
        if (action == u"commit"_s)
            await(coordinator.prepareImport(QUrl::fromLocalFile(file)));
        const QStringList files = filesUnder(disk.root());
        const QUuid revision = coordinator.workspaceRevision();

        int waits = 0;
        StoryCoordinatorTransferProbe(coordinator).onResume([&] {
            if (++waits == wait)
                coordinator.selectStory(u"other"_s);
        });
        const QString destination = m_folder.filePath(u"stale-export.json"_s);
        const QString result = actionOutcome([&] {
            if (action == u"prepare"_s)
                await(coordinator.prepareImport(QUrl::fromLocalFile(file)));
            else if (action == u"commit"_s)
                await(coordinator.commitImport());
            else if (action == u"export"_s)
                await(coordinator.exportPlaythrough(QUrl::fromLocalFile(destination), revision));
            else
                await(coordinator.branchStory(2, QString(), revision));
        });
        QCOMPARE(result, u"stale"_s);
        QCOMPARE(waits, wait);
        QCOMPARE(filesUnder(disk.root()), files);
        QVERIFY(!QFile::exists(destination));
        QVERIFY(!coordinator.preparedImport());
        QVERIFY(!coordinator.isTransferring());
        QCOMPARE(coordinator.documents().size(), 2);
        QCOMPARE(coordinator.selectedStoryID(), std::optional(u"other"_s));
    }

    // The library itself asks between its steps and stops once the selection changed; what it
    // stored of the branch goes again.
    void changedWhileTheLibraryStores()
    {
        DiskLibrary disk;
        savedWithPictures(*disk.store, scenesStory(u"source"_s, u"Harbor"_s, 2), {pngImage(2, 2), pngImage(2, 5)});
        StoryDocument other = scenesStory(u"other"_s, u"Other"_s, 1);
        other.updatedAt = 1;
        disk.store->save(other);
        auto library = std::make_shared<ChangingLibrary>(disk.store);
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = loadedOver(harness, library);
        const QStringList files = filesUnder(disk.root());
        library->afterPicture = [&] { coordinator.selectStory(u"other"_s); };
        QCOMPARE(actionOutcome([&] { await(coordinator.branchStory(2, QString(), coordinator.workspaceRevision())); }),
                 u"stale"_s);
        QCOMPARE(library->picturesStored, 1);
        QCOMPARE(filesUnder(disk.root()), files);
        QVERIFY(!coordinator.isTransferring());
    }
};

QTEST_MAIN(tst_StoryCoordinatorBranch)
#include "tst_StoryCoordinatorBranch.moc"
