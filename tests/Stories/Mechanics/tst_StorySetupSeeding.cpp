/*
 * Tests how a story's setup becomes the first mechanics state, and the helpers that later look up
 * and change values in it. The seeding tests build a StoryDocument, pass it through seedFromSetup
 * by way of seeded or seededCast, and examine the resulting cast, meters, inventory and variables.
 * The kit tests read the meter definitions from the document's extensions. The remaining tests
 * resolve names, read meter values or apply standing changes, mostly on a small state filled in by
 * hand.
 */
#include "MechanicsFixtures.h"
#include "StoryMechanicsRules.h"
#include "StorySetupSeeding.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Leaves hair out on purpose for the protagonist test, which sets a hair colour and expects it not
// to be copied.
const QStringList seedingProfileFields = {u"role"_s, u"look"_s, u"age"_s, u"wearing"_s, u"pose"_s};

// Without a second argument the story has no starting relationships, so what a test sees comes
// from the cast and the facts alone.
StoryMechanicsState seeded(const StoryDocument &story, const QList<JSONValue> &relationships = {})
{
    return seedFromSetup(story, relationships, seedingProfileFields);
}

StoryMechanicsState seededCast(const QList<StoryCastMember> &cast)
{
    StoryDocument story = setupStory();
    // Replaces the whole cast of the fixture, so an empty list really means a story without
    // characters.
    story.authorCast = cast;
    return seeded(story);
}

// Puts the given JSON under kit.meters in the story's facts, where meterKit looks for it. The
// value is not checked here, so tests can pass broken meters too.
StoryDocument withKit(const char *meters)
{
    StoryDocument story = setupStory();
    story.facts.extensions.insert(u"kit"_s, JSONValue(JSONValue::Object{{u"meters"_s, jv(meters)}}));
    return story;
}

} // namespace

using CastSeeding = StateCheck;

