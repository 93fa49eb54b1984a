/*
 * Pins down the wording and the arithmetic that a cleanup shows: the titles and details of the
 * categories, their sizes, and the summary to confirm. The helpers usage and measured build
 * measurements by hand, without touching the disk, and the tests pass them to sizeDescription and
 * selectedBytes. Shared blocks run through both: a file with several links frees its bytes only
 * when each link is in the selection. Texts are compared word for word, so a change of wording has
 * to be made here as well.
 */
#include "CleanupFixture.h"
#include "LocalDataCleanupCategory.h"
#include "LocalDataCleanupMeasurement.h"
#include "LocalDataCleanupSummary.h"
#include "fileByteCountText.h"

#include <QtTest>

using namespace tessary;
using namespace cleanup_test;
using namespace Qt::StringLiterals;

namespace texts_test {

using Category = LocalDataCleanupCategory;

using Group = LocalDataUsage::CloneGroup;

// A usage of `privateBytes` plus one inode of `linkBytes` with `links` links, `met` of them here.
LocalDataUsage usage(qint64 privateBytes, qint64 linkBytes = 0, int links = 2, int met = 1, quint64 inode = 1)
{
    // The file identity is device 1 plus the inode, so two usages built with the same inode
    // describe the same file. Both default to inode 1, which matters as soon as they meet in one
    // measurement.
    LocalDataUsage result;
    result.privateBytes = privateBytes;
    // Zero link bytes means no group at all, rather than a group of size zero.
    if (linkBytes > 0)
        result.linkGroups.insert(LocalDataFileID{1, inode}, Group{linkBytes, links, met});
    return result;
}

// A measurement holding `entries` as they would come from a dry run.
LocalDataCleanupMeasurement measured(const QList<std::pair<Category, LocalDataUsage>> &entries)
{
    LocalDataCleanupMeasurement measurement;
    for (const auto &[category, used] : entries) {
        measurement.usage.insert(category, used);
        // The size counts private bytes plus only those groups whose links were all met. usage(0,
        // 4096) has met one link of two, so its size is 0 and the 4096 bytes can only show up as
        // shared.
        measurement.sizes.insert(category, used.privateBytes + reclaimableBytes(used.linkGroups)
                                               + reclaimableBytes(used.cloneGroups));
        // Starts at zero for each category; a test that needs permanently deleted bytes overwrites
        // the entry afterwards.
        measurement.permanentBytes.insert(category, 0);
    }
    return measurement;
}

} // namespace texts_test

using namespace texts_test;

