#include "StoryMechanicsSeeding.h"
#include "StorySceneApplication.h"
#include "StubContractModules.h"

#include "SingleQuotedJSON.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

StoryDocument seedingStory()
{
    StoryDocument story;
    story.id = u"story-1"_s;
    story.facts.protagonist = u"Ada"_s;
    StoryCastMember mara;
    mara.name = u"Mara"_s;
    mara.extensions.insert(u"hair"_s, JSONValue(u"red"_s));
    story.authorCast = {mara};
    story.facts.extensions = *parsed(j("{'protagonistRole':'smith','protagonistUnlisted':'x',"
                                       "'startingRelationships':{'version':1,'characters':["
                                       "{'character':' mara ','towardPlayer':{'bond':40,'Trust':-20},"
                                       "'fromPlayer':{'attraction':15}},{'character':'mara','towardPlayer':{'bond':1}},"
                                       "{'character':'constructor','towardPlayer':{'bond':9}}]}}"))
                                  .objectValue();
    return story;
}

} // namespace

class tst_StoryMechanicsSeeding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The program's own modules: the social-state script normalises the starting relationships
    // and the character policy names the protagonist's profile fields.
    void seedsThroughTheModules()
    {
        const StoryMechanicsState state = seedFromSetup(seedingStory());
        QCOMPARE(state.relationships, (QMap<QString, double>{{u"Mara"_s, 40}}));
        QCOMPARE(state.meters.value(u"Mara"_s), (QMap<QString, double>{{u"trust"_s, -20}}));
        QCOMPARE(state.playerRelationships.value(u"Mara"_s), (QMap<QString, double>{{u"attraction"_s, 15}}));
        QCOMPARE(state.you.value(u"role"_s), JSONValue(u"smith"_s));
        QVERIFY(!state.you.contains(u"unlisted"_s));
        QVERIFY(!StoryContractScripts::shared().characterProfileFields().isEmpty());
    }

    // Without the scripts the seeding fails with their one sentence; without the policy's list
    // the protagonist has no profile fields beyond the five it always has.
    void scriptFailures()
    {
        StubContractModules modules;
        modules.append(u"cyoa-social-state"_s,
                       "NarvexSocialState.normalizeStartingRelationships = function(){ throw new Error('x'); };");
        const auto failing = modules.scripts();
        QVERIFY(failsAsUnavailable([&] { seedFromSetup(seedingStory(), *failing); }));

        StubContractModules stubs;
        stubs.append(u"cyoa-social-state"_s,
                     "NarvexSocialState.normalizeStartingRelationships = function(v){ return {characters: []}; };");
        stubs.append(u"cyoa-character-policy"_s, "NarvexCharacterPolicy.profileFields = ['role', 7];");
        const auto scripts = stubs.scripts();
        const StoryMechanicsState state = seedFromSetup(seedingStory(), *scripts);
        QVERIFY(scripts->characterProfileFields().isEmpty());
        QCOMPARE(state.you.keys(), (QStringList{u"expression"_s, u"gender"_s, u"look"_s, u"pose"_s, u"wearing"_s}));
        QCOMPARE(state.relationships, (QMap<QString, double>{{u"Mara"_s, 0}}));
        QVERIFY(failsAsUnavailable([&] { characterPolicyFields(*scripts); }));
    }

    // A scene's character edits go by the policy's lists: a changed hair makes the portrait
    // stale, a changed role does not, and a field outside the lists is not written.
    void sceneEditsThroughThePolicy()
    {
        const StoryCharacterFields fields = characterPolicyFields();
        QVERIFY(fields.profileFields.contains(u"hair"_s) && fields.visualFields.contains(u"hair"_s));
        QVERIFY(fields.profileFields.contains(u"role"_s) && !fields.visualFields.contains(u"role"_s));
        StoryMechanicsState state = seedFromSetup(seedingStory());
        StoryScene scene;
        scene.extensions = *parsed(j("{'narvex.characterEdits.v1':{'version':1,'edits':[{'sourceName':'Mara',"
                                     "'set':{'role':'miller','mood':'x'}}]}}"))
                                .objectValue();
        applyScene(scene, 1, state, fields);
        QCOMPARE(state.characters.value(u"Mara"_s).value(u"role"_s), JSONValue(u"miller"_s));
        QVERIFY(!state.characters.value(u"Mara"_s).contains(u"mood"_s));
        QVERIFY(state.invalidatedPortraits.isEmpty());
        scene.extensions = *parsed(j("{'narvex.characterEdits.v1':{'version':1,'edits':[{'sourceName':'Mara',"
                                     "'set':{'hair':'grey'}}]}}"))
                                .objectValue();
        applyScene(scene, 2, state, fields);
        QCOMPARE(state.invalidatedPortraits, QSet<QString>{u"Mara"_s});
    }
};

QTEST_GUILESS_MAIN(tst_StoryMechanicsSeeding)
#include "tst_StoryMechanicsSeeding.moc"
