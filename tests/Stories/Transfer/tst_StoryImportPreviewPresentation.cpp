/*
 * Checks the preview derived from an imported story file and a compatibility report. File bytes go
 * through parseStoryFile, its result and a hand-made report go to
 * StoryImportPreviewPresentation::make, and the fields are compared with a row or with fixed
 * values. The helpers give one story as bare JSON and wrapped in an HTML page, so differences in
 * format, warnings and canContinue come from the wrapping or the issues. The last test changes one
 * field at a time to hold equality to the whole preview.
 */
#include "StoryImportPreviewPresentation.h"
#include "SingleQuotedJSON.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A canonical story with two authored cast members, a third character seen only in its scene,
// and two recorded scenes.
QByteArray canonicalStory()
{
    return j("{'id':'story-1','title':'The Lighthouse','facts':{'protagonist':'You','goal':'Find the keeper'},"
             "'authorCast':[{'name':'Mara'},{'name':'Ivo'}],'scenes':["
             "{'narration':'Waves.','choices':[{'text':'Climb'}],'characters':[{'name':'Stranger'}]},"
             "{'narration':'Stairs.','choices':[]}]}");
}

// The story is pasted in as raw JSON, so it must be a complete object text for the embedded
// envelope to parse.
QByteArray htmlEdition(const QByteArray &story)
{
    return "<!doctype html><html><body><script id=\"narvex-edition\" type=\"application/json\">"
           "{\"kind\":\"narvex-edition\",\"schemaVersion\":1,\"story\":"
           + story + "}</script></body></html>";
}

// The scene number counts from one while the index in the path counts from zero: /scenes/1 goes
// with scene 2.
StoryCompatibilityIssue issue(const QString &path, std::optional<int> scene, const QString &message)
{
    return StoryCompatibilityIssue{u"unsupported"_s, path, scene, message};
}

// Issues are added in list order, which the expected warnings and the first blocker depend on.
StoryCompatibilityReport report(const QList<StoryCompatibilityIssue> &issues)
{
    StoryCompatibilityReport result;
    for (const StoryCompatibilityIssue &each : issues)
        result.add(each);
    return result;
}

} // namespace

