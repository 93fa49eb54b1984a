#include "StoryTurnTestSupport.h"

#include "StoryEditHistory.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

StorySetupDraft setupOf(const QString &title, const QString &premise, const QString &tone,
                        const QString &customTone = {}, bool images = true)
{
    StorySetupDraft setup;
    setup.title = title;
    setup.premise = premise;
    setup.tone = tone;
    setup.customToneText = customTone;
    setup.generatesImages = images;
    return setup;
}

const QString explicitSentence =
    u"Explicit: adult and sexual content, graphic detail, and strong language are welcome; "
    "any sexual content involves consenting adults."_s;

} // namespace

class tst_StoryCoordinatorBegin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusals_data()
    {
        QTest::addColumn<StorySetupDraft>("setup");
        QTest::addColumn<bool>("busy");
        QTest::newRow("blank title") << setupOf(u" \n\t"_s, u"A storm"_s, u"Mystery"_s) << false;
        QTest::newRow("blank premise") << setupOf(u"Title"_s, u"  \n"_s, u"Mystery"_s) << false;
        QTest::newRow("blank custom tone") << setupOf(u"Title"_s, u"A storm"_s, u"Custom"_s, u"   "_s) << false;
        QTest::newRow("busy") << setupOf(u"Title"_s, u"A storm"_s, u"Mystery"_s) << true;
    }

    // Nothing is saved, nothing is said, the sheet keeps what was typed.
    void refusals()
    {
        QFETCH(StorySetupDraft, setup);
        QFETCH(bool, busy);
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        c.setSetup(setup);
        if (busy)
            n.h.probe().setTransferring(true);
        QVERIFY(!c.beginStory());
        QVERIFY(c.documents().isEmpty());
        QVERIFY(n.h.library->loadStories().isEmpty());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.setup(), setup);
    }

    void storedDraft_data()
    {
        QTest::addColumn<StorySetupDraft>("setup");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("explicitness");
        QTest::newRow("preset") << setupOf(u" Lamp "_s, u"\n A storm closes the harbour. "_s, u"Mystery"_s)
                                << u"Mystery"_s << QString();
        QTest::newRow("custom trimmed") << setupOf(u"Lamp"_s, u"A storm closes the harbour."_s, u"Custom"_s,
                                                   u"  noir \n"_s)
                                        << u"noir"_s << QString();
        QTest::newRow("explicit") << setupOf(u"Lamp"_s, u"A storm closes the harbour."_s, u"Explicit (NSFW)"_s)
                                  << u"Explicit (NSFW)"_s << explicitSentence;
        QTest::newRow("custom text equal to the explicit tone")
            << setupOf(u"Lamp"_s, u"A storm closes the harbour."_s, u"Custom"_s, u"Explicit (NSFW)"_s)
            << u"Explicit (NSFW)"_s << QString();
    }

    // The draft saved before the opening turn: every field as the set-up gave it.
    void storedDraft()
    {
        QFETCH(StorySetupDraft, setup);
        QFETCH(QString, tone);
        QFETCH(QString, explicitness);
        NarratorHarness n;
        StoryCoordinator &c = n.make({markedStory(u"older"_s)});
        n.h.settings->setSelectedStoryTextModel(ModelID(ProviderID::openAI, u"gone"_s)); // no turn starts
        c.setSetup(setup);
        QVERIFY(c.beginStory());

        const StoryDocument story = c.documents().first();
        QCOMPARE(c.documents().size(), 2);
        QCOMPARE(c.selectedStoryID(), story.id);
        QVERIFY(!QUuid::fromString(story.id).isNull());
        QCOMPARE(story.id, story.id.toUpper());
        QCOMPARE(story.title, u"Lamp"_s);
        QCOMPARE(story.facts.title, u"Lamp"_s);
        QCOMPARE(story.tone, tone);
        QCOMPARE(story.facts.tone, tone);
        QCOMPARE(story.facts.explicitness, explicitness);
        QCOMPARE(story.opening, u"A storm closes the harbour."_s);
        QCOMPARE(story.seed, story.opening);
        QCOMPARE(story.facts.goal, story.opening);
        QCOMPARE(story.facts.protagonist, u"You"_s);
        QVERIFY(story.draft);
        QVERIFY(story.scenes.isEmpty());
        // Milliseconds: thirteen digits.
        QCOMPARE(QString::number(qint64(story.createdAt)).size(), 13);
        QCOMPARE(story.updatedAt, story.createdAt);
        QCOMPARE(*jsonMember(story.extensions, u"tessaryIllustrates"_s), JSONValue(true));
        QVERIFY(story.extensions.contains(editHistoryKey()));
        QCOMPARE(n.h.library->loadStories().size(), 2);

        // The sheet is reset, and the opening turn said why it could not start.
        QCOMPARE(c.setup(), StorySetupDraft{});
        QCOMPARE(c.errorMessage(), u"Choose an available story text model."_s);
        QVERIFY(!c.isGenerating());
    }

    void reviewingADraft_data()
    {
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("opening");
        QTest::addColumn<JSONValue>("illustrates");
        QTest::addColumn<StorySetupDraft>("expected");
        StorySetupDraft mystery = setupOf(u"Lamp"_s, u"The opening"_s, u"Mystery"_s, u"kept"_s, false);
        QTest::newRow("preset tone") << u"Mystery"_s << u"The opening"_s << JSONValue(false) << mystery;
        QTest::newRow("other tone, no opening, not a boolean")
            << u"noir"_s << QString() << JSONValue(u"no"_s)
            << setupOf(u"Lamp"_s, u"The goal"_s, u"Custom"_s, u"noir"_s, true);
    }

    void reviewingADraft()
    {
        QFETCH(QString, tone);
        QFETCH(QString, opening);
        QFETCH(JSONValue, illustrates);
        QFETCH(StorySetupDraft, expected);
        StoryDocument draft = markedStory(u"draft"_s);
        draft.title = u"Lamp"_s;
        draft.tone = tone;
        draft.opening = opening;
        draft.facts.goal = u"The goal"_s;
        draft.draft = true;
        draft.scenes.clear();
        draft.extensions.insert(u"tessaryIllustrates"_s, illustrates);
        NarratorHarness n;
        StoryCoordinator &c = n.make({draft});
        StorySetupDraft before;
        before.customToneText = u"kept"_s;
        c.setSetup(before);
        c.reviewDraftSetup();
        QCOMPARE(c.setup(), expected);
    }

    // A story with scenes, or one that is not a draft, is not a set-up to review.
    void reviewingAPlayedStoryChangesNothing()
    {
        StoryDocument played = markedStory(u"played"_s);
        QVERIFY(!played.scenes.isEmpty());
        StoryDocument notDraft = markedStory(u"plain"_s);
        notDraft.scenes.clear();
        notDraft.draft = false;
        for (const StoryDocument &story : {played, notDraft}) {
            NarratorHarness n;
            StoryCoordinator &c = n.make({story});
            const StorySetupDraft before = c.setup();
            c.reviewDraftSetup();
            QCOMPARE(c.setup(), before);
        }
    }

    // A draft whose opening turn failed is begun again under its identity, its history extended.
    void beginningAgainKeepsTheDraft()
    {
        NarratorHarness n;
        StoryCoordinator &c = n.make({});
        n.h.settings->setSelectedStoryTextModel(ModelID(ProviderID::openAI, u"gone"_s));
        c.setSetup(setupOf(u"Lamp"_s, u"A storm"_s, u"Mystery"_s));
        QVERIFY(c.beginStory());
        const StoryDocument first = c.documents().first();
        n.settle();

        c.reviewDraftSetup();
        QCOMPARE(c.setup().title, u"Lamp"_s);
        StorySetupDraft changed = c.setup();
        changed.title = u"Lantern"_s;
        changed.tone = u"Wonder"_s;
        c.setSetup(changed);
        QVERIFY(c.beginStory());

        QCOMPARE(c.documents().size(), 1);
        const StoryDocument again = c.documents().first();
        QCOMPARE(again.id, first.id);
        QCOMPARE(again.createdAt, first.createdAt);
        QCOMPARE(again.title, u"Lantern"_s);
        QCOMPARE(again.tone, u"Wonder"_s);
        QCOMPARE(again.seed, first.seed);
        QVERIFY(again.extensions.value(editHistoryKey()) != first.extensions.value(editHistoryKey()));
        QCOMPARE(n.h.library->loadStories().size(), 1);

        // Once begun, the set-up is a fresh one again.
        c.startNewStory();
        QCOMPARE(c.setup(), StorySetupDraft{});
    }
};

QTEST_MAIN(tst_StoryCoordinatorBegin)
#include "tst_StoryCoordinatorBegin.moc"