// The row tables cover fixed texts, and the plain slots cover raw values and shared bytes.
class tst_LocalDataCleanupTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void categoriesHaveTheirOrderTextsAndDefault_data()
    {
        QTest::addColumn<Category>("category");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<bool>("selectedByDefault");
        // The row name is the expected position of the category, so rows have to be renumbered
        // when the order changes. The last column says whether the category starts out selected,
        // which holds for rows 0, 2 and 3.
        QTest::newRow("0") << Category::generatedImages << u"generatedImages"_s << u"Generated images"_s
                           << u"Local bridge renders, their step previews and speech clips, and the Images history."_s
                           << true;
        QTest::newRow("1") << Category::generatedVideos << u"generatedVideos"_s << u"Videos and shot plans"_s
                           << u"Finished videos, starting images, shot plans, and Runware task recovery records."_s
                           << false;
        QTest::newRow("2")
            << Category::logs << u"logs"_s << u"Logs and network caches"_s
            << u"Bridge, speech, and Ollama logs, plus the app\u2019s web cache, cookies, and web data."_s << true;
        QTest::newRow("3") << Category::downloadCaches << u"downloadCaches"_s << u"Download caches"_s
                           << u"The Python package cache, plus temporary folders and staging copies left by "
                              u"interrupted runtime installs or cleanups."_s
                           << true;
        QTest::newRow("4") << Category::managedRuntimes << u"managedRuntimes"_s << u"Installed runtimes"_s
                           << u"The bridge, image, and speech Python environments. Kept while anything still runs "
                              u"from them. Reinstall them before using local models again."_s
                           << false;
        QTest::newRow("5") << Category::conversations << u"conversations"_s << u"Conversations and attachments"_s
                           << u"Every conversation, its image attachments, unsent drafts, and recovery copies."_s
                           << false;
        QTest::newRow("6") << Category::stories << u"stories"_s << u"Stories and illustrations"_s
                           << u"Every story, its scene illustrations, and story generation in progress."_s << false;
        QTest::newRow("7") << Category::promptLibrary << u"promptLibrary"_s << u"Prompt library"_s
                           << u"Saved prompts, image presets, and recovery copies."_s << false;
        QTest::newRow("8") << Category::settings << u"settings"_s << u"Settings, consents, and saved keys"_s
                           << u"Provider and web-search keys in the keyring, data-sharing consents, model choices, "
                              u"and folder permissions."_s
                           << false;
        QTest::newRow("9") << Category::legacyData << u"legacyData"_s << u"Data from earlier versions"_s
                           << u"Conversations, stories, prompts, images, and runtimes that earlier versions, including "
                              u"Quenra 1.0, kept in ~/Library/Containers/tessary.osx, and preferences from before the "
                              u"rename, which can hold old conversations."_s
                           << false;
    }

    void categoriesHaveTheirOrderTextsAndDefault()
    {
        QFETCH(Category, category);
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(bool, selectedByDefault);
        // The row name is turned back into a number here and compared with the position in
        // allCases.
        QCOMPARE(allCases<Category>().indexOf(category), QString::fromLatin1(QTest::currentDataTag()).toInt());
        QCOMPARE(rawValue(category), raw);
        // The raw value must lead back to the same category, so text and lookup cannot drift
        // apart.
        QCOMPARE(fromRawValue<Category>(raw), category);
        QCOMPARE(categoryTitle(category), title);
        QCOMPARE(categoryDetail(category), detail);
        QCOMPARE(defaultCleanupSelection().contains(category), selectedByDefault);
    }

    void unknownRawValuesAreNoCategory()
    {
        // The lookup respects case: a capital first letter already makes the name unknown.
        QCOMPARE(fromRawValue<Category>(u"GeneratedImages"), std::nullopt);
        QCOMPARE(fromRawValue<Category>(u""), std::nullopt);
        // A new category changes this count and also needs a row in the table above, which
        // otherwise would not notice it.
        QCOMPARE(allCases<Category>().size(), 10);
        QCOMPARE(defaultCleanupSelection().size(), 3);
    }

    void sizeDescriptions_data()
    {
        QTest::addColumn<LocalDataCleanupMeasurement>("measurement");
        QTest::addColumn<Category>("category");
        QTest::addColumn<QString>("expected");

        // Has no entries, which means not measured yet. That differs from an entry of size zero,
        // which reads as Empty.
        const LocalDataCleanupMeasurement none;
        // Settings have a fixed text that does not wait for a measurement; the same text is
        // expected below once one exists.
        QTest::newRow("settings, never measured") << none << Category::settings << u"Keyring and preferences"_s;
        QTest::newRow("before the first measurement") << none << Category::logs << u"Measuring\u2026"_s;
        QTest::newRow("before the first measurement, legacy") << none << Category::legacyData << u"Measuring\u2026"_s;

        const LocalDataCleanupMeasurement empty =
            measured({{Category::logs, {}}, {Category::legacyData, {}}, {Category::settings, {}}});
        // A category that was measured and found to hold nothing, unlike the rows above where its
        // entry is absent.
        QTest::newRow("nothing there") << empty << Category::logs << u"Empty"_s;
        // With zero bytes found, legacy data does not read as Empty, since old preferences may
        // still be there.
        QTest::newRow("legacy without data")
            << empty << Category::legacyData << u"Preferences only (may hold conversations)"_s;
        QTest::newRow("settings, measured") << empty << Category::settings << u"Keyring and preferences"_s;

        // Units are decimal: 1,500,000 bytes read as 1.5 MB, and 4096 bytes round to 4 KB. Logs
        // and download caches each hold one link of the same two-link file, yet each text
        // describes its category alone, so both show the 4 KB as shared.
        const LocalDataCleanupMeasurement sized = measured({{Category::generatedImages, usage(1'500'000)},
                                                            {Category::logs, usage(0, 4096)},
                                                            {Category::downloadCaches, usage(2'000'000, 4096)}});
        QTest::newRow("size") << sized << Category::generatedImages << u"1.5 MB"_s;
        // Private bytes are zero, but the shared part keeps the text from being Empty, so the zero
        // is spelled out.
        QTest::newRow("only a link of a shared file") << sized << Category::logs << u"Zero KB, plus 4 KB shared"_s;
        QTest::newRow("size and a shared file") << sized << Category::downloadCaches << u"2 MB, plus 4 KB shared"_s;

        LocalDataCleanupMeasurement legacy = measured({{Category::legacyData, usage(3'000'000)}});
        // Replaces the zero set by measured. The old runtimes are a part of the 3 MB and are not
        // added to it.
        legacy.permanentBytes.insert(Category::legacyData, 1'000'000);
        QTest::newRow("legacy with old runtimes")
            << legacy << Category::legacyData << u"3 MB, including 1 MB of old runtimes"_s;

        // Both categories get a folder that could not be read. The note follows whatever the size
        // text would have been, Empty or 5 KB, so a size that may be too low is marked as such.
        LocalDataCleanupMeasurement unreadable =
            measured({{Category::logs, {}}, {Category::managedRuntimes, usage(5000)}});
        unreadable.unreadableFolders.insert(Category::logs, {QUrl::fromLocalFile(u"/app/Runtimes/logs"_s)});
        unreadable.unreadableFolders.insert(Category::managedRuntimes, {QUrl::fromLocalFile(u"/app/x"_s)});
        QTest::newRow("empty, some unreadable")
            << unreadable << Category::logs << u"Empty; some folders can\u2019t be read"_s;
        QTest::newRow("sized, some unreadable")
            << unreadable << Category::managedRuntimes << u"5 KB; some folders can\u2019t be read"_s;
    }

    void sizeDescriptions()
    {
        QFETCH(LocalDataCleanupMeasurement, measurement);
        QFETCH(Category, category);
        QFETCH(QString, expected);
        QCOMPARE(measurement.sizeDescription(category), expected);
    }

    // A file with one link in each of two categories: neither alone frees its blocks, both do,
    // and they count once.
    void sharedBlocksCountOnceAndOnlyWithEveryCopy()
    {
        // Inode 7 in both usages makes them two links of one file, each category having met one of
        // the two.
        LocalDataUsage images = usage(1000, 8192, 2, 1, 7);
        LocalDataUsage logs = usage(500, 8192, 2, 1, 7);
        // Bytes that cannot be assigned to a file must not enter the sum: the logs alone still
        // count 500.
        logs.unattributedSharedBytes = 100'000;
        const LocalDataCleanupMeasurement measurement =
            measured({{Category::generatedImages, images}, {Category::logs, logs}});
        // Only one link of two is selected, so the 8192 shared bytes stay on disk and only the
        // 1000 private bytes count.
        QCOMPARE(measurement.selectedBytes(categories({Category::generatedImages})), 1000);
        QCOMPARE(measurement.selectedBytes(categories({Category::logs})), 500);
        // The links met are added up across the selection: 1 and 1 make 2, which is all of them,
        // so 8192 is added once, giving 9692 in total.
        QCOMPARE(measurement.selectedBytes(categories({Category::generatedImages, Category::logs})), 1000 + 500 + 8192);
        // A file with three links, two of them measured, frees nothing.
        QCOMPARE(measured({{Category::stories, usage(0, 8192, 3, 2)}}).selectedBytes(categories({Category::stories})),
                 0);
        // Categories without an entry in the measurement add nothing instead of failing.
        QCOMPARE(measurement.selectedBytes(categories({Category::settings, Category::stories})), 0);
    }

    void listPhrases_data()
    {
        QTest::addColumn<QStringList>("phrases");
        QTest::addColumn<QString>("expected");
        // No phrases give an empty text, with no stray joining word.
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("one") << QStringList{u"a"_s} << u"a"_s;
        QTest::newRow("two") << QStringList{u"a"_s, u"b"_s} << u"a and b"_s;
        // From three phrases on there is a comma before the last one, while two are joined by the
        // word alone.
        QTest::newRow("three") << QStringList{u"a"_s, u"b"_s, u"c"_s} << u"a, b, and c"_s;
        QTest::newRow("four") << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s} << u"a, b, c, and d"_s;
    }

    void listPhrases()
    {
        QFETCH(QStringList, phrases);
        QFETCH(QString, expected);
        QCOMPARE(listPhrase(phrases), expected);
    }

    void confirmationSummaries_data()
    {
        QTest::addColumn<QSet<Category>>("chosen");
        QTest::addColumn<QStringList>("lines");
        // These lines recur in several rows. The first and second belong to each summary, even for
        // an empty selection, and the bridge line only to some.
        const QString always = u"Active chat replies, image renders, and story generation stop first."_s;
        const QString models = u"Model folders and model weights are never touched."_s;
        const QString bridge = u"The local bridge stops first, which cancels any image render in progress."_s;

        // Settings add a closing line about quitting after the line on model folders. The bridge
        // line is absent, as this selection does not stop it.
        QTest::newRow("settings alone")
            << categories({Category::settings})
            << QStringList{u"Settings, consents, and saved keys: Deleted permanently. Tessary quits afterwards."_s,
                           u"This cannot be undone: saved API keys and the web-search credential are deleted from the "
                           u"keyring; settings, consents, and model-folder choices are reset."_s,
                           always, models, u"Tessary quits when the cleanup finishes."_s};
        // The line on what cannot be undone joins one phrase for each category that deletes
        // something. Images contribute only their step previews, because renders go to the Trash.
        QTest::newRow("the default three")
            << defaultCleanupSelection()
            << QStringList{
                   u"Generated images: Renders and Images history move to the Trash; step previews are deleted "
                   u"permanently."_s,
                   u"Logs and network caches: Deleted permanently. Log files are emptied in place, so a running "
                   u"service keeps writing to them."_s,
                   u"Download caches: Deleted permanently."_s,
                   u"This cannot be undone: step previews, logs and network caches, and download caches and "
                   u"leftovers from interrupted installs are gone for good."_s,
                   always,
                   bridge,
                   models};
        // Videos go to the Trash and so are left out of the line that cannot be undone. The notes
        // on stopping keep a fixed order: video waiting, then the bridge, then the speech server.
        QTest::newRow("runtimes and videos")
            << categories({Category::managedRuntimes, Category::generatedVideos})
            << QStringList{
                   u"Videos and shot plans: Moves to the Trash."_s,
                   u"Installed runtimes: Deleted permanently."_s,
                   u"This cannot be undone: installed runtimes must be downloaded and installed again."_s,
                   always,
                   u"Video result waiting stops first. Accepted Runware tasks may still finish and be billed."_s,
                   bridge,
                   u"The speech server Tessary started stops first too."_s,
                   models};
        // Chosen in mixed order, but the lines follow the order of the categories, as a set has
        // none of its own. The only permanent loss comes from the old runtimes, so the three
        // stores are not named in that line.
        QTest::newRow("stores and legacy data")
            << categories({Category::legacyData, Category::promptLibrary, Category::conversations, Category::stories})
            << QStringList{u"Conversations and attachments: Moves to the Trash."_s,
                           u"Stories and illustrations: Moves to the Trash."_s,
                           u"Prompt library: Moves to the Trash."_s,
                           u"Data from earlier versions: Conversations, stories, prompts, images, and old preferences "
                           u"move to the Trash; old runtimes are deleted permanently."_s,
                           u"This cannot be undone: runtimes from earlier versions are gone for good."_s,
                           always,
                           models};
        // With nothing chosen there is no category line and no warning, but the two general lines
        // remain.
        QTest::newRow("nothing") << QSet<Category>() << QStringList{always, models};
    }

    void confirmationSummaries()
    {
        QFETCH(QSet<Category>, chosen);
        QFETCH(QStringList, lines);
        // Compared line by line, so a failure points to the first line that differs. Splitting
        // keeps empty parts, so a blank line or a newline at the end would fail too.
        QCOMPARE(cleanupConfirmationSummary(LocalDataCleanupSelection{chosen}).split(u'\n'), lines);
    }
};

// No window system is needed, since the tests only handle values and text.
QTEST_GUILESS_MAIN(tst_LocalDataCleanupTexts)
#include "tst_LocalDataCleanupTexts.moc"
