// A story cut back to an earlier scene: canon, storyline, authored cast and edit history put back
// as they were then.
#include "ReplayFixtures.h"
#include "StoryCanonLedger.h"
#include "StoryEditHistory.h"
#include "StoryMechanicsReplay.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Three scenes, each with its action taken; no edit history, no canon.
StoryDocument threeScenes()
{
    // The starting point for the branch tests. Each call returns a fresh document, so a test can
    // change its copy freely.
    StoryDocument story = playableStory();
    for (int number = 1; number <= 3; ++number) {
        StoryScene scene = narratedScene(number);
        // Every scene gets a choice, the last included, so a test can see that a cut clears the
        // choice of the new last scene and leaves earlier ones.
        scene.chosen = u"Press on"_s;
        story.scenes.append(scene);
    }
    story.draft = false;
    return story;
}

// What a branch gave: "ok", or the failure's kind and text.
QString branchOutcome(const StoryDocument &story, qsizetype count, StoryDocument *result = nullptr)
{
    try {
        const StoryDocument branch = branchDocument(story, count);
        // `result` is written only after the branch succeeds. On failure the caller's document
        // stays as it was.
        if (result)
            *result = branch;
        return u"ok"_s;
    } catch (const StoryMechanicsError &error) {
        // This one case gets a short name because many rows expect it; other mechanics failures
        // return their text, which the bounds rows compare word for word.
        return error.errorCase() == StoryMechanicsError::Case::historicalBaselineUnavailable ? u"historical"_s
                                                                                             : error.message();
    } catch (const StoryCanonLedger::ValidationError &error) {
        return error.errorCase() == StoryCanonLedger::ValidationError::Case::invalidCanon ? u"invalidCanon"_s
                                                                                          : u"canon"_s;
    } catch (const TessaryError &) {
        // The general error is caught last, so "decoding" stands for a failure that neither of the
        // two specific types above took.
        return u"decoding"_s;
    }
}

void setSceneExtension(StoryDocument &story, qsizetype index, const QString &key, const QByteArray &value)
{
    // The value is wrapped in an array, parsed and taken out again, so bare values such as 0, null
    // or a text go the same way as objects. The index must be that of an existing scene.
    story.scenes[index].extensions.insert(key, parsed("[" + value + "]").arrayValue()->first());
}

} // namespace

