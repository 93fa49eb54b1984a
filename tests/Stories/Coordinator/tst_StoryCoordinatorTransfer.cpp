// Importing a story file (preview, commit, cancel) and exporting a playthrough through the
// coordinator, in the library and in private mode.
#include "StoryTransferTestSupport.h"

#include "FileSizeLimit.h"
#include "StoryFileImport.h"
#include "StoryImportPreviewPresentation.h"

#include <QFile>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The one message commitRefused expects for each of its refusals, whether the prepared import is
// gone or the coordinator is busy.
const QString finishFirst = u"Finish the current operation before importing this copy."_s;
const QString missingImage =
    u"A recorded image is missing or belongs to another story. Restore it before exporting or branching."_s;

// A canonical story file: one scene, an explicit and a derived character id, a "standalone"
// member, and markers for the scripted checks. Its creation time is given: a missing one is
// read as the current second, and two reads of the file could then straddle a second.
QByteArray canonicalStoryFile(const QString &title = u"The Lighthouse"_s, const QByteArray &extra = {},
                              const QByteArray &sceneExtra = {})
{
    // Upper-case words are the slots filled below. readOnlySourceStaysReadOnly searches the result
    // for the exact bytes "generation":true, so a space added to that member here would leave that
    // test importing an ordinary story.
    QByteArray story = j("{'id':'story-1','title':'TITLE','createdAt':1700000000000,"
                         "'facts':{'protagonist':'You','goal':'Find the keeper'},"
                         "'authorCast':[{'name':'Mara','tessary.characterID':'mara-kept'},{'name':'Ivo'}],"
                         "'standalone':{'generation':true},"
                         "'scenes':[{'narration':'Waves.','choices':[{'text':'Climb'},{'text':'Wait'}]SCENE}]EXTRA}");
    // The title goes in as raw UTF-8 with no JSON escaping, so a quote or backslash in it would
    // break the file. It is also filled first, so a title holding EXTRA or SCENE in capitals would
    // itself be rewritten by the next two steps.
    story.replace("TITLE", title.toUtf8());
    // The slot directly follows a closed array, so a non-empty extra has to start with its own
    // comma, as in ",'test.reasons':[...]"; the empty default leaves valid JSON. The scene slot
    // follows the same rule.
    story.replace("EXTRA", extra);
    story.replace("SCENE", sceneExtra);
    return story;
}

StoryDocument parsedStory(const QByteArray &bytes)
{
    // Keeps only the document; the warnings, assets and source format of the parse are dropped.
    return parseStoryFile(bytes).document;
}

} // namespace

// Each test builds its own coordinator, so the temporary folder is the only state shared between
// tests. It lives as long as the test object, which lets files written by a data function still be
// there when its rows run.
class tst_StoryCoordinatorTransfer : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;

    // Names are relative to the shared folder, so two tests using the same name would share one
    // file. Rows of a single test may reuse a name, as copyTitles does with titled.json, because
    // they run one after another.
    QString fixture(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_folder.filePath(name);
        writeFile(path, bytes);
        return path;
    }

