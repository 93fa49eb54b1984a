// The cast as the cast pane shows it, built from small stories: one fixture per rule, with and
// without a mechanics state.
#include "StoryCanonLedger.h"
#include "StoryCastPresentations.h"
#include "StoryMechanicsError.h"
#include "StoryValueText.h"
#include "WorkspaceFixtures.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The profile fields handed to castPresentations. Values outside this list, such as a portrait
// reference, do not show up in the expected profiles.
const QStringList fields{u"role"_s, u"look"_s, u"age"_s, u"gender"_s, u"bodyType"_s};

// Passing no state makes the cast come from the story alone. The protagonist is at index 0 of the
// result and the authored cast follows in its own order, which is why the tests read result[1] for
// the first member.
QList<StoryCharacterPresentation> cast(const StoryDocument &story, const StoryMechanicsState *state = nullptr,
                                       const QMap<QString, StoryCharacterPortrait> &portraits = {})
{
    return castPresentations(story, state, portraits, fields);
}

QStringList keys(const QList<StoryAxisPresentation> &rows)
{
    QStringList result;
    for (const auto &row : rows)
        result.append(row.key);
    return result;
}

// Returns a pointer into the given list, so the list must outlive it, or nullptr when no row has
// the key. The tests dereference it directly; a row that is not there would crash the test instead
// of failing it.
const StoryAxisPresentation *row(const QList<StoryAxisPresentation> &rows, const QString &key)
{
    for (const auto &axis : rows) {
        if (axis.key == key)
            return &axis;
    }
    return nullptr;
}

} // namespace