class tst_StoryBranchDocument : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bounds_data()
    {
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QString>("outcome");
        // With three scenes, 0 to 3 are valid counts. The rows take both ends of that range and
        // the first value beyond each.
        QTest::newRow("-1") << qsizetype(-1) << u"The branch scene is outside this story."_s;
        QTest::newRow("scenes + 1") << qsizetype(4) << u"The branch scene is outside this story."_s;
        QTest::newRow("0") << qsizetype(0) << u"ok"_s;
        QTest::newRow("3") << qsizetype(3) << u"ok"_s;
    }
    void bounds()
    {
        QFETCH(qsizetype, count);
        QFETCH(QString, outcome);
        StoryDocument branch;
        QCOMPARE(branchOutcome(threeScenes(), count, &branch), outcome);
        if (outcome == u"ok"_s) {
            QCOMPARE(branch.scenes.size(), count);
            // Cutting to 0 gives a draft again although the source is not one; with at least one
            // scene kept, the branch is not a draft.
            QCOMPARE(branch.draft, count == 0);
        }
    }

    // At full length nothing is dropped and neither legacy step runs; the history is trimmed
    // keeping the current portraits.
    void fullLength()
    {
        StoryDocument story = createEditHistoryAtStart(threeScenes(), u"h1"_s);
        // Added after the history was created, so the cast now differs from what it was at that
        // moment. The cast comparison below shows the reference survives the trim.
        story.authorCast.first().extensions.insert(u"ref"_s, JSONValue(u"media/mara.png"_s));
        setSceneExtension(story, 0, u"canonicalChanges"_s, j("{'facts':['x']}"));
        StoryDocument legacy = threeScenes();
        // The same recorded changes on a story without a history. A shorter cut of such a story is
        // refused as "historical", so success here shows that full length skips that check.
        setSceneExtension(legacy, 0, u"canonicalChanges"_s, j("{'facts':['x']}"));
        for (const StoryDocument &source : {story, legacy}) {
            StoryDocument branch;
            QCOMPARE(branchOutcome(source, 3, &branch), u"ok"_s);
            QCOMPARE(branch.scenes.size(), 3);
            // The last scene is open again, ready for a different choice, while the first keeps
            // the one it had.
            QVERIFY(!branch.scenes.last().chosen);
            QCOMPARE(branch.scenes.first().chosen, u"Press on"_s);
            QVERIFY(!branch.draft);
            QCOMPARE(branch.authorCast, source.authorCast);
            // Whole-document comparison: the cleared choice must be the sole difference from the
            // source, in extensions and history too.
            StoryDocument expected = source;
            expected.scenes.last().chosen.reset();
            QCOMPARE(branch, expected);
        }
    }

    void legacyCanonicalChanges_data()
    {
        QTest::addColumn<QByteArray>("changes");
        QTest::addColumn<bool>("refused");
        QTest::newRow("object") << j("{'facts':['x']}") << true;
        QTest::newRow("array") << j("['x']") << true;
        QTest::newRow("text") << j("'x'") << true;
        // Zero counts as recorded changes and is refused, whereas false, null and empty text,
        // arrays or objects count as none. An ordinary truth test that treats 0 as false would get
        // this row wrong.
        QTest::newRow("zero") << QByteArray("0") << true;
        QTest::newRow("true") << QByteArray("true") << true;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("empty text") << j("''") << false;
        QTest::newRow("empty array") << QByteArray("[]") << false;
        QTest::newRow("empty object") << QByteArray("{}") << false;
    }
    void legacyCanonicalChanges()
    {
        QFETCH(QByteArray, changes);
        QFETCH(bool, refused);
        StoryDocument story = threeScenes();
        setSceneExtension(story, 0, u"canonicalChanges"_s, changes);
        // The changes sit on the first scene, which is dropped at 0 and kept at 1 and 2. The
        // outcome is the same each time, so a kept scene blocks the cut as much as a dropped one.
        for (qsizetype count : {0, 1, 2})
            QCOMPARE(branchOutcome(story, count), refused ? u"historical"_s : u"ok"_s);
        // With an edit history the scene's changes are the history's to put back.
        QCOMPARE(branchOutcome(createEditHistoryAtStart(story, u"h1"_s), 1), u"ok"_s);
    }

    // Each dropped scene, last first, puts back the canon it replaced.
    void canonRewind_data()
    {
        QTest::addColumn<QByteArray>("second");      // scene 2's extensions
        QTest::addColumn<QByteArray>("third");       // scene 3's extensions
        QTest::addColumn<QByteArray>("storedCanon"); // empty: none
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QByteArray>("canon"); // after the cut to 1; empty: none
        // Cutting to 1 drops scenes 3 and 2. The stored revision 3 goes back to 2 with scene 3's
        // record, then to 1 with scene 2's.
        QTest::newRow("canon undo records")
            << j("{'tessary.canonUndo.v1':{'revision':1}}") << j("{'tessary.canonUndo.v1':{'revision':2}}")
            << j("{'revision':3}") << u"ok"_s << j("{'revision':1}");
        // A null record is not a missing one: it says there was no canon before that scene, so the
        // stored canon is removed.
        QTest::newRow("undo to none") << j("{'tessary.canonUndo.v1':null}")
                                      << j("{'tessary.canonUndo.v1':{'revision':2}}") << j("{'revision':3}") << u"ok"_s
                                      << QByteArray();
        // Scene 3 has no record while a canon is stored, so its effect cannot be undone. Scene 2's
        // usable record does not help, because the chain breaks at the first step back.
        QTest::newRow("no record, canon stored") << j("{'tessary.canonUndo.v1':{'revision':1}}") << j("{}")
                                                 << j("{'revision':3}") << u"historical"_s << QByteArray();
        QTest::newRow("no record, no canon") << j("{}") << j("{}") << QByteArray() << u"ok"_s << QByteArray();
        // A delta shows that the scene changed the canon. Without an undo record beside it the cut
        // is refused, even though no canon is stored.
        QTest::newRow("delta without undo") << j("{}") << j("{'tessary.canonDelta.v1':{'version':1}}") << QByteArray()
                                            << u"historical"_s << QByteArray();
        // Scene 3's turn record names no canon and is still accepted. Scene 2's record then
        // settles the result: revision 1 and the storyline 'Before'.
        QTest::newRow("turn records") << j("{'tessary.turnUndo.v1':{'version':1,'canon':{'revision':1},'storyline':"
                                           "'Before','draft':false}}")
                                      << j("{'tessary.turnUndo.v1':{'version':1,'draft':false}}") << j("{'revision':3}")
                                      << u"ok"_s << j("{'revision':1}");
        // A version other than 1 is a canon validation failure, while the next row, with the right
        // version but no `draft`, fails as a decoding error.
        QTest::newRow("turn record of another version")
            << j("{}") << j("{'tessary.turnUndo.v1':{'version':2,'draft':false}}") << j("{'revision':3}")
            << u"invalidCanon"_s << QByteArray();
        QTest::newRow("turn record unreadable") << j("{}") << j("{'tessary.turnUndo.v1':{'version':1}}")
                                                << j("{'revision':3}") << u"decoding"_s << QByteArray();
    }
    void canonRewind()
    {
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, third);
        QFETCH(QByteArray, storedCanon);
        QFETCH(QString, outcome);
        QFETCH(QByteArray, canon);
        StoryDocument story = threeScenes();
        // Replaces all extensions of the two scenes that the cut drops, so nothing from the
        // fixture can add to the row's records.
        story.scenes[1].extensions = *parsed(second).objectValue();
        story.scenes[2].extensions = *parsed(third).objectValue();
        // A current value that differs from 'Before', so a restored storyline can be recognised.
        story.extensions.insert(u"tessaryStoryline"_s, JSONValue(u"Now"_s));
        if (!storedCanon.isEmpty())
            story.extensions.insert(u"tessary.canon.v1"_s, parsed(storedCanon));
        const StoryDocument before = story;
        StoryDocument branch;
        QCOMPARE(branchOutcome(story, 1, &branch), outcome);
        // The source must be unchanged whatever the outcome, including when the rewind fails part
        // way.
        QCOMPARE(story, before);
        // On failure `branch` was never filled in, so there is nothing further to compare.
        if (outcome != u"ok"_s)
            return;
        QCOMPARE(branch.extensions.contains(u"tessary.canon.v1"_s), !canon.isEmpty());
        if (!canon.isEmpty())
            QCOMPARE(branch.extensions.value(u"tessary.canon.v1"_s), parsed(canon));
        // Of the rows that succeed, the turn record one is where the storyline is recorded, so the
        // others make no claim about it.
        if (second.contains("turnUndo"))
            QCOMPARE(branch.extensions.value(u"tessaryStoryline"_s), JSONValue(u"Before"_s));
        QCOMPARE(branch.scenes.size(), 1);
        QVERIFY(!branch.scenes.first().chosen);
        QVERIFY(!branch.draft);
    }

    // Without an edit history the authored cast is put back from what the kept scenes recorded.
    void legacyCastRepair_data()
    {
        QTest::addColumn<QByteArray>("keptCast");
        QTest::addColumn<QByteArray>("expectedMara");
        QTest::addColumn<QStringList>("names");
        // The first entry for Mara counts, so the look is 'short' and not 'blue', and 7 is
        // skipped. Hair and age are taken over, the empty role is not, and the authored spelling
        // "Mara" stays. Because the look changed from 'tall', `ref`, `uploadRef` and `refHash` are
        // emptied, but `portraitRef` is kept.
        QTest::newRow("look changed")
            << j("[{'name':'mara','look':'short','hair':'red','age':30,'role':''},{'name':'Mara','look':'blue'},7]")
            << j("{'name':'Mara','look':'short','hair':'red','age':30,'ref':'','uploadRef':'','refHash':'',"
                 "'portraitRef':'media/c.png'}")
            << QStringList{u"Mara"_s, u"Quill"_s};
        // The look still matches, so the image references stay. Neither the unexpected 'mood' nor
        // the null role reaches the authored member.
        QTest::newRow("look unchanged")
            << j("[{'name':'MARA','look':'tall','mood':'x','role':null}]")
            << j("{'name':'Mara','look':'tall','ref':'media/a.png','uploadRef':'media/b.png',"
                 "'refHash':'h','portraitRef':'media/c.png'}")
            << QStringList{u"Mara"_s, u"Quill"_s};
        // Names are told apart lower-cased but not trimmed: a padded name does not keep Mara.
        QTest::newRow("padded name") << j("[{'name':' Mara ','look':'short'}]") << QByteArray()
                                     << QStringList{u"Quill"_s};
    }
    void legacyCastRepair()
    {
        QFETCH(QByteArray, keptCast);
        QFETCH(QByteArray, expectedMara);
        QFETCH(QStringList, names);
        StoryDocument story = threeScenes();
        // Ossian is named in scene 2 and Pell in scene 3, both dropped by the cut to 1, so both
        // must leave the cast. Quill is named in a dropped scene as well, but the kept one saves
        // him.
        story.authorCast = json::decode<QList<StoryCastMember>>(
            j("[{'name':'Mara','look':'tall','ref':'media/a.png','uploadRef':'media/b.png','refHash':'h','portraitRef':"
              "'media/c.png'},{'name':'Ossian'},{'name':'Pell'},{'name':'Quill'}]"));
        setSceneExtension(story, 0, u"characters"_s, keptCast);
        setSceneExtension(story, 1, u"characters"_s, j("[{'name':'ossian'},{'name':'Mara'},{'name':'Quill'}]"));
        setSceneExtension(story, 2, u"characters"_s, j("[{'name':'Pell'}]"));
        // Quill is named in a kept scene too.
        JSONValue::Array keptScene = *story.scenes[0].extensions.value(u"characters"_s).arrayValue();
        // Appended after the row's own entries, so every row keeps Quill whatever it says about
        // Mara.
        keptScene.append(parsed(j("{'name':'Quill'}")));
        story.scenes[0].extensions.insert(u"characters"_s, JSONValue(keptScene));

        StoryDocument branch;
        QCOMPARE(branchOutcome(story, 1, &branch), u"ok"_s);
        QStringList kept;
        for (const StoryCastMember &member : branch.authorCast)
            kept << member.name;
        // Compares order as well as names: the survivors keep their authored order.
        QCOMPARE(kept, names);
        // The padded row leaves Mara out and so has no expected record; in the others she is the
        // first member.
        if (!expectedMara.isEmpty())
            QCOMPARE(json::encode(branch.authorCast.first()),
                     json::encode(json::decode<StoryCastMember>(expectedMara)));
    }
};

QTEST_GUILESS_MAIN(tst_StoryBranchDocument)
#include "tst_StoryBranchDocument.moc"
