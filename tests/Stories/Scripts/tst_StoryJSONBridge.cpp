/*
 * Checks how stories, facts, cast, variables and the status of a Special pass between their C++
 * values and JSON, and how a setup object is laid over an existing story. Most tests build a
 * document from fixture JSON, run one conversion and compare the result with a second document or
 * JSON value built on its own. Two kinds of failure are kept apart throughout: a decoding error
 * for a value of the wrong shape, and an unavailable error when a setup has no facts object or a
 * script throws. Tests that need a script replace one function in stub modules, so the answer
 * under test is known.
 */
#include "StoryJSONBridge.h"
#include "../StoryFixtures.h"
#include "StubContractModules.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

StoryDocument documentFrom(const QByteArray &json)
{
    return json::decode<StoryDocument>(json);
}

// Empty facts as the setup writes them over: every text empty, no lists.
const char *emptyFacts = "{'title':'','protagonist':'','goal':'','tone':'','targetScenes':0,'plotPoints':[],"
                         "'achievements':[]}";

} // namespace

// Some slots have the same name as the function they test. Inside the class that name means the
// slot, so the calls to applyingSetup carry the namespace.
class tst_StoryJSONBridge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each value's JSON form is its own file form, and reads back as the same value.
    void conversionsRoundTrip()
    {
        const StoryDocument document = documentFrom(storyJSON());
        const JSONValue value = jsonValue(document);
        // The file encoder serves as the reference: the bridge's value must equal what parsing the
        // encoded file gives, so the two forms cannot drift apart.
        QCOMPARE(value, parsed(json::encode(document)));
        QCOMPARE(decodeStoryDocument(value), document);
        QCOMPARE(decodeStoryFacts(jsonValue(document).objectValue()->value(u"facts"_s)), document.facts);
        QCOMPARE(decodeCastMembers(encodeCastMembers(document.authorCast)), document.authorCast);
        QCOMPARE(decodeAuthorVariables(value.objectValue()->value(u"authorVars"_s)), document.authorVars);
        QCOMPARE(jsonValue(document.scenes.first()), value.objectValue()->value(u"scenes"_s).arrayValue()->first());
        QCOMPARE(jsonValue(document.scenes.first().choices.first()), parsed(j("{'text':'Climb'}")));
        // A revision beyond 2^53 keeps every digit through the bridge.
        StoryDocument large = document;
        // This is one below the largest signed 64-bit integer. The nearest double is
        // 9223372036854775808, so a detour through floating point would change the number and fail
        // the comparison.
        large.extensions.insert(u"counter"_s, JSONValue(std::int64_t(9223372036854775806)));
        QCOMPARE(decodeStoryDocument(jsonValue(large)), large);
    }

    void conversionErrorsAreTheDecoders()
    {
        // Facts decoded directly must be complete, so a lone title is refused. Applying a setup is
        // more lenient and fills in what is missing, as the rows further down show.
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, decodeStoryFacts(parsed(j("{'title':'x'}"))));
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, decodeCastMembers(parsed(j("{'name':'x'}"))));
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError,
                                 decodeAuthorVariables(parsed(j("{'a':{'type':'number','value':1}}"))));
        StoryDocument document = documentFrom(storyJSON());
        // JSON has no way to write infinity, so this conversion fails on the way out, where the
        // ones above fail on the way in.
        document.createdAt = std::numeric_limits<double>::infinity();
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, jsonValue(document));
    }

    void specialStatus_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // The 'extra' member is unknown to the status and must be ignored, since this row decodes.
        // The other rows each change one member of this object.
        const QByteArray full = j("{'ok':true,'limited':true,'abilityId':'a','clock':3,'usesSpent':1,'remaining':2,"
                                  "'cooldownRemaining':0,'pending':false,'available':true,'reason':'','extra':1}");
        QTest::newRow("complete") << full << true;
        // Only remaining may be left out or null. The reason has to be present even when it is
        // empty, as it is in the complete row.
        QTest::newRow("remaining missing") << withMember(full, u"remaining"_s, {}) << true;
        QTest::newRow("remaining null") << withMember(full, u"remaining"_s, "null") << true;
        QTest::newRow("reason missing") << withMember(full, u"reason"_s, {}) << false;
        QTest::newRow("clock fractional") << withMember(full, u"clock"_s, "1.5") << false;
        QTest::newRow("available a number") << withMember(full, u"available"_s, "1") << false;
    }
    void specialStatus()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        if (!decodes) {
            QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, decodeSpecialStatus(parsed(json)));
            // Without this return a refused row would go on to decode the same JSON again, outside
            // the check that expects the exception.
            return;
        }
        const StorySpecialStatus status = decodeSpecialStatus(parsed(json));
        QVERIFY(status.ok && status.limited && status.available && !status.pending);
        QCOMPARE(status.abilityId, u"a"_s);
        QCOMPARE(status.clock, 3);
        // The expectation comes from the row's own JSON: a missing member and a null both mean no
        // value, and a number means there is one.
        QCOMPARE(status.remaining.has_value(),
                 parsedObject(json).contains(u"remaining"_s) && !parsedObject(json).value(u"remaining"_s).isNull());
    }

    // The story after a setup: every row starts from a story whose cast, variables and opening
    // the setup empties, and states what else differs.
    void applyingSetup_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<QStringList>("changes"); // "path=json" on the original story
        // The facts are replaced as a whole and not merged, so a setup that gives none of them
        // still changes the story's facts to this empty form. Most rows start their list of
        // changes with it.
        const QString empty = u"facts="_s + QString::fromUtf8(j(emptyFacts));
        // A title in the facts is written in two places, the facts and the story itself. An empty
        // one, as in the next row, reaches only the facts.
        QTest::newRow("facts with only a title")
            << j("{'facts':{'title':'New'}}")
            << QStringList{u"facts="_s + QString::fromUtf8(withMember(j(emptyFacts), u"title"_s, "\"New\"")),
                           u"title=\"New\""_s};
        QTest::newRow("empty title keeps the story's") << j("{'facts':{'title':''}}") << QStringList{empty};
        // The tone works differently from the title: an empty tone that is present empties the
        // story's, and only an absent one leaves it alone.
        QTest::newRow("tone empty empties the story's")
            << j("{'facts':{'tone':''}}") << QStringList{empty, u"tone=\"\""_s};
        QTest::newRow("no tone keeps the story's") << j("{'facts':{}}") << QStringList{empty};
        QTest::newRow("empty premise, none before") << j("{'facts':{},'catalogPremise':''}") << QStringList{empty};
        // An empty premise is written only over an existing one. In the row above the story has
        // none, and the member is not added.
        QTest::newRow("empty premise, one before")
            << j("{'facts':{},'catalogPremise':''}")
            << QStringList{empty, u"before:catalogPremise=\"Old\""_s, u"catalogPremise=\"\""_s};
        QTest::newRow("a premise") << j("{'facts':{},'catalogPremise':'Dawn'}")
                                   << QStringList{empty, u"catalogPremise=\"Dawn\""_s};
        // The null age stays in the cast entry and the kit and special stay in the facts, but the
        // unknown member 'other' is not listed among the changes and so must not reach the story.
        QTest::newRow("the whole setup")
            << j("{'facts':{'protagonist':'Ada','goal':'Sail','kit':['rope'],'special':{'id':'s'}},"
                 "'authorCast':[{'name':'Bo','age':null}],'authorVars':{'gold':{'type':'stat','value':3}},"
                 "'opening':'Dawn.','seed':'A boat.','other':1}")
            << QStringList{u"facts="_s
                               + QString::fromUtf8(j("{'title':'','protagonist':'Ada','goal':'Sail','tone':'',"
                                                     "'targetScenes':0,'plotPoints':[],'achievements':[],"
                                                     "'kit':['rope'],'special':{'id':'s'}}")),
                           u"authorCast=[{\"name\":\"Bo\",\"age\":null}]"_s,
                           u"authorVars={\"gold\":{\"type\":\"stat\",\"value\":3}}"_s, u"opening=\"Dawn.\""_s,
                           u"seed=\"A boat.\""_s};
        // An opening that is no text counts as absent, so the story's opening ends up empty, and a
        // null seed changes nothing. Neither is an error.
        QTest::newRow("opening that is no text") << j("{'facts':{},'opening':5,'seed':null}") << QStringList{empty};
    }
    void applyingSetup()
    {
        QFETCH(QByteArray, setup);
        QFETCH(QStringList, changes);
        QByteArray before = storyJSON();
        // A setup that names no cast, variables or opening still empties them, so the expected
        // story starts from that state and a row lists only what differs from it.
        QByteArray after = withMember(withMember(withMember(before, u"authorCast"_s, "[]"), u"authorVars"_s, "{}"),
                                      u"opening"_s, "\"\"");
        for (const QString &change : changes) {
            // The split is at the first equals sign, so the JSON after it may contain others.
            const qsizetype equals = change.indexOf(u'=');
            QString path = change.left(equals);
            const QByteArray value = change.mid(equals + 1).toUtf8();
            if (path.startsWith(u"before:"_s)) {
                // Seven is the length of \"before:\". Such a change goes into the starting story
                // and the expected one, so a later change to the same path can override it in the
                // expected story: \"Old\" in both, then an empty premise in the second.
                path = path.mid(7);
                before = withMember(before, path, value);
            }
            after = withMember(after, path, value);
        }
        const StoryDocument original = documentFrom(before);
        QCOMPARE(tessary::applyingSetup(original, parsed(setup)), documentFrom(after));
        // The call must return a new story and leave the one it was given as it was.
        QCOMPARE(original, documentFrom(before));
    }

    void applyingSetupRefuses_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<bool>("unavailable"); // else the decoder's error
        // The rows marked true have no facts object to work with, so they fail before any
        // decoding. The others have one, and the decoder refuses a value inside the setup.
        QTest::newRow("an array") << j("[{'facts':{}}]") << true;
        QTest::newRow("an empty object") << j("{}") << true;
        QTest::newRow("no facts") << j("{'opening':'x'}") << true;
        QTest::newRow("facts an array") << j("{'facts':[]}") << true;
        QTest::newRow("facts with a wrong type") << j("{'facts':{'tone':5}}") << false;
        // Null is not the same as absent: a setup without a tone is accepted, one with a null tone
        // is refused. The cast below follows the same rule.
        QTest::newRow("facts with a null tone") << j("{'facts':{'tone':null}}") << false;
        QTest::newRow("cast not a list") << j("{'facts':{},'authorCast':{}}") << false;
        QTest::newRow("cast null") << j("{'facts':{},'authorCast':null}") << false;
        QTest::newRow("variable of no kind") << j("{'facts':{},'authorVars':{'a':{'value':1}}}") << false;
    }
    void applyingSetupRefuses()
    {
        QFETCH(QByteArray, setup);
        QFETCH(bool, unavailable);
        const StoryDocument document = documentFrom(storyJSON());
        if (unavailable)
            QVERIFY(failsAsUnavailable([&] { tessary::applyingSetup(document, parsed(setup)); }));
        else
            QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, tessary::applyingSetup(document, parsed(setup)));
    }

    void startingRelationships_data()
    {
        QTest::addColumn<QByteArray>("script");   // NarvexSocialState.normalizeStartingRelationships
        QTest::addColumn<QByteArray>("facts");    // the facts' extensions
        QTest::addColumn<QByteArray>("expected"); // empty: fails as unavailable
        // The function hands its input's list back as the characters, so the result shows what
        // reached the script. With 'b' before 'a' in the row below, sorting on the way would be
        // noticed.
        const QByteArray echo = "function(input){ return {characters: input.list, seen: input}; }";
        QTest::newRow("characters in order")
            << echo << j("{'startingRelationships':{'list':[{'n':'b'},{'n':'a'}]}}") << j("[{'n':'b'},{'n':'a'}]");
        // The script throws if it is called, so an empty list proves that it was not: facts
        // without starting relationships never reach it.
        QTest::newRow("no starting relationships, no script")
            << QByteArray("function(){ throw 1; }") << j("{}") << j("[]");
        // An answer of the wrong shape gives an empty list in this row and the two after it. Only
        // a script that throws makes the call fail.
        QTest::newRow("an answer without characters")
            << QByteArray("function(){ return {people: []}; }") << j("{'startingRelationships':[]}") << j("[]");
        QTest::newRow("characters that are no list")
            << QByteArray("function(){ return {characters: {}}; }") << j("{'startingRelationships':null}") << j("[]");
        QTest::newRow("an answer that is no object")
            << QByteArray("function(){ return [1]; }") << j("{'startingRelationships':1}") << j("[]");
        QTest::newRow("the script throws")
            << QByteArray("function(){ throw new Error('x'); }") << j("{'startingRelationships':{}}") << QByteArray();
    }
    void startingRelationships()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, facts);
        QFETCH(QByteArray, expected);
        StubContractModules modules;
        modules.append(u"cyoa-social-state"_s, "NarvexSocialState.normalizeStartingRelationships = " + script + ";");
        const auto scripts = modules.scripts();
        StoryFacts storyFacts;
        storyFacts.extensions = *parsed(facts).objectValue();
        // An empty expectation stands for the failure. An expected empty list is written as [] and
        // is therefore not empty text, so the two cannot be confused.
        if (expected.isEmpty())
            QVERIFY(failsAsUnavailable([&] { normalizeStartingRelationships(storyFacts, *scripts); }));
        else
            QCOMPARE(JSONValue(normalizeStartingRelationships(storyFacts, *scripts)), parsed(expected));
    }

    void mechanicsErrorMessages()
    {
        // The message is passed on as given: an empty one stays empty and no default sentence
        // takes its place.
        QCOMPARE(StoryMechanicsError::invalid(QString()).message(), QString());
        QCOMPARE(StoryMechanicsError::invalid(u"As it is."_s).message(), u"As it is."_s);
        QCOMPARE(StoryMechanicsError::historicalBaselineUnavailable().message(),
                 u"This older story does not record enough information to reconstruct that earlier branch. Copy "
                 "its current frontier instead."_s);
    }
};

// The guiless main starts a core application only, so no display is needed. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_StoryJSONBridge)
#include "tst_StoryJSONBridge.moc"