class tst_StorySetupSeeding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Which cast members are seeded, and with what.
    void cast_data()
    {
        QTest::addColumn<StoryCastMember>("member");
        QTest::addColumn<QString>("key");    // empty: not seeded
        QTest::addColumn<bool>("described"); // has a relationship
        QTest::addColumn<QString>("look");
        // The thumbs-up with a skin tone is two code points and four UTF-16 units but one visible
        // character. The name is therefore 120 characters to a reader and 123 by QString::size(),
        // and it is accepted only if visible characters are counted.
        const QString name120 = QString(119, u'a') + u"\U0001F44D\U0001F3FD"_s;
        const QString name121 = QString(121, u'a');
        const auto row = [](const char *name, StoryCastMember member, QString key, bool described, QString look) {
            QTest::newRow(name) << member << key << described << look;
        };
        row("reserved name", castMember("{'name':'prototype','look':'tall'}"), QString(), false, QString());
        // The name is trimmed and its case ignored before it is compared with the reserved words,
        // so neither padding nor capitals get it through.
        row("reserved name in capitals, padded", castMember("{'name':'  ValueOf ','look':'tall'}"), QString(), false,
            QString());
        row("blank name", castMember("{'name':'  ','look':'tall'}"), QString(), false, QString());
        // The JSON escape puts a NUL inside the name. Such a name is refused, not repaired to
        // 'Mara'.
        row("control character", castMember("{'name':'Ma\\u0000ra','look':'tall'}"), QString(), false, QString());
        StoryCastMember longest = castMember("{'name':'','look':'tall'}");
        // The spaces at both ends are trimmed before counting, otherwise this name would be over
        // the limit.
        longest.name = u" "_s + name120 + u" "_s;
        row("120 characters, an emoji last", longest, name120, true, u"tall"_s);
        StoryCastMember tooLong = longest;
        tooLong.name = name121;
        row("121 characters", tooLong, QString(), false, QString());
        // An age and a role do not describe a look, so Mara gets her record but no relationship.
        row("no look details", castMember("{'name':' Mara ','age':30,'role':'miller'}"), u"Mara"_s, false, QString());
        // The age does become part of the look once there is a real detail beside it, here the
        // hair.
        row("look from age and hair", castMember("{'name':'Mara','age':30,'hair':'red'}"), u"Mara"_s, true,
            u"30 years old, red hair"_s);
        // The details are joined in a fixed order with their own wording, whatever their order in
        // the JSON. The gender is trimmed, and an age given as text is accepted.
        row("every look detail",
            castMember("{'name':'Mara','gender':' woman ','age':'41','height':'tall',"
                       "'hair':'grey','bodyType':'wiry','breasts':'small'}"),
            u"Mara"_s, true, u"woman, 41 years old, tall, grey hair, wiry build, small breasts"_s);
        row("own look wins", castMember("{'name':'Mara','look':'  a scar ','hair':'red'}"), u"Mara"_s, true,
            u"a scar"_s);
        // A height of 0, a hair of false and a look that is a list are not readable details.
        // Treated as text, they would put words like 'false' into the description.
        row("zero and false are no details", castMember("{'name':'Mara','height':0,'hair':false,'look':[]}"), u"Mara"_s,
            false, QString());
    }
    void cast()
    {
        QFETCH(StoryCastMember, member);
        QFETCH(QString, key);
        QFETCH(bool, described);
        QFETCH(QString, look);
        const StoryMechanicsState state = seededCast({member});
        // An empty key marks a member who must be left out entirely, so there is no record to
        // examine.
        if (key.isEmpty()) {
            QVERIFY(state.characters.isEmpty());
            return;
        }
        QCOMPARE(state.characters.keys(), QStringList{key});
        const JSONValue::Object &record = state.characters.value(key);
        QCOMPARE(record.value(u"name"_s), JSONValue(key));
        // Seeding puts nobody on stage; that is left to the scenes.
        QCOMPARE(record.value(u"present"_s), JSONValue(false));
        QCOMPARE(state.relationships.contains(key), described);
        // The order list holds just those with a relationship. Pruning depends on it, so it must
        // not contain a character who has none.
        QCOMPARE(state.relationshipOrder, described ? QStringList{key} : QStringList());
        if (described)
            QCOMPARE(record.value(u"look"_s), JSONValue(look));
        else
            QVERIFY(state.meters.isEmpty());
    }

    void castValues()
    {
        // The kit adds courage as an axis, so a value for it is kept. 'unknown' has no axis and is
        // dropped.
        StoryDocument story = withKit("[{'key':'courage'}]");
        story.authorCast = {
            castMember("{'name':'Mara','hair':'red','relationship':'140',"
                       "'axes':{'trust':'40','mood':-30,'resolve':'75','anger':250,'courage':true,'unknown':5}}"),
            castMember("{'name':'Tom','hair':'black','relationship':-12,'axes':{'trust':'40'}}"),
            castMember("{'name':'mara','hair':'grey'}"),
        };
        const StoryMechanicsState state = seeded(story);
        // Keys keep their case during seeding: 'mara' is a third character beside 'Mara', not a
        // second entry for her.
        QCOMPARE(state.relationshipOrder, (QStringList{u"Mara"_s, u"Tom"_s, u"mara"_s}));
        // The text '140' is read as a number and then cut to 100, the top of the range.
        QCOMPARE(state.relationships.value(u"Mara"_s), 100.0);
        QCOMPARE(state.relationships.value(u"Tom"_s), -12.0);
        // Social axes only from numbers; the rest as numberValue reads them, clamped to the axis.
        QCOMPARE(state.meters.value(u"Mara"_s),
                 (QMap<QString, double>{{u"mood"_s, -30}, {u"resolve"_s, 75}, {u"anger"_s, 100}, {u"courage"_s, 1}}));
        // Tom's only axis value was text for trust, which is ignored, and no empty entry is left
        // behind for him.
        QVERIFY(!state.meters.contains(u"Tom"_s));
        // The character's record keeps the author's value as written; only the separate
        // relationships map holds the clamped number.
        QCOMPARE(state.characters.value(u"Mara"_s).value(u"relationship"_s), JSONValue(u"140"_s));
    }

    void meterKit_data()
    {
        QTest::addColumn<QString>("meters");
        QTest::addColumn<QStringList>("added");
        QTest::newRow("eight meters keep six")
            << u"[{'key':'m1'},{'key':'m2'},{'key':'m3'},{'key':'m4'},{'key':'m5'},{'key':'m6'},{'key':'m7'},"
               "{'key':'m8'}]"_s
            << QStringList{u"m1"_s, u"m2"_s, u"m3"_s, u"m4"_s, u"m5"_s, u"m6"_s};
        // The name bond is taken, but the comparison is exact, so 'Bond' is a separate meter.
        QTest::newRow("bond ignored, Bond accepted") << u"[{'key':'bond'},{'key':'Bond'}]"_s << QStringList{u"Bond"_s};
        // The first six entries are looked at, usable or not. Four unusable ones leave room for m5
        // and m6, and m7 comes too late.
        QTest::newRow("non-objects count toward six")
            << u"[1,'x',null,[],{'key':'m5'},{'key':'m6'},{'key':'m7'}]"_s << QStringList{u"m5"_s, u"m6"_s};
        // Refused are a reserved name, a blank, a number, a missing key and a key of 25 letters,
        // one over the limit.
        QTest::newRow("unsafe keys")
            << u"[{'key':'__proto__'},{'key':' '},{'key':7},{}, {'key':'abcdefghijklmnopqrstuvwxy'}]"_s
            << QStringList();
        // There are 23 letters and an emoji. The emoji takes two UTF-16 units but counts as one
        // character, so the key just fits the limit of 24.
        QTest::newRow("24 characters, emoji") << u"[{'key':'abcdefghijklmnopqrstuvw\U0001F600'}]"_s
                                              << QStringList{u"abcdefghijklmnopqrstuvw\U0001F600"_s};
    }
    void meterKit()
    {
        QFETCH(QString, meters);
        QFETCH(QStringList, added);
        // The namespace has to be written out, because inside this class the plain name means the
        // test slot.
        const QMap<QString, StoryMechanicsAxis> axes = tessary::meterKit(withKit(meters.toUtf8().constData()));
        QStringList extra;
        for (const QString &key : axes.keys()) {
            if (!defaultMechanicsAxes().contains(key))
                extra.append(key);
        }
        // The keys of a QMap come out sorted, so the expected names are sorted too before the
        // comparison.
        std::sort(added.begin(), added.end());
        QCOMPARE(extra, added);
    }

    void meterKitAxes()
    {
        const auto axes = tessary::meterKit(
            withKit("[{'key':'heat','default':150},{'key':'cold','default':-150,'scale':'signed','label':'Cold',"
                    "'narratorHint':'how cold'},{'key':'anger','default':-5,'label':7},{'key':' pad '}]"));
        // An unsigned axis runs from 0 to 100, so a default of 150 becomes 100. A signed one
        // starts at -100, which is where cold's -150 ends up.
        QCOMPARE(axes.value(u"heat"_s).defaultValue, 100.0);
        QVERIFY(!axes.value(u"heat"_s).signed_);
        // A missing label falls back to the key. The same happens to anger further down, whose
        // label is a number.
        QCOMPARE(axes.value(u"heat"_s).label, u"heat"_s);
        QCOMPARE(axes.value(u"cold"_s).defaultValue, -100.0);
        QVERIFY(axes.value(u"cold"_s).signed_ && axes.value(u"cold"_s).fairmath);
        QCOMPARE(axes.value(u"cold"_s).narratorHint, u"how cold"_s);
        // A kit meter replaces the default axis of its name.
        QCOMPARE(axes.value(u"anger"_s).defaultValue, 0.0);
        QCOMPARE(axes.value(u"anger"_s).label, u"anger"_s);
        // The key is stored with its spaces; keys are not trimmed.
        QVERIFY(axes.contains(u" pad "_s));
        // No kit object or no meters array: the default axes.
        StoryDocument story = setupStory();
        story.facts.extensions.insert(u"kit"_s, jv("{'meters':{}}"));
        QCOMPARE(tessary::meterKit(story), defaultMechanicsAxes());
    }

    void inventory()
    {
        StoryDocument story = setupStory();
        // These seven entries yield three items. Plain text, an object with item and an object
        // with name are accepted; 'rope' repeats 'Rope' in another case, and the nameless, numeric
        // and blank ones are skipped.
        JSONValue::Array entries = {jv("'Rope'"),
                                    jv("{'item':'Lamp','desc':'brass'}"),
                                    jv("{'name':'Map'}"),
                                    jv("'rope'"),
                                    jv("{'desc':'nameless'}"),
                                    jv("7"),
                                    jv("'  '")};
        for (int i = 1; i <= 25; ++i)
            entries.append(JSONValue(u"Thing %1"_s.arg(i)));
        story.facts.extensions.insert(u"inventory"_s, JSONValue(entries));
        story.facts.item = u" Compass "_s;
        const StoryMechanicsState state = seeded(story);
        // Seeding keeps the first 20, unlike a scene, which keeps the last 20. Three items and 17
        // things fill the list, so it ends at Thing 17 and the compass is not added.
        QCOMPARE(state.inventory.size(), 20);
        QCOMPARE(state.inventory.at(0), (StoryInventoryItem{u"Rope"_s, QString()}));
        QCOMPARE(state.inventory.at(1), (StoryInventoryItem{u"Lamp"_s, u"brass"_s}));
        QCOMPARE(state.inventory.at(2), (StoryInventoryItem{u"Map"_s, QString()}));
        QCOMPARE(state.inventory.at(3).item, u"Thing 1"_s);
        QCOMPARE(state.inventory.last().item, u"Thing 17"_s);

        // Without an inventory list the single item from the facts is carried instead, trimmed and
        // with a fixed description.
        StoryDocument carried = setupStory();
        carried.facts.item = u" Compass "_s;
        QCOMPARE(seeded(carried).inventory,
                 (QList<StoryInventoryItem>{{u"Compass"_s, u"what you carried into this"_s}}));
    }

    void protagonistAndVariables()
    {
        StoryDocument story = setupStory();
        story.facts.protagonistLook = u"lean"_s;
        story.facts.extensions = jobject("{'protagonistRole':'smith','protagonistPose':'kneeling',"
                                         "'protagonistHair':'brown','protagonistAge':40}");
        // Flags are read from text: ' OFF ' is false despite the spaces and capitals, while 'yes'
        // and '2' are true. The stat's '12' becomes a number.
        story.authorVars = {{u"lamp"_s, authorVariable("{'type':'flag','value':' OFF '}")},
                            {u"met"_s, authorVariable("{'type':'flag','value':'yes','desc':'Met her'}")},
                            {u"two"_s, authorVariable("{'type':'flag','value':'2'}")},
                            {u"gold"_s, authorVariable("{'type':'stat','value':'12'}")}};
        story.facts.special = jv("{'id':'blink','label':'Blink'}");
        const StoryMechanicsState state = seeded(story);
        // Profile fields the policy lists only ("hair" is not one here); the scene keys always.
        QVERIFY(JSONValue::objectsEqual(state.you,
                                        jobject("{'look':'lean','gender':'','role':'smith','pose':'kneeling','age':40,"
                                                "'wearing':'','expression':''}")));
        QCOMPARE(state.vars.value(u"lamp"_s).value, JSONValue(false));
        QCOMPARE(state.vars.value(u"met"_s).value, JSONValue(true));
        QCOMPARE(state.vars.value(u"met"_s).desc, u"Met her"_s);
        QCOMPARE(state.vars.value(u"two"_s).value, JSONValue(true));
        QCOMPARE(state.vars.value(u"gold"_s).value, JSONValue(12.0));
        // The names the author defined are recorded apart from the variables themselves, so they
        // can be told from those a scene adds later.
        QCOMPARE(state.authoredVariableNames, (QSet<QString>{u"lamp"_s, u"met"_s, u"two"_s, u"gold"_s}));
        QCOMPARE(state.protagonistName, u"Ada"_s);
        QCOMPARE(state.special, std::optional<JSONValue>(jv("{'id':'blink','label':'Blink'}")));
        QVERIFY(!state.authoredFacts && !state.historyRevision && !state.specialStatus);
        QCOMPARE(state.sceneCount, 0);

        // Nothing set: the five fields still there.
        const StoryMechanicsState bare = seededCast({});
        // The keys exist even when empty, so code that reads the protagonist finds the same five
        // fields in a bare story.
        QCOMPARE(bare.you.keys(), (QStringList{u"expression"_s, u"gender"_s, u"look"_s, u"pose"_s, u"wearing"_s}));
    }

    void aliases_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("resolved");
        // The walk through the aliases has to stop once a name comes round again, or it would not
        // end. Starting from a, it goes to b and back to a, and a is the answer.
        QTest::newRow("cycle a -> b -> a") << u"a"_s << u"a"_s;
        // The result is the spelling held in the alias table, 'b', not the 'B' that was asked for.
        QTest::newRow("b -> a -> b") << u"B"_s << u"b"_s;
        // ' Red ' is trimmed and lowercased to find Miller, which is lowercased in turn to find
        // Mara. The table's keys are lower case; its values keep their capitals.
        QTest::newRow("chain to its end") << u" Red "_s << u"Mara"_s;
        QTest::newRow("no alias: trimmed") << u"  Tom\n"_s << u"Tom"_s;
    }
    void aliases()
    {
        QFETCH(QString, name);
        QFETCH(QString, resolved);
        StoryMechanicsState state;
        state.characterAliases = {
            {u"a"_s, u"b"_s}, {u"b"_s, u"a"_s}, {u"red"_s, u"Miller"_s}, {u"miller"_s, u"Mara"_s}};
        QCOMPARE(resolveCharacterID(name, state), resolved);
    }

    void meterOwners()
    {
        StoryMechanicsState state;
        // The spaces show that the stored name is trimmed as well as the one asked for.
        state.protagonistName = u" Ada "_s;
        state.meters.insert(u"Mara"_s, {{u"trust"_s, 10}});
        state.relationships.insert(u"TOM"_s, 5);
        state.characterAliases.insert(u"hero"_s, u"ada"_s);
        // All of these lead to the protagonist's one key: fixed words in any case, the
        // protagonist's own name, and an alias that points to that name.
        for (const QString &name : {u"you"_s, u"Player"_s, u"__YOU__"_s, u"protagonist"_s, u"ADA"_s, u"hero"_s})
            QCOMPARE(resolveMeterOwner(name, state), protagonistKey());
        // An owner who already has meters or a relationship is found regardless of case, and the
        // stored spelling is returned, so a second entry under another spelling is not made. An
        // unknown name is only trimmed.
        QCOMPARE(resolveMeterOwner(u"mara"_s, state), u"Mara"_s);
        QCOMPARE(resolveMeterOwner(u"tom"_s, state), u"TOM"_s);
        QCOMPARE(resolveMeterOwner(u" Nell "_s, state), u"Nell"_s);
        // An unnamed protagonist: a blank name is not the protagonist.
        state.protagonistName.clear();
        QCOMPARE(resolveMeterOwner(u" "_s, state), QString());
    }

    void characterMeterValues()
    {
        StoryMechanicsState state = seededCast({});
        // Nobody is seeded here, so the values come from the axes: attraction gives 0 and resolve
        // 60. Trust gives no value at all until one is stored, which is different from 0, and so
        // does an axis that does not exist.
        QCOMPARE(characterMeterValue(u"Mara"_s, u"attraction"_s, state), std::optional<double>(0));
        QCOMPARE(characterMeterValue(u"Mara"_s, u"resolve"_s, state), std::optional<double>(60));
        QCOMPARE(characterMeterValue(u"Mara"_s, u"trust"_s, state), std::optional<double>());
        QCOMPARE(characterMeterValue(u"Mara"_s, u"nothing"_s, state), std::optional<double>());
        state.meters.insert(u"Mara"_s, {{u"trust"_s, 25}});
        QCOMPARE(characterMeterValue(u" MARA "_s, u"trust"_s, state), std::optional<double>(25));
    }

    // Guard topics and the protagonist's values toward characters.
    void standingChanges()
    {
        // Changes find a character by its relationship's key.
        StoryMechanicsState state;
        state.relationships.insert(u"Mara"_s, 10);
        state.relationships.insert(u"Tom"_s, 10);
        // Captures the state by reference, so each call builds on the ones before it and the order
        // of the calls matters. The text must be a JSON array, since the pointer is used
        // unchecked.
        const auto apply = [&state](const char *changes, StandingTarget target) {
            applyStandingChanges(*jv(changes).arrayValue(), target, state);
        };
        // Adding to a topic that was never set does nothing; a topic begins with set.
        apply("[{'character':'Mara','scope':'the well','op':'add','value':5}]", StandingTarget::guardScopes);
        QVERIFY(state.guardScopes.isEmpty());
        // The 150 is cut to 100 before the -30 is added, giving 70; clamping only at the end would
        // give 100. The second change finds the same character and topic despite its case and
        // spaces, and -4 is raised to 0.
        apply("[{'character':'Mara','scope':'the well','op':'set','value':150},"
              "{'character':'mara','scope':' THE WELL ','op':'add','value':-30},"
              "{'character':'Mara','scope':'money','op':'set','value':-4}]",
              StandingTarget::guardScopes);
        QCOMPARE(state.guardScopes,
                 (QMap<QString, QMap<QString, double>>{{u"Mara"_s, {{u"the well"_s, 70}, {u"money"_s, 0}}}}));
        // Fourteen more topics join 'the well' and 'money', which makes exactly 16, the limit for
        // one character.
        for (int i = 3; i <= 16; ++i) {
            applyStandingChanges({JSONValue(JSONValue::Object{{u"character"_s, JSONValue(u"Mara"_s)},
                                                              {u"scope"_s, JSONValue(u"topic %1"_s.arg(i))},
                                                              {u"op"_s, JSONValue(u"set"_s)},
                                                              {u"value"_s, JSONValue(i)}})},
                                 StandingTarget::guardScopes, state);
        }
        QCOMPARE(state.guardScopes.value(u"Mara"_s).size(), 16);
        // A seventeenth topic is refused, and no older one is pushed out for it. A topic that
        // already exists can still be changed when the list is full.
        apply("[{'character':'Mara','scope':'seventeenth','op':'set','value':1},"
              "{'character':'Mara','scope':'money','op':'set','value':9}]",
              StandingTarget::guardScopes);
        QCOMPARE(state.guardScopes.value(u"Mara"_s).size(), 16);
        QCOMPARE(state.guardScopes.value(u"Mara"_s).value(u"money"_s), 9.0);

        // Clearing Tom's last topic removes his entry as well, so no empty map stays behind.
        apply("[{'character':'Tom','scope':'debts','op':'set','value':20},"
              "{'character':'Tom','scope':'Debts','op':'clear'}]",
              StandingTarget::guardScopes);
        QVERIFY(!state.guardScopes.contains(u"Tom"_s));

        // Only the first and the sixth change count. The axis is lowercased and -150 cut to -100.
        // Skipped are anger as an axis for this target, a value given as text, the unknown op
        // 'raise', a reserved name, and entries that are not objects.
        apply(
            "[{'character':'Tom','axis':'Trust','op':'set','value':-150},{'character':'Tom','axis':'anger','op':'set',"
            "'value':5},{'character':'Tom','axis':'bond','op':'set','value':'5'},"
            "{'character':'Tom','axis':'bond','op':'raise','value':5},{'character':'__proto__','axis':'bond','op':'set'"
            ","
            "'value':5},{'character':'Tom','axis':'bond','op':'set','value':5},7,null]",
            StandingTarget::playerRelationships);
        QCOMPARE(state.playerRelationships,
                 (QMap<QString, QMap<QString, double>>{{u"Tom"_s, {{u"trust"_s, -100}, {u"bond"_s, 5}}}}));
    }

    void startingRelationships()
    {
        StoryDocument story = withKit("[{'key':'courage','scale':'signed'}]");
        // Mara's resolve of 70 and Tom's relationship of 20 come from the cast, so the test can
        // see the starting relationships override or remove them.
        story.authorCast = {castMember("{'name':'Mara','hair':'red','axes':{'resolve':70}}"),
                            castMember("{'name':'Tom','hair':'black','relationship':20}")};
        // Bond toward the player goes to relationships and other known axes to meters, clamped,
        // while fromPlayer fills the protagonist's side. A null removes a value: Mara loses her
        // resolve and Tom his relationship. Unknown axes, text values, and entries without a
        // character change nothing.
        const QList<JSONValue> relationships = {
            jv("{'character':'mara','towardPlayer':{'bond':150,'courage':-120,'resolve':null,'wings':5},"
               "'fromPlayer':{'trust':40,'Attraction':-5,'anger':3}}"),
            jv("{'character':'Tom','towardPlayer':{'bond':null}}"),
            jv("{'character':'Nell','towardPlayer':{'bond':'high'},'fromPlayer':{'trust':null}}"),
            jv("{'towardPlayer':{'bond':10}}"),
            jv("'Mara'"),
        };
        const StoryMechanicsState state = seeded(story, relationships);
        // Tom is gone from the order list as well as from the map; the two have to stay in step.
        // Nell had nothing usable, so she does not appear.
        QCOMPARE(state.relationshipOrder, QStringList{u"Mara"_s});
        QCOMPARE(state.relationships, (QMap<QString, double>{{u"Mara"_s, 100}}));
        QCOMPARE(state.meters.value(u"Mara"_s), (QMap<QString, double>{{u"courage"_s, -100}}));
        QCOMPARE(state.playerRelationships,
                 (QMap<QString, QMap<QString, double>>{{u"Mara"_s, {{u"trust"_s, 40}, {u"attraction"_s, -5}}}}));
    }
};

QTEST_GUILESS_MAIN(tst_StorySetupSeeding)
#include "tst_StorySetupSeeding.moc"
