#include "StoryMechanicsSeeding.h"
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
    }
};

QTEST_GUILESS_MAIN(tst_StoryMechanicsSeeding)
#include "tst_StoryMechanicsSeeding.moc"