class tst_StoryImportPreviewPresentation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void derivesItsFields_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<StoryCompatibilityIssue>>("issues");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<bool>("canContinue");

        // Expected as the first warning of an edition, ahead of the report's messages.
        const QString readOnly =
            u"This recorded edition remains read-only. A supported sandbox branch is a separate copy."_s;
        const StoryCompatibilityIssue first = issue(u"/scenes/1"_s, 2, u"Scene 2 uses an unsupported rule."_s);
        // An issue with the story as a whole: the path is empty and no scene is named.
        const StoryCompatibilityIssue second = issue(u""_s, std::nullopt, u"The story is unsupported."_s);

        // The one row that may continue: it takes both the canonical format and a report without
        // issues.
        QTest::newRow("canonical, no reasons")
            << canonicalStory() << QList<StoryCompatibilityIssue>{} << u"Canonical JSON"_s << QStringList{} << true;
        QTest::newRow("canonical, reasons in order") << canonicalStory() << QList{first, second} << u"Canonical JSON"_s
                                                     << QStringList{first.message, second.message} << false;
        // An edition never continues, however clean its story.
        QTest::newRow("edition, no reasons") << htmlEdition(canonicalStory()) << QList<StoryCompatibilityIssue>{}
                                             << u"Standalone HTML edition"_s << QStringList{readOnly} << false;
        QTest::newRow("edition, its warning first")
            << htmlEdition(canonicalStory()) << QList{first} << u"Standalone HTML edition"_s
            << QStringList{readOnly, first.message} << false;
    }

    void derivesItsFields()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<StoryCompatibilityIssue>, issues);

        const StoryTransferImport import = parseStoryFile(file);
        const StoryImportPreviewPresentation preview = StoryImportPreviewPresentation::make(import, report(issues));

        QCOMPARE(preview.title, u"The Lighthouse"_s);
        // QTEST compares with the row's column of that name, so format, warnings and canContinue
        // need no QFETCH.
        QTEST(preview.sourceFormat, "format");
        QCOMPARE(preview.sceneCount, 2);
        QCOMPARE(preview.characterCount, 2); // the scene's stranger is no authored cast member
        QCOMPARE(preview.assetCount, 0);
        QTEST(preview.warnings, "warnings");
        QTEST(preview.canContinue, "canContinue");
        QCOMPARE(preview.isDraft, false);
        // The blocker comes from the report alone. An edition without issues therefore cannot
        // continue and still has no blocker.
        QCOMPARE(preview.firstBlocker, issues.isEmpty() ? std::nullopt : std::optional(issues.first()));
    }

    void countsPicturesAndMissingReferences()
    {
        // No title, no goal and no scenes, and two picture paths for which the file carries no
        // picture.
        const QByteArray story = j("{'facts':{'protagonist':'You','protagonistRef':'/old/face.png'},"
                                   "'authorCast':[{'name':'Mara','ref':'/old/mara.png'}]}");
        const StoryImportPreviewPresentation preview =
            StoryImportPreviewPresentation::make(parseStoryFile(story), StoryCompatibilityReport());
        // The protagonist's reference is listed before those of the cast.
        QCOMPARE(preview.missingAssets, (QStringList{u"/old/face.png"_s, u"/old/mara.png"_s}));
        // A story this incomplete is taken in as a draft instead of being refused.
        QCOMPARE(preview.isDraft, true);
        QCOMPARE(preview.title, u"Imported story"_s);
    }

    // Rows hold functions that change a single field. A field added to the preview needs a row
    // here, or an equality that overlooks it would go unnoticed.
    void equalOnlyWhenEveryFieldIs_data()
    {
        QTest::addColumn<std::function<void(StoryImportPreviewPresentation &)>>("change");
        using Change = std::function<void(StoryImportPreviewPresentation &)>;
        QTest::newRow("title") << Change([](auto &p) { p.title += u"!"_s; });
        QTest::newRow("format") << Change([](auto &p) { p.sourceFormat = u"Draft JSON"_s; });
        QTest::newRow("scenes") << Change([](auto &p) { ++p.sceneCount; });
        QTest::newRow("characters") << Change([](auto &p) { ++p.characterCount; });
        QTest::newRow("assets") << Change([](auto &p) { ++p.assetCount; });
        QTest::newRow("warnings") << Change([](auto &p) { p.warnings.append(u"w"_s); });
        QTest::newRow("missing") << Change([](auto &p) { p.missingAssets.append(u"m"_s); });
        QTest::newRow("continue") << Change([](auto &p) { p.canContinue = !p.canContinue; });
        QTest::newRow("draft") << Change([](auto &p) { p.isDraft = !p.isDraft; });
        // This row and the next three reach into firstBlocker, which is undefined behaviour on an
        // empty optional, so the base preview has to be built with an issue.
        QTest::newRow("blocker scene") << Change([](auto &p) { p.firstBlocker->scene = 3; });
        QTest::newRow("blocker path") << Change([](auto &p) { p.firstBlocker->path = u"/facts"_s; });
        QTest::newRow("blocker code") << Change([](auto &p) { p.firstBlocker->code = u"source"_s; });
        QTest::newRow("blocker message") << Change([](auto &p) { p.firstBlocker->message += u"."_s; });
        QTest::newRow("no blocker") << Change([](auto &p) { p.firstBlocker.reset(); });
    }

    void equalOnlyWhenEveryFieldIs()
    {
        QFETCH(std::function<void(StoryImportPreviewPresentation &)>, change);
        // The issue gives the base a blocker with scene 1, path /scenes/0 and code 'unsupported',
        // so the values the blocker rows set do differ.
        const StoryImportPreviewPresentation base = StoryImportPreviewPresentation::make(
            parseStoryFile(canonicalStory()), report({issue(u"/scenes/0"_s, 1, u"Scene 1 is unsupported."_s)}));
        StoryImportPreviewPresentation other = base;
        // Shows that the copy starts out equal, so the inequality below can only come from the
        // change.
        QCOMPARE(other, base);
        change(other);
        QVERIFY(!(other == base));
    }
};

QTEST_GUILESS_MAIN(tst_StoryImportPreviewPresentation)
#include "tst_StoryImportPreviewPresentation.moc"