// Most tests build a story, and where needed a state, and compare the presentations that come out
// of cast(). The last one calls makeCastPresentations, which takes an optional state and a replay
// function, to see when a replay runs and what its failure leaves.
class tst_StoryCastPresentations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void protagonistOnly()
    {
        const auto result = cast(bareStory());
        QCOMPARE(result.size(), 1);
        const auto &you = result.first();
        QCOMPARE(you.id, u"__you__"_s);
        QCOMPARE(you.sourceName, u"__you__"_s);
        QCOMPARE(you.name, u"You"_s);
        QCOMPARE(you.caption, u"Ada"_s);
        QVERIFY(you.isProtagonist);
        // Guard and mood rows exist even when nothing gives them a value; the next check finds
        // both values empty.
        QCOMPARE(keys(you.personal), QStringList({u"guard"_s, u"mood"_s}));
        QVERIFY(!you.personal[0].value && !you.personal[1].value);
        QVERIFY(you.guardScopes.isEmpty() && you.towardPlayer.isEmpty() && you.connections.isEmpty());
        // Without a state the protagonist's look and gender are present as empty text, while role,
        // age and bodyType have no entry at all.
        QCOMPARE(you.profile, (QMap<QString, QString>{{u"look"_s, u""_s}, {u"gender"_s, u""_s}}));
        QCOMPARE(you.accessibilityName(), u"You, Ada"_s);
    }

    void metCharactersJoinAfterTheAuthoredCast()
    {
        StoryDocument story = bareStory();
        story.authorCast = {member(u"Mara"_s)};
        StoryMechanicsState state;
        // mara is dropped because it matches the authored Mara ignoring case. __you__ is dropped
        // as the protagonist, but that match is by exact case, so __YOU__ joins as a character of
        // its own.
        for (const QString &key : {u"mara"_s, u"Zed"_s, u"__you__"_s, u"__YOU__"_s, u"zed"_s})
            state.characters.insert(key, {});
        QStringList names;
        for (const auto &character : cast(story, &state))
            names.append(character.name);
        // Keys are not compared with one another: Zed and zed both join.
        QCOMPARE(names, QStringList({u"You"_s, u"Mara"_s, u"Zed"_s, u"__YOU__"_s, u"zed"_s}));
    }

    void namesakeCaptions_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QStringList>("captions");
        QTest::newRow("no label") << u""_s << QStringList({u"Copy 2"_s, u"Copy 1"_s});
        QTest::newRow("library label") << u"Smuggler"_s
                                       << QStringList({u"Smuggler · Copy 2"_s, u"Smuggler · Copy 1"_s});
    }

    // Two members whose names differ only in case are namesakes and get copy numbers by creation
    // time, not by place: Mara at 20 is listed first but is Copy 2, and mara at 10 is Copy 1. A
    // label goes in front of the number.
    void namesakeCaptions()
    {
        QFETCH(QString, label);
        StoryDocument story = bareStory();
        story.authorCast = {member(u"Mara"_s, "{'createdAt':20}"), member(u"mara"_s, "{'createdAt':10}")};
        if (!label.isEmpty()) {
            for (auto &m : story.authorCast)
                m.extensions.insert(u"libraryLabel"_s, JSONValue(label));
        }
        const auto result = cast(story);
        QFETCH(QStringList, captions);
        QCOMPARE(QStringList({result[1].caption, result[2].caption}), captions);
        // The caption is part of the spoken name, so namesakes can be told apart by ear as well.
        QCOMPARE(result[1].accessibilityName(), u"Mara, "_s + result[1].caption);
    }

    void namesakesWithoutTimesOrderByIdentifier()
    {
        StoryDocument story = bareStory();
        // Equal times: by identifier, "b" before "character-4bf7…" (Mara at 0) before "z".
        story.authorCast = {member(u"Mara"_s, "{'createdAt':'soon'}"), member(u"MARA"_s, "{'id':'z','role':'Pilot'}"),
                            member(u"mara"_s, "{'id':'b'}")};
        // 'soon' is no number and counts like a time that is not given, so the three members tie
        // and the identifier decides.
        const auto result = cast(story);
        QCOMPARE(result[1].caption, u"Copy 2"_s);
        QCOMPARE(result[2].caption, u"Pilot · Copy 3"_s);
        QCOMPARE(result[3].caption, u"Copy 1"_s);
    }

    // A repeated id is lengthened by the member's place in the authored cast, counted from one:
    // the second x is the third member and becomes x-duplicate-3. The member without an id takes
    // one from storyCharacterID, which is given the index from zero, here 1.
    void identifiers_data()
    {
        QTest::addColumn<QList<StoryCastMember>>("members");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("explicit x twice")
            << QList<StoryCastMember>{member(u"A"_s, "{'id':'x'}"), member(u"B"_s), member(u"C"_s, "{'id':'x'}")}
            << QStringList({u"__you__"_s, u"x"_s, storyCharacterID(u"B"_s, {}, u"abc"_s, 1), u"x-duplicate-3"_s});
        // The protagonist takes __you__ before the cast is numbered, so an authored member with
        // that id is the one renamed.
        QTest::newRow("explicit __you__") << QList<StoryCastMember>{member(u"A"_s, "{'id':'__you__'}")}
                                          << QStringList({u"__you__"_s, u"__you__-duplicate-1"_s});
        // B becomes x-duplicate-2, the id that C already names. C is then the repeated one and
        // gets its own suffix, so the ids still differ.
        QTest::newRow("a lengthened id is not tested again")
            << QList<StoryCastMember>{member(u"A"_s, "{'id':'x'}"), member(u"B"_s, "{'id':'x'}"),
                                      member(u"C"_s, "{'id':'x-duplicate-2'}")}
            << QStringList({u"__you__"_s, u"x"_s, u"x-duplicate-2"_s, u"x-duplicate-2-duplicate-3"_s});
    }

    void identifiers()
    {
        QFETCH(QList<StoryCastMember>, members);
        StoryDocument story = bareStory();
        story.authorCast = members;
        QFETCH(QStringList, ids);
        QStringList built;
        for (const auto &character : cast(story))
            built.append(character.id);
        QCOMPARE(built, ids);
    }

    void editsWithoutAState()
    {
        StoryDocument story = bareStory();
        story.authorCast = {member(u"Mara"_s, "{'id':'m','role':'Pilot','look':'tall'}"),
                            member(u"Zed"_s, "{'id':'z','role':'Cook'}"), member(u"Ivo"_s, "{'role':'Guard'}")};
        // The list mixes edits that apply with entries that do not: a 3 among the cleared names,
        // an edit that is plain text and, in the second scene, edits that are no list. These are
        // skipped without stopping the others, as the protagonist's edit after the plain text
        // shows.
        story.scenes = {sceneWith("{'narvex.characterEdits.v1':{'edits':["
                                  "{'characterID':'m','set':{'role':'Captain','look':'  '},'clear':['role',3]},"
                                  "{'characterID':'other','sourceName':'Zed','set':{'role':'Spy'}},"
                                  "{'sourceName':'IVO','set':{'age':40,'look':{}}},"
                                  "'not an edit',"
                                  "{'characterID':'__you__','set':{'look':'scarred','ref':'media/you.png'}}]}}"),
                        sceneWith("{'narvex.characterEdits.v1':{'edits':'none'}}")};
        const auto result = cast(story);
        // Set then cleared in one edit: no role; a blank look removes it.
        QCOMPARE(result[1].profile, (QMap<QString, QString>{}));
        // The caption follows the edited role: with the role cleared it is empty, not Pilot.
        QCOMPARE(result[1].caption, u""_s);
        // Another character's id wins over a matching name.
        QCOMPARE(result[2].profile.value(u"role"_s), u"Cook"_s);
        // By name in another case; an object leaves the field alone.
        QCOMPARE(result[3].profile, (QMap<QString, QString>{{u"role"_s, u"Guard"_s}, {u"age"_s, u"40"_s}}));
        QCOMPARE(result[0].profile.value(u"look"_s), u"scarred"_s);
        // ref is an edit of the portrait, not of the profile, and arrives as the portrait
        // reference.
        QCOMPARE(result[0].portraitReference, std::optional(u"media/you.png"_s));
    }

    void authoredProfileAndAxes()
    {
        StoryDocument story = bareStory();
        story.facts.protagonistGender = u"woman"_s;
        // protagonistRole is an object and gives no text, so the protagonist's expected profile
        // has no role.
        story.facts.extensions = object("{'protagonistBodyType':'wiry','protagonistRole':{}}");
        StoryCastMember mara = member(u"Mara"_s, "{'role':'','age':'12','relationship':15}");
        // The member's own age wins over the '12' among its extensions, so the profile reads 31.
        mara.age = JSONValue(31);
        // Axes are sorted by key: trust belongs to the rows toward the player, bodyHeat becomes a
        // personal row, and courage is left out because its value is no number.
        mara.axes = object("{'trust':20,'courage':'high','bodyHeat':4}");
        story.authorCast = {mara};
        const auto result = cast(story);
        QCOMPARE(result[0].profile,
                 (QMap<QString, QString>{{u"look"_s, u""_s}, {u"gender"_s, u"woman"_s}, {u"bodyType"_s, u"wiry"_s}}));
        // An authored empty role stays as an entry with empty text; a field that was not authored
        // has none.
        QCOMPARE(result[1].profile, (QMap<QString, QString>{{u"role"_s, u""_s}, {u"age"_s, u"31"_s}}));
        QCOMPARE(keys(result[1].personal), QStringList({u"guard"_s, u"mood"_s, u"bodyHeat"_s}));
        QCOMPARE(row(result[1].personal, u"bodyHeat"_s)->label, u"Bodyheat"_s);
        // Without a state the authored relationship, 15, supplies the bond toward the player.
        QCOMPARE(row(result[1].towardPlayer, u"bond"_s)->value, std::optional(15.0));
        QCOMPARE(row(result[1].towardPlayer, u"trust"_s)->value, std::optional(20.0));
    }

    void kitMeters()
    {
        StoryDocument story = bareStory();
        // The kit's meters add personal rows and can relabel the standing ones. The label '
        // Spirits ' is trimmed, and the entry with a blank key and the bare 7 are skipped.
        story.facts.extensions = object("{'kit':{'meters':[{'key':'mood','scale':'unsigned','label':' Spirits '},"
                                        "{'key':'stamina','scale':'signed'},{'key':' '},7,"
                                        "{'key':'focus','scale':'signed'},{'key':'focus'}]}}");
        story.authorCast = {member(u"Mara"_s)};
        StoryMechanicsState state;
        state.meters.insert(u"Mara"_s, {{u"stamina"_s, -40}, {u"focus"_s, 3}, {u"trust"_s, 9}});
        const auto mara = cast(story, &state)[1];
        // Guard and mood keep their places at the front. The added meters follow by key, so focus
        // precedes stamina although the kit names stamina first.
        QCOMPARE(keys(mara.personal), QStringList({u"guard"_s, u"mood"_s, u"focus"_s, u"stamina"_s}));
        const auto *mood = row(mara.personal, u"mood"_s);
        QCOMPARE(mood->label, u"Spirits"_s);
        // An unsigned scale starts at 0, a signed one at -100, which stamina needs for its value
        // of -40.
        QCOMPARE(mood->minimum, 0.0);
        QCOMPARE(row(mara.personal, u"stamina"_s)->minimum, -100.0);
        QCOMPARE(row(mara.personal, u"stamina"_s)->value, std::optional(-40.0));
        // A later element without a scale takes the key out of the signed set.
        QCOMPARE(row(mara.personal, u"focus"_s)->minimum, 0.0);
        // "trust" is no personal row; it is the character's trust toward the player.
        QCOMPARE(row(mara.towardPlayer, u"trust"_s)->value, std::optional(9.0));
        // The state's trust meter must not leak into the opposite direction.
        QVERIFY(!row(mara.fromPlayer, u"trust"_s)->value);
    }

    void stateValuesAndRows()
    {
        StoryDocument story = bareStory();
        story.authorCast = {member(u"Mara"_s)};
        StoryMechanicsState state;
        // The state is keyed by name, and the names here differ in case from the authored Mara on
        // purpose: MARA and mara must both find her.
        state.relationships.insert(u"MARA"_s, 30);
        // These are the player's feelings for the character, so they belong in fromPlayer, while
        // relationships above fills towardPlayer.
        state.playerRelationships.insert(u"mara"_s, {{u"bond"_s, -5}, {u"attraction"_s, 2}});
        state.guardScopes.insert(u"Mara"_s, {{u"topic 10"_s, 10}, {u"Topic 2"_s, 2}, {u"alpha"_s, 1}});
        state.guardScopes.insert(u"__you__"_s, {{u"fear"_s, 4}});
        state.meters.insert(u"__you__"_s, {{u"mood"_s, 12}});
        state.characters.insert(u"Mara"_s, object("{'role':'Pilot','ref':null,'uploadRef':'up.png'}"));
        // A profile held by the state replaces the authored one whole: the result has look alone,
        // without the empty gender entry a story without a state gives.
        state.you = object("{'look':'tall'}");
        const auto result = cast(story, &state);
        const auto &mara = result[1];
        // Scopes sort without regard to case and with numbers by value. Plain text order would put
        // Topic 2 before alpha because of its capital letter.
        QCOMPARE(keys(mara.guardScopes), QStringList({u"alpha"_s, u"Topic 2"_s, u"topic 10"_s}));
        QCOMPARE(mara.guardScopes[1], (StoryAxisPresentation{u"Topic 2"_s, u"Topic 2"_s, 2, 0, 100, true}));
        // Compared with the row below, this keeps the two directions apart: 30 is Mara's bond
        // toward the player and -5 the player's toward her, both on a scale from -100 to 100.
        QCOMPARE(mara.towardPlayer[0], (StoryAxisPresentation{u"bond"_s, u"Bond"_s, 30, -100, 100, false}));
        QCOMPARE(mara.fromPlayer[0], (StoryAxisPresentation{u"bond"_s, u"Bond"_s, -5, -100, 100, true}));
        QCOMPARE(mara.fromPlayer[2].value, std::optional(2.0));
        // The role comes from the state's character, since the authored Mara has none.
        QCOMPARE(mara.caption, u"Pilot"_s);
        // "ref" is present and null: it decides, and there is no reference.
        QCOMPARE(mara.portraitReference, std::nullopt);
        QCOMPARE(result[0].profile, (QMap<QString, QString>{{u"look"_s, u"tall"_s}}));
        QCOMPARE(result[0].personal[1].value, std::optional(12.0));
        QCOMPARE(keys(result[0].guardScopes), QStringList({u"fear"_s}));
    }

    void protagonistPortrait_data()
    {
        QTest::addColumn<QString>("facts");
        QTest::addColumn<std::optional<QString>>("reference");
        QTest::newRow("upload only") << u"{'protagonistUploadRef':'up.png'}"_s << std::optional(u"up.png"_s);
        QTest::newRow("ref wins") << u"{'protagonistRef':'ref.png','protagonistUploadRef':'up.png'}"_s
                                  << std::optional(u"ref.png"_s);
        // The blank reference is present, so the upload is not tried as a fallback, and blank text
        // gives no reference.
        QTest::newRow("a present blank ref decides")
            << u"{'protagonistRef':' ','protagonistUploadRef':'up.png'}"_s << std::optional<QString>();
        QTest::newRow("none") << u"{}"_s << std::optional<QString>();
    }

    void protagonistPortrait()
    {
        QFETCH(QString, facts);
        StoryDocument story = bareStory();
        story.facts.extensions = object(facts.toUtf8().constData());
        // The same image is offered in every row, so whether it is shown depends on the reference
        // alone.
        const StoryCharacterPortrait image{QByteArray("png"), std::nullopt};
        const auto you = cast(story, nullptr, {{u"__you__"_s, image}}).first();
        QFETCH(std::optional<QString>, reference);
        QCOMPARE(you.portraitReference, reference);
        // An image without a reference to it is not shown.
        QCOMPARE(you.portrait, you.portraitReference ? std::optional(image) : std::nullopt);
    }

    void connections()
    {
        StoryDocument story = bareStory();
        // Three ways to meet the canon: Mara names her entity, Guild Master can only match by an
        // entity's name, and Nobody matches nothing.
        story.authorCast = {member(u"Mara"_s, "{'entityID':'mara'}"), member(u"Guild Master"_s), member(u"Nobody"_s)};
        StoryMechanicsState state;
        state.nativeCanon.entities = {
            {u"mara"_s, u"Mara Vell"_s}, {u"guild"_s, u"Harbour Guild"_s}, {u"master"_s, u"guild master"_s}};
        // The sides are entity keys. In r3 neither 'Mara' nor 'unknown' is a key of the entities,
        // so both are shown as written, and 'Mara' still reaches her in spite of the case.
        state.nativeCanon.relationships = {
            {u"r2"_s, {u"mara"_s, u"guild"_s, u"owes money to"_s, {}}},
            {u"r1"_s, {u"master"_s, u"guild"_s, u"leads"_s, {}}},
            {u"r3"_s, {u"Mara"_s, u"unknown"_s, u"knows"_s, {}}},
        };
        const auto result = cast(story, &state);
        // A side that is a known key is shown by its recorded name, as mara becomes Mara Vell. r1
        // is left out because neither of its sides is Mara.
        QCOMPARE(result[1].connections,
                 (QList<StoryConnectionPresentation>{{u"r2"_s, u"Mara Vell → Harbour Guild: owes money to"_s},
                                                     {u"r3"_s, u"Mara → unknown: knows"_s}}));
        // Found by the entity name the canon records for a side, ignoring case.
        QCOMPARE(result[2].connections,
                 (QList<StoryConnectionPresentation>{{u"r1"_s, u"guild master → Harbour Guild: leads"_s}}));
        QVERIFY(result[3].connections.isEmpty());
        QVERIFY(result[0].connections.isEmpty());
    }

    void storedCanonWithoutAState()
    {
        StoryDocument story = bareStory();
        // The entity is called Ghost, not Mara, so the link can only come from entityID.
        story.authorCast = {member(u"Mara"_s, "{'entityID':'ghost'}")};
        // With no state to supply the canon, the connections are read from the ledger stored in
        // the story's extensions.
        story.extensions.insert(
            u"tessary.canon.v1"_s,
            value("{'version':1,'revision':1,'entities':{'ghost':'Ghost','guild':'Harbour Guild'},'facts':{},"
                  "'relationships':{'r':{'source':'ghost','target':'guild','kind':'fears'}},"
                  "'cast':{}}"));
        QCOMPARE(cast(story)[1].connections,
                 (QList<StoryConnectionPresentation>{{u"r"_s, u"Ghost → Harbour Guild: fears"_s}}));
        // A ledger that does not validate gives no connections, and nothing throws.
        story.extensions.insert(u"tessary.canon.v1"_s, value("{'version':7}"));
        QVERIFY(cast(story)[1].connections.isEmpty());
    }

    void aFailedReplayFallsBack()
    {
        StoryDocument story = bareStory();
        story.authorCast = {member(u"Mara"_s, "{'role':'Pilot'}")};
        int replays = 0;
        // Counts its calls and then throws, so the test can tell a replay that failed from one
        // that never ran. The counter is captured by reference and must outlive the function.
        const auto failing = [&replays](const StoryDocument &) -> StoryMechanicsState {
            ++replays;
            throw StoryMechanicsError::invalid(u"broken"_s);
        };
        // std::nullopt asks for a replay. Its error is caught inside, and the cast is built from
        // the story alone, so both entries and the authored role are still there.
        const auto result = makeCastPresentations(story, std::nullopt, {}, failing);
        QCOMPARE(replays, 1);
        QCOMPARE(result.size(), 2);
        QCOMPARE(result[1].caption, u"Pilot"_s);
        // A given state is used as it is, without a replay.
        makeCastPresentations(story, StoryMechanicsState(), {}, failing);
        // Even a default-made state counts as given, so the count stays at 1.
        QCOMPARE(replays, 1);
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_StoryCastPresentations)
#include "tst_StoryCastPresentations.moc"