private Q_SLOTS:
    // Qt Test runs this before the first row of preview, so all files exist by then. The failing
    // rows get their expected text by calling openStoryFile directly, so preview compares the
    // coordinator's error with the reader's own and needs no copy of the wording.
    void preview_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("sourceFormat");
        QTest::addColumn<bool>("canContinue");
        QTest::addColumn<QStringList>("warnings");

        const QByteArray plain = canonicalStoryFile();
        // The two scripted reasons block continuation without making the file unreadable, so the
        // outcome stays "ok" while canContinue turns false.
        const QByteArray blocked =
            canonicalStoryFile(u"Blocked"_s, j(",'test.reasons':['The plot cannot go on.','Nor the cast.']"));
        QTest::newRow("canonical") << fixture(u"plain.json"_s, plain) << u"ok"_s << u"Canonical JSON"_s << true
                                   << QStringList();
        QTest::newRow("fails the continuation check")
            << fixture(u"blocked.json"_s, blocked) << u"ok"_s << u"Canonical JSON"_s << false
            << QStringList{u"The plot cannot go on."_s, u"Nor the cast."_s};
        // A recorded edition never continues; the check's reasons come after its own warning.
        const StoryTransferImport edition = parseStoryFile(htmlEditionPage(blocked));
        // The edition's own warnings are taken from a parse of the same page, so the row fixes
        // only the order: those first, then the two reasons.
        QTest::newRow("recorded edition, reasons last")
            << fixture(u"edition.html"_s, htmlEditionPage(blocked)) << u"ok"_s << u"Standalone HTML edition"_s << false
            << (edition.warnings + QStringList{u"The plot cannot go on."_s, u"Nor the cast."_s});
        // No reasons here, yet canContinue is still false: being a recorded edition is enough by
        // itself.
        QTest::newRow("recorded edition without reasons")
            << fixture(u"clean-edition.html"_s, htmlEditionPage(plain)) << u"ok"_s << u"Standalone HTML edition"_s
            << false << parseStoryFile(htmlEditionPage(plain)).warnings;

        // The JSON breaks off after the title's colon. Were the reader to accept it, the expected
        // outcome would become "ok" and preview would then fail on the empty source format.
        const QString corrupt = fixture(u"corrupt.json"_s, "{\"id\":\"story-1\",\"title\":");
        QTest::newRow("corrupt") << corrupt << actionOutcome([&] { openStoryFile(QUrl::fromLocalFile(corrupt)); })
                                 << QString() << false << QStringList();
        // Starts as a valid story, so its size is the reason to refuse it: the resize below takes
        // it to one byte over the maximum.
        const QString oversized = fixture(u"oversized.json"_s, plain);
        QFile grown(oversized);
        QVERIFY(grown.resize(maximumPlaythroughBytes + 1)); // sparse: nothing is written
        QTest::newRow("oversized") << oversized << actionOutcome([&] { openStoryFile(QUrl::fromLocalFile(oversized)); })
                                   << QString() << false << QStringList();
        const QString link = m_folder.filePath(u"link.json"_s);
        // The target is the file written for the first row, so that row has to stay above this
        // one. The same content opens normally by its own path, which leaves the link as the only
        // difference.
        QVERIFY(QFile::link(m_folder.filePath(u"plain.json"_s), link));
        QTest::newRow("link") << link << actionOutcome([&] { openStoryFile(QUrl::fromLocalFile(link)); }) << QString()
                              << false << QStringList();
        const QString readOnly = fixture(u"read-only.json"_s, plain);
        // Write permission is removed after the content is in place. An import needs only to read
        // its source, so this row expects the same result as the plain file.
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QTest::newRow("read-only file") << readOnly << u"ok"_s << u"Canonical JSON"_s << true << QStringList();
    }

    // The preview comes from the file as read; file errors arrive unchanged and prepare nothing.
    void preview()
    {
        QFETCH(QString, file);
        QFETCH(QString, outcome);
        QFETCH(QString, sourceFormat);
        QFETCH(bool, canContinue);
        QFETCH(QStringList, warnings);
        // "stale" is how an outdated workspace is reported. If a computed file error ever came out
        // as that word, the comparison below could pass for the wrong reason.
        QVERIFY(outcome != u"stale"_s);

        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s)});
        // Taken before preparing. The comparison with importRevision further down shows that the
        // prepared import is tied to the workspace as it was at this moment.
        const QUuid revision = coordinator.workspaceRevision();
        StoryImportPreviewPresentation preview;
        QCOMPARE(actionOutcome([&] { preview = await(coordinator.prepareImport(QUrl::fromLocalFile(file))); }),
                 outcome);
        if (outcome != u"ok"_s) {
            // The import and its revision are set and cleared together, so a failed read must
            // leave neither.
            QVERIFY(!coordinator.preparedImport());
            QVERIFY(!coordinator.importRevision());
            return;
        }
        const StoryTransferImport expected = openStoryFile(QUrl::fromLocalFile(file));
        // Compares the whole import with a second, direct read of the file, not just the fields
        // shown in the preview.
        QCOMPARE(*coordinator.preparedImport(), expected);
        QCOMPARE(coordinator.importRevision(), std::optional(revision));
        QCOMPARE(preview.title, expected.document.title);
        QCOMPARE(preview.sourceFormat, sourceFormat);
        QCOMPARE(preview.sceneCount, 1);
        // Mara and Ivo from the author cast; the protagonist "You" is not counted.
        QCOMPARE(preview.characterCount, 2);
        QCOMPARE(preview.canContinue, canContinue);
        QCOMPARE(preview.warnings, warnings);
        // A blocker exists only when the check added reasons to the file's own warnings. The
        // blocked JSON has 2 against 0 and gets one; the clean edition has equal counts and gets
        // none, although it cannot continue.
        QCOMPARE(preview.firstBlocker.has_value(), warnings.size() > expected.warnings.size());
        // Preparing is allowed during a turn and marks nothing busy.
        QVERIFY(!coordinator.isTransferring());
    }

    // A recorded source imports as a read-only copy: it can be read and exported, never branched.
    void readOnlySourceStaysReadOnly()
    {
        // Turning this flag to false is what makes the source recorded-only; the rest of the story
        // is the canonical one.
        const QByteArray recorded = canonicalStoryFile().replace("\"generation\":true", "\"generation\":false");
        const QString file = fixture(u"recorded.json"_s, recorded);
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s)});
        const StoryImportPreviewPresentation preview = await(coordinator.prepareImport(QUrl::fromLocalFile(file)));
        QVERIFY(coordinator.preparedImport()->recordedOnly);
        QVERIFY(!preview.canContinue);
        QVERIFY(await(coordinator.commitImport()));
        const StoryDocument copy = coordinator.documents().first();
        // The member that marked the source is dropped from the copy, so the read-only state
        // asserted next has to be carried by something else. Dropping the member without that
        // would turn the copy into a story that can be continued.
        QVERIFY(!copy.extensions.contains(u"standalone"_s));
        QVERIFY(copy.isReadOnlySource());
        // The revision passed is the current one, so the refusal comes from the read-only state
        // and not from staleness.
        QCOMPARE(actionOutcome([&] { await(coordinator.branchStory(1, QString(), coordinator.workspaceRevision())); }),
                 u"This source remains read-only. Reading and export are available."_s);
        const QString destination = m_folder.filePath(u"recorded-export.json"_s);
        // The revision is read again here because the commit changed it; one kept from before the
        // import would be out of date.
        await(coordinator.exportPlaythrough(QUrl::fromLocalFile(destination), coordinator.workspaceRevision()));
        QCOMPARE(parseStoryFile(readFile(destination)).document.title, copy.title);
    }

    // Titles are matched without regard to case, and the suffix counts up from "(copy)" to "(copy
    // 2)" and "(copy 3)" until one is free.
    void copyTitles_data()
    {
        QTest::addColumn<QStringList>("library");
        QTest::addColumn<QString>("stored");
        QTest::newRow("free") << QStringList{u"Another"_s} << u"The Lighthouse"_s;
        QTest::newRow("taken in another case") << QStringList{u"the LIGHTHOUSE"_s} << u"The Lighthouse (copy)"_s;
        QTest::newRow("the first copy taken too")
            << QStringList{u"The Lighthouse"_s, u"THE LIGHTHOUSE (COPY)"_s} << u"The Lighthouse (copy 2)"_s;
        QTest::newRow("copy 2 taken too")
            << QStringList{u"The Lighthouse"_s, u"The Lighthouse (copy)"_s, u"THE LIGHTHOUSE (COPY 2)"_s}
            << u"The Lighthouse (copy 3)"_s;
        // A taken numbered copy does not matter while the plain title is free, so no suffix is
        // added.
        QTest::newRow("only copy 2 taken") << QStringList{u"The Lighthouse (copy 2)"_s} << u"The Lighthouse"_s;
    }

    void copyTitles()
    {
        QFETCH(QStringList, library);
        QFETCH(QString, stored);
        QList<StoryDocument> stories;
        // Gives each story its own id (s0, s1, ...), so that only the titles can collide.
        for (qsizetype n = 0; n < library.size(); ++n)
            stories.append(storyDocument(u"s%1"_s.arg(n), library[n]));
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded(stories);
        const QString file = fixture(u"titled.json"_s, canonicalStoryFile());
        await(coordinator.prepareImport(QUrl::fromLocalFile(file)));
        QVERIFY(await(coordinator.commitImport()));
        QCOMPARE(coordinator.documents().first().title, stored);
        // The title is held twice, in the document and in its facts, and a renamed copy has to
        // change both.
        QCOMPARE(coordinator.documents().first().facts.title, stored);
    }

    // A committed import is a new story with new identities; the selection moves to it, the search
    // and the message are emptied, and the prepared import is gone.
    void commitReidentifies()
    {
        DiskLibrary disk;
        const StoryDocument existing = storyDocument(u"a"_s, u"Existing"_s);
        // Saved before the coordinator loads the library, so it counts as one of the three stories
        // expected at the end.
        disk.store->save(existing);
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = loadedOver(harness, disk.store);
        // The search and the message are filled so that the first commit has something to clear;
        // otherwise the checks in the loop would pass on values that were empty all along.
        coordinator.setLibrarySearch(u"Exist"_s);
        StoryCoordinatorTransferProbe(coordinator).setErrorMessage(u"An earlier failure."_s);
        const QByteArray picture = pngImage(3, 2);
        // The scene refers to its picture as "nxasset:" plus the asset key, and the playthrough
        // carries the bytes under that same key. The two must agree for the picture to be found.
        const QString file =
            fixture(u"twice.json"_s,
                    playthroughFile(canonicalStoryFile(u"The Lighthouse"_s, {},
                                                       ",\"image\":\"nxasset:" + assetKeyOf(picture).toUtf8() + "\""),
                                    {{assetKeyOf(picture), assetEntry(picture)}}));
        const StoryDocument source = parsedStory(readFile(file));

        QList<StoryDocument> copies;
        // Importing the same file twice shows that identities are made at each commit and not
        // derived from the file. It is prepared anew each round because a commit uses up the
        // prepared import.
        for (int round = 0; round < 2; ++round) {
            const QUuid before = coordinator.workspaceRevision();
            await(coordinator.prepareImport(QUrl::fromLocalFile(file)));
            QVERIFY(await(coordinator.commitImport()));
            const StoryDocument copy = coordinator.documents().first();
            copies.append(copy);
            QCOMPARE(coordinator.selectedStoryID(), std::optional(copy.id));
            QCOMPARE(coordinator.librarySearch(), QString());
            QCOMPARE(coordinator.errorMessage(), std::nullopt);
            QVERIFY(!coordinator.preparedImport());
            QVERIFY(!coordinator.importRevision());
            QVERIFY(!coordinator.isTransferring());
            QVERIFY(coordinator.workspaceRevision() != before);
            QVERIFY(copy.id != source.id);
            // The new id has to be a UUID in upper case; the next check makes sure it parses as
            // one, which comparing the case alone would not.
            QCOMPARE(copy.id, copy.id.toUpper());
            QVERIFY(!QUuid::fromString(copy.id).isNull());
            QVERIFY(!copy.extensions.contains(u"standalone"_s));
            const JSONValue::Object *provenance = objectMember(copy.extensions, u"transferProvenance"_s);
            QVERIFY(provenance);
            QCOMPARE(*provenance, (JSONValue::Object{{u"sourceApp"_s, JSONValue(u"Portable playthrough"_s)},
                                                     {u"sourceStoryID"_s, JSONValue(u"story-1"_s)}}));
            const JSONValue::Object *policy = objectMember(copy.extensions, u"transferPolicy"_s);
            QVERIFY(policy);
            QCOMPARE(jsonMember(*policy, u"version"_s)->numberValue(), std::optional(2.0));
            QCOMPARE(textMember(*policy, u"sourceFormat"_s), u"Portable playthrough"_s);
            // Mara's id was written in the file and is kept as it is.
            QCOMPARE(textMember(copy.authorCast[0].extensions, u"tessary.characterID"_s), u"mara-kept"_s);
            // Ivo had none, so one is derived from his name, the source story's id and his
            // position, 1. Using "story-1" and not the copy's new id gives both copies the same
            // character id.
            QCOMPARE(textMember(copy.authorCast[1].extensions, u"tessary.characterID"_s),
                     storyCharacterID(u"Ivo"_s, {}, u"story-1"_s, 1));
            // The picture came along into the copy's own media folder.
            QVERIFY(disk.store->mediaFileURL(copy.scenes[0].image.value_or(QString()), copy.id));
        }
        // The first copy took the plain title, as only "Existing" was in the library; the second
        // then finds it taken.
        QCOMPARE(copies[1].title, u"The Lighthouse (copy)"_s);
        QVERIFY(copies[0].id != copies[1].id);
        QVERIFY(copies[0].scenes[0].requestId != copies[1].scenes[0].requestId);
        QVERIFY(copies[0].scenes[0].requestId != source.scenes[0].requestId);
        // One existing story plus two copies, both in memory and on disk.
        QCOMPARE(coordinator.documents().size(), 3);
        QCOMPARE(disk.store->loadStories().size(), 3);

        // A copy of the copy keeps the derived id although its own id differs again.
        const StoryDocument again =
            StoryCoordinator::makeTransferProvenance(copies[0], u"Again"_s, u"Canonical JSON"_s);
        // Ivo's id was stored in the first copy, so it now counts as explicit. Deriving it afresh
        // from the copy's own id would give the same character another identity with each copy.
        QCOMPARE(textMember(again.authorCast[1].extensions, u"tessary.characterID"_s),
                 textMember(copies[0].authorCast[1].extensions, u"tessary.characterID"_s));
        // Provenance names the direct parent, the first copy, and not the "story-1" it came from.
        QCOMPARE(textMember(*objectMember(again.extensions, u"transferProvenance"_s), u"sourceStoryID"_s),
                 copies[0].id);
    }

    // A commit or a branch whose write fails reports the failure, stores nothing, keeps the
    // prepared import and the source, and succeeds once the disk takes the write.
    void failedWritesLoseNothing()
    {
        DiskLibrary disk;
        const StoryDocument source =
            savedWithPictures(*disk.store, scenesStory(u"source"_s, u"Harbor"_s, 2), {pngImage(2, 2), pngImage(3, 3)});
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = loadedOver(harness, disk.store);
        const QByteArray picture = pngImage(4, 4);
        const QString file =
            fixture(u"disk-full.json"_s, playthroughFile(storyWithSceneImage(u"nxasset:"_s + assetKeyOf(picture)),
                                                         {{assetKeyOf(picture), assetEntry(picture)}}));
        // Prepared before the limit applies, and before the file list is taken, so whatever
        // differs afterwards comes from the commit or the branch.
        await(coordinator.prepareImport(QUrl::fromLocalFile(file)));
        const QStringList files = filesUnder(disk.root());
        const QList<StoryDocument> documents = coordinator.documents();
        QString commit;
        QString branch;
        {
            // The limit lasts only for this block. It has to be gone before the retries below,
            // which need the disk to take their writes.
            const FileSizeLimit limit(64);
            commit = actionOutcome([&] { QVERIFY(await(coordinator.commitImport())); });
            // The source is still selected after the failed commit, so the branch is tried on it
            // with a current revision.
            branch = actionOutcome(
                [&] { QVERIFY(await(coordinator.branchStory(2, QString(), coordinator.workspaceRevision()))); });
        }
        for (const QString &outcome : {commit, branch}) {
            // A failure must arrive as a real message: "stale" would mean the write was never
            // tried, and an empty text would tell the user nothing.
            QVERIFY2(outcome != u"ok"_s && outcome != u"stale"_s && !outcome.isEmpty(), qPrintable(outcome));
        }
        QCOMPARE(filesUnder(disk.root()), files);
        QCOMPARE(coordinator.documents(), documents);
        QCOMPARE(coordinator.selectedStoryID(), std::optional(source.id));
        QVERIFY(coordinator.preparedImport());
        QVERIFY(!coordinator.isTransferring());

        // Commits without preparing again, which works only if the failed attempt kept the
        // prepared import usable.
        QVERIFY(await(coordinator.commitImport()));
        // The commit moved the selection to the imported copy, so the source has to be selected
        // again before it can be branched.
        coordinator.selectStory(source.id);
        QVERIFY(await(coordinator.branchStory(2, QString(), coordinator.workspaceRevision())));
        // The source, the imported copy and the branch.
        QCOMPARE(disk.store->loadStories().size(), 3);
    }

    // Cancelling, or changing the selection or a title, discards the prepared import. Being busy
    // only postpones the commit, so those two rows keep it.
    void commitRefused_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("keepsPrepared");
        QTest::newRow("after cancel") << u"cancel"_s << false;
        QTest::newRow("after a change of selection") << u"select"_s << false;
        QTest::newRow("after a rename") << u"rename"_s << false;
        QTest::newRow("while generating") << u"generating"_s << true;
        QTest::newRow("while transferring") << u"transferring"_s << true;
        QTest::newRow("nothing prepared") << u"nothing"_s << false;
    }

    void commitRefused()
    {
        QFETCH(QString, before);
        QFETCH(bool, keepsPrepared);
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({markedStory(u"a"_s), markedStory(u"b"_s)});
        if (before != u"nothing"_s)
            await(coordinator.prepareImport(QUrl::fromLocalFile(fixture(u"refused.json"_s, canonicalStoryFile()))));
        if (before == u"cancel"_s)
            coordinator.cancelImport();
        else if (before == u"select"_s)
            coordinator.selectStory(u"b"_s);
        else if (before == u"rename"_s)
            test::await(coordinator.renameStory(u"Renamed"_s, coordinator.workspaceRevision()));
        else if (before == u"generating"_s)
            harness.probe().setGenerating(true);
        else if (before == u"transferring"_s)
            harness.probe().setTransferring(true);
        // Counted after the row's change and before the attempt, so a difference can only come
        // from the refused commit.
        const qsizetype stories = harness.library->loadStories().size();
        QCOMPARE(actionOutcome([&] { await(coordinator.commitImport()); }), finishFirst);
        QCOMPARE(coordinator.preparedImport() != nullptr, keepsPrepared);
        QCOMPARE(coordinator.importRevision().has_value(), keepsPrepared);
        QCOMPARE(harness.library->loadStories().size(), stories);
        if (keepsPrepared) {
            // Both flags are cleared whichever one the row set. The commit then succeeds with the
            // same prepared import, showing that the refusal used nothing up.
            harness.probe().setGenerating(false);
            harness.probe().setTransferring(false);
            QVERIFY(await(coordinator.commitImport()));
        }
    }

    void exportPlaythrough_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("whole") << QString() << u"ok"_s;
        QTest::newRow("read-only copy") << u"read-only"_s << u"ok"_s;
        QTest::newRow("a scene picture deleted") << u"delete picture"_s << missingImage;
        // Both problems are present, and the expected outcome shows that staleness is reported
        // ahead of the missing picture.
        QTest::newRow("stale revision, picture deleted") << u"stale"_s << u"stale"_s;
        QTest::newRow("nothing selected") << u"no selection"_s << u"stale"_s;
        // This row is judged by its own branch in the test, which asks only for some failure, so
        // the outcome text given here is not compared.
        QTest::newRow("destination folder missing") << u"no folder"_s << u"not written"_s;
    }

    // The export writes the selected story with its pictures from its media folder; every failure
    // writes nothing and leaves a file already there as it was.
    void exportPlaythrough()
    {
        QFETCH(QString, change);
        QFETCH(QString, outcome);
        DiskLibrary disk;
        StoryDocument story = scenesStory(u"s"_s, u"Pictured"_s, 3);
        if (change == u"read-only"_s)
            story.extensions.insert(u"standalone"_s, JSONValue(JSONValue::Object{{u"generation"_s, JSONValue(false)}}));
        // Used for the first and the third scene, so three scenes need only two stored assets.
        const QByteArray red = pngImage(2, 2, 0xffff0000);
        story = savedWithPictures(*disk.store, story, {red, pngImage(3, 1), red});
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = loadedOver(harness, disk.store);
        // Taken before the row's change: the stale row hands this value over after the caches were
        // invalidated.
        QUuid revision = coordinator.workspaceRevision();
        // A fresh folder for each row, so the listing after a failure shows only what this row's
        // export left behind.
        const QString folder = m_folder.filePath(QUuid::createUuid().toString(QUuid::Id128));
        QString destination = folder + u"/export.json"_s;
        writeFile(destination, "kept");
        if (change == u"delete picture"_s || change == u"stale"_s)
            QVERIFY(QFile::remove(*story.scenes[1].image));
        if (change == u"stale"_s)
            coordinator.invalidateCaches();
        if (change == u"no selection"_s) {
            coordinator.deleteSelectedStory();
            QVERIFY(writesLanded(coordinator));
            // Read again after the deletion, so that the refusal comes from having no selection
            // and not from an old revision.
            revision = coordinator.workspaceRevision();
        }
        if (change == u"no folder"_s)
            destination = m_folder.filePath(u"missing/export.json"_s);

        const QString result =
            actionOutcome([&] { await(coordinator.exportPlaythrough(QUrl::fromLocalFile(destination), revision)); });
        if (change == u"no folder"_s) {
            QVERIFY(result != u"ok"_s);
            QVERIFY(!QFile::exists(destination));
            return;
        }
        QCOMPARE(result, outcome);
        if (outcome != u"ok"_s) {
            QCOMPARE(readFile(destination), QByteArray("kept"));
            // Looks for leftovers as well: a temporary file beside the destination would fail here
            // even though the old content is intact.
            QCOMPARE(filesUnder(folder), QStringList{u"export.json"_s});
            return;
        }
        const StoryTransferImport exported = parseStoryFile(readFile(destination));
        QCOMPARE(exported.sourceFormat, u"Portable playthrough"_s);
        QCOMPARE(exported.document.scenes.size(), 3);
        QCOMPARE(exported.assets.size(), 2); // the two red pictures are one
        // Scenes that share a picture refer to the same asset after the export, not to two equal
        // ones.
        QCOMPARE(exported.document.scenes[0].image, exported.document.scenes[2].image);
    }

    // A write that fails part-way leaves the file that was there and no partial file beside it.
    void exportWriteFailureKeepsTheOldFile()
    {
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = harness.loaded({scenesStory(u"s"_s, u"Long"_s, 2)});
        const QString destination = m_folder.filePath(u"limited/export.json"_s);
        // Written before the limit is set, so the old export is complete when the new one fails.
        writeFile(destination, "the previous export");
        QString result;
        {
            const FileSizeLimit limit(64);
            result = actionOutcome([&] {
                await(coordinator.exportPlaythrough(QUrl::fromLocalFile(destination), coordinator.workspaceRevision()));
            });
        }
        QCOMPARE(readFile(destination), QByteArray("the previous export"));
        QVERIFY2(result != u"ok"_s, qPrintable(result));
        QVERIFY(!result.isEmpty());
        // The listing holds just the old file, so a partly written replacement must have been
        // removed.
        QCOMPARE(filesUnder(m_folder.filePath(u"limited"_s)), QStringList{u"export.json"_s});
    }

    // Private mode reads pictures from, and stores copies in, the in-memory library; nothing
    // reaches the disk library.
    void privateMode()
    {
        DiskLibrary disk;
        disk.store->save(storyDocument(u"on-disk"_s, u"On disk"_s));
        CoordinatorHarness harness;
        StoryCoordinator &coordinator = loadedOver(harness, disk.store);
        // Taken once the disk library is loaded, as the baseline for the last check of this test.
        const QStringList diskFiles = filesUnder(disk.root());
        auto privateStore = inMemoryLibrary();
        const StoryDocument secret =
            savedWithPictures(*privateStore, scenesStory(u"p"_s, u"Secret"_s, 2), {pngImage(2, 2), pngImage(2, 3)});
        StoryCoordinatorTransferProbe(coordinator).usePrivateStore(privateStore);
        // Switching the store is followed by a reload, so that the coordinator's documents come
        // from the private library before one of them is selected.
        await(coordinator.loadLibrary());
        coordinator.selectStory(secret.id);

        const QString destination = m_folder.filePath(u"private-export.json"_s);
        await(coordinator.exportPlaythrough(QUrl::fromLocalFile(destination), coordinator.workspaceRevision()));
        QCOMPARE(parseStoryFile(readFile(destination)).assets.size(), 2);

        // Imports the file just exported, so one pass covers reading pictures from the private
        // store and writing them back to it.
        await(coordinator.prepareImport(QUrl::fromLocalFile(destination)));
        QVERIFY(await(coordinator.commitImport()));
        const StoryDocument copy = coordinator.documents().first();
        QVERIFY(privateStore->holdsStory(copy.id));
        // The copy's second picture has to resolve in the private store itself; finding the story
        // there would not prove that its media came along.
        QVERIFY(privateStore->mediaData(*copy.scenes[1].image));
        QCOMPARE(filesUnder(disk.root()), diskFiles);
    }
};

// The class is declared in a source file and uses Q_OBJECT, so its generated meta-object code has
// to be included after it, as below; the test slots are found through that code.
QTEST_MAIN(tst_StoryCoordinatorTransfer)
#include "tst_StoryCoordinatorTransfer.moc"
