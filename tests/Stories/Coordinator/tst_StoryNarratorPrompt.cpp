// The narrator's two messages: the system and user texts of small stories byte for byte, each
// section's rules as tables, and the budget that fits the snapshot and the canon at its edges.
#include "NarratorFixtures.h"
#include "StoryCanonLedger.h"
#include "StoryMechanicsReplay.h"
#include "StoryNarratorPrompt.h"
#include "StoryNarratorSnapshot.h"
#include "TestPaths.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// budget() expects this line in place of the canon when the ledger returns an empty text for its
// limit, so a story that has a canon still gets a section saying why no records follow.
const QString canonOmissionNotice = u"Canon omitted: the selected context budget has no room for continuity records."_s;

// Setting TESSARY_WRITE_GOLDEN turns the comparison into a recording: the file is overwritten with
// the actual text, and that same text is returned as the expected one, so the caller's check
// passes. Four rows share system-sandbox.txt, and the last one run decides its content. Run again
// without the variable to see whether the rows sharing a file still agree.
QString narratorGoldenText(const QString &name, const QString &actual)
{
    const QString path = sourcePath(u"tests/Stories/Coordinator/golden/"_s + name);
    QFile file(path);
    if (qEnvironmentVariableIsSet("TESSARY_WRITE_GOLDEN")) {
        if (file.open(QIODevice::WriteOnly))
            file.write(actual.toUtf8());
        return actual;
    }
    // A missing file comes back as text instead of stopping here, so the caller's comparison fails
    // and its message shows the path that could not be opened.
    if (!file.open(QIODevice::ReadOnly))
        return u"(missing golden "_s + path + u')';
    return QString::fromUtf8(file.readAll());
}

// The first line that differs, so a failing golden says where.
QByteArray firstDifferingLine(const QString &expected, const QString &actual)
{
    const QStringList want = expected.split(u'\n');
    const QStringList got = actual.split(u'\n');
    for (qsizetype i = 0; i < std::max(want.size(), got.size()); ++i) {
        const QString a = want.value(i, u"(none)"_s);
        const QString b = got.value(i, u"(none)"_s);
        // The line number is filled in first and both texts in one two-argument call. Chained
        // single calls would let a %3 inside the expected line be taken for the placeholder of the
        // actual one.
        if (a != b)
            return (u"line %1:\n expected: %2\n actual:   %3"_s.arg(i + 1).arg(a, b)).toUtf8();
    }
    return QByteArray();
}

// The extensions must parse to a JSON object, because objectValue() is dereferenced without a
// check. The default of an empty object makes a choice without a contract.
StoryChoice contractChoice(const QString &text, const char *extensions = "{}")
{
    const JSONValue parsed = parsedValue(j(extensions));
    return StoryChoice{text, std::nullopt, *parsed.objectValue()};
}

JSONValue specialDefinition(const char *json)
{
    return parsedValue(j(json));
}

// Begun, arc-paced, with a companion, an unlimited Special, a storyline and one scene whose
// first choice carries a contract.
StoryDocument oneSceneStory()
{
    // The spaces and line breaks around the companion, the Special's label, the storyline and the
    // narration are deliberate: the golden made from this story also fixes what becomes of
    // surrounding whitespace. Tidying them here would drop that coverage.
    StoryDocument story = narratorStory();
    story.draft = false;
    story.facts.endingMode = u"arc"_s;
    story.facts.companion = u" Mara "_s;
    story.facts.item = u"a brass lantern"_s;
    story.facts.artStyle = u"Ink wash"_s;
    story.facts.intimateVoice = u"Tender"_s;
    story.facts.explicitness = u"Fade to black"_s;
    story.facts.special = specialDefinition("{'id':'gust','label':' Gust ','desc':'Calls the wind'}");
    story.extensions.insert(u"tessaryStoryline"_s, JSONValue(u"  Ada came to find the keeper.  "_s));
    StoryScene scene = narratorScene(u"\n The lamp gutters as the stair creaks above you. \n"_s,
                                     u"Ada reached the lighthouse."_s, std::nullopt);
    // The scene has no recorded choice yet, so both choices are still on offer and an action can
    // match one by its text. closing() looks for the contract's id, "climb" in quotes, to tell
    // whether the contract reached the prompt; the choice's own text has a capital C and cannot
    // match by accident.
    scene.choices = {
        contractChoice(u"Climb the stair"_s,
                       "{'contract':{'id':'climb','intent':'Reach the lamp room','effects':[{'kind':'location',"
                       "'name':'Lamp room','direction':'change'}]}}"),
        contractChoice(u"Wait below"_s)};
    story.scenes = {scene};
    return story;
}

// Two scenes, a limited Special and a canon ledger.
StoryDocument canonStory()
{
    // Builds on oneSceneStory() by recording the choice that leads from the first scene to the
    // second. The canon sits under its own extension key, which budget() removes to measure the
    // text without it and then fills with a larger one.
    StoryDocument story = oneSceneStory();
    story.facts.special = specialDefinition("{'id':'gust','label':'Gust','maxUses':2,'cooldownTurns':1}");
    story.extensions.insert(u"tessary.canon.v1"_s, narratorCanon());
    story.scenes.first().chosen = u"Climb the stair"_s;
    story.scenes.append(narratorScene(u"The lamp room is cold."_s, u"Ada found the cold lamp."_s, std::nullopt));
    return story;
}

// A canon of `count` facts of about 50 bytes each: long enough that every limit the budget
// rows reach gives its own text.
JSONValue largeCanon(int count)
{
    // The number in the key is padded to four digits, so that the text order of the keys is also
    // their numeric order. The 600 facts budget() asks for come to roughly 30,000 bytes, more than
    // the largest limit in its table, 24576, so even that row has to leave records out.
    JSONValue::Object facts;
    for (int i = 0; i < count; ++i)
        facts.insert(u"fact-%1"_s.arg(i, 4, 10, QChar(u'0')),
                     JSONValue(u"The tide rose over the %1th stone."_s.arg(i)));
    return JSONValue(JSONValue::Object{{u"version"_s, JSONValue(std::int64_t(1))},
                                       {u"revision"_s, JSONValue(std::int64_t(1))},
                                       {u"entities"_s, JSONValue(JSONValue::Object{})},
                                       {u"facts"_s, JSONValue(facts)},
                                       {u"relationships"_s, JSONValue(JSONValue::Object{})},
                                       {u"cast"_s, JSONValue(JSONValue::Object{})}});
}

// Stands in for the snapshot maker that narratorTurnText() calls. An empty answer adds no snapshot
// section, which lets a test look at the rest of the turn on its own.
QString noSnapshot(const StoryMechanicsState &, const QSet<QString> &, qsizetype, const QString &)
{
    return QString();
}

// `count` summarised scenes whose summaries are given, each taken by "Go".
StoryDocument storyWithSummaries(const QStringList &summaries)
{
    // A null string gives a scene with no summary, while a blank one such as " \n" is stored as a
    // blank summary; recentBeatsBlock() has to skip both. The "Go" recorded on a scene is the
    // choice leading out of it, so it shows up in the beat of the scene after it.
    StoryDocument story = narratorStory();
    for (const QString &summary : summaries)
        story.scenes.append(
            narratorScene(u"N"_s, summary.isNull() ? std::nullopt : std::optional<QString>(summary), u"Go"_s));
    return story;
}

} // namespace

// Goldens fix whole messages, while the tables isolate one section or rule at a time, so a change
// of wording usually shows in both. Most tests come as a pair: the _data slot adds the rows and
// the slot of the same name runs once for each of them.
class tst_StoryNarratorPrompt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One story is edited between the rows, and a row keeps the copy made when it was added. An
    // edit therefore carries over to the rows below it until the story is made afresh, so moving a
    // row can change what it tests.
    void systemPromptGolden_data()
    {
        QTest::addColumn<StoryDocument>("story");
        QTest::addColumn<QString>("golden");
        StoryDocument story = narratorStory();
        QTest::newRow("no mode is a sandbox") << story << u"system-sandbox.txt"_s;
        // The padded, capitalised mode has to give exactly the prompt of the story with no mode.
        story.facts.endingMode = u" Sandbox "_s;
        QTest::newRow("sandbox") << story << u"system-sandbox.txt"_s;
        story.facts.extensions.insert(u"endings"_s, parsedValue("[]"));
        QTest::newRow("sandbox with no endings") << story << u"system-sandbox.txt"_s;
        // An object is not a list, so it does not count as having endings even though it has a
        // member. Only the row with a filled list moves a sandbox to the finite prompt.
        story.facts.extensions.insert(u"endings"_s, parsedValue(j("{'dawn':{}}")));
        QTest::newRow("sandbox with endings not a list") << story << u"system-sandbox.txt"_s;
        story.facts.extensions.insert(u"endings"_s, parsedValue(j("[{'id':'dawn'}]")));
        QTest::newRow("sandbox with endings") << story << u"system-finite.txt"_s;
        // Starting afresh matters here: the endings list left by the row above already gives the
        // finite prompt in a sandbox, and would hide whether "arc" and "authored" do so by
        // themselves.
        story = narratorStory();
        story.facts.endingMode = u"arc"_s;
        QTest::newRow("arc") << story << u"system-finite.txt"_s;
        story.facts.endingMode = u"authored"_s;
        QTest::newRow("authored") << story << u"system-finite.txt"_s;
        story.facts.endingMode = u"open"_s;
        // The mode stays "open"; the forced plot point is what brings in the finite prompt for
        // this row.
        story.facts.plotPoints = {parsedValue(j("{'id':'storm','strength':'forced','at':3}"))};
        QTest::newRow("open with a forced point is an arc") << story << u"system-finite.txt"_s;
    }

    // The goldens hold the rules as written: the base text, the maturity sentence, the ending
    // rule and the content rule.
    void systemPromptGolden()
    {
        QFETCH(StoryDocument, story);
        QFETCH(QString, golden);
        const QString actual = narratorSystemPrompt(story);
        // The actual text is handed over as well because the recording mode needs it to write the
        // file.
        const QString expected = narratorGoldenText(golden, actual);
        QVERIFY2(actual == expected, firstDifferingLine(expected, actual).constData());
    }

    void turnGolden_data()
    {
        QTest::addColumn<StoryDocument>("story");
        QTest::addColumn<QString>("action");
        QTest::addColumn<qint64>("contextWindow"); // 0: unknown
        QTest::addColumn<QString>("golden");
        QTest::newRow("opening") << narratorStory() << QString() << qint64(0) << u"turn-opening.txt"_s;
        QTest::newRow("one scene, a contract choice")
            << oneSceneStory() << u"Climb the stair"_s << qint64(0) << u"turn-one-scene.txt"_s;
        QTest::newRow("canon within a stated window")
            << canonStory() << u"  Light the lamp  "_s << qint64(40000) << u"turn-canon.txt"_s;
        // budget() expects no room at all for this story's snapshot and canon at 8192: with 1024
        // held back, 7168 bytes remain, and the fixed text already uses them up. This golden
        // therefore covers the omission notice, where the row above covers a window with room.
        QTest::newRow("canon in a small window")
            << canonStory() << u"Light the lamp"_s << qint64(8192) << u"turn-canon-small-window.txt"_s;
    }

    void turnGolden()
    {
        QFETCH(StoryDocument, story);
        QFETCH(QString, action);
        QFETCH(qint64, contextWindow);
        QFETCH(QString, golden);
        // The table cannot leave a cell out, so a null action and a window of 0 stand for "not
        // given" and become nullopt here. An empty but non-null action would be passed on as an
        // action.
        const QList<ChatMessage> messages =
            makeTurnMessages(story, action.isNull() ? std::nullopt : std::optional<QString>(action),
                             contextWindow ? std::optional<std::int64_t>(contextWindow) : std::nullopt);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).content, narratorSystemPrompt(story));
        const QString expected = narratorGoldenText(golden, messages.at(1).content);
        QVERIFY2(messages.at(1).content == expected, firstDifferingLine(expected, messages.at(1).content).constData());
    }

    void imageCaptionInstruction_data()
    {
        QTest::addColumn<QString>("modelID");
        QTest::addColumn<QString>("modelName");
        QTest::addColumn<bool>("added");
        QTest::newRow("FLUX 3") << u"runware:bfl:5@1"_s << u"FLUX 3 Image Klein"_s << true;
        // Shares the provider and the "bfl" part of the ID with the row above, so neither of those
        // alone may bring in the instruction.
        QTest::newRow("FLUX 2") << u"runware:bfl:3@1"_s << u"FLUX.2 Klein"_s << false;
        QTest::newRow("another family") << u"openAI:gpt-image-1"_s << u"GPT Image"_s << false;
        QTest::newRow("no image model") << QString() << QString() << false;
    }
    // The turn's one addition to the system message, for FLUX 3 models only.
    void imageCaptionInstruction()
    {
        QFETCH(QString, modelID);
        QFETCH(QString, modelName);
        QFETCH(bool, added);
        std::optional<ModelDescriptor> model;
        if (!modelID.isEmpty()) {
            model.emplace();
            model->id = ModelID(modelID);
            model->displayName = modelName;
        }
        const StoryDocument story = narratorStory();
        QList<ChatMessage> messages = makeTurnMessages(story, std::nullopt, std::nullopt);
        // Copied before the call, since addImageCaptionInstruction() changes the list in place and
        // the user message has to come out untouched.
        const QString user = messages.at(1).content;
        addImageCaptionInstruction(messages, model);
        const QString instruction =
            u"\nFor imagePrompt, write a complete first-person scene caption for FLUX 3 Image Klein: framing, "
            u"subjects and their positions, background, lighting, colors and materials. Keep the existing POV and "
            u"requested story content. Do not supply a negative prompt."_s;
        QCOMPARE(messages.at(0).content, narratorSystemPrompt(story) + (added ? instruction : QString()));
        QCOMPARE(messages.at(1).content, user);
        // An empty list has no system message to extend. The call must leave it empty, neither
        // reaching for a first element nor adding one.
        QList<ChatMessage> none;
        addImageCaptionInstruction(none, model);
        QVERIFY(none.isEmpty());
    }

    // Two fresh messages with their texts and nothing else.
    void messagesCarryOnlyTheirTexts()
    {
        // Rebuilding each message from its role, content, id and creation time and comparing the
        // two shows that no other compared field was filled in. The ids must differ, so that the
        // two messages can be told apart.
        const QList<ChatMessage> messages = makeTurnMessages(narratorStory(), std::nullopt, std::nullopt);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).role, ChatMessage::Role::system);
        QCOMPARE(messages.at(1).role, ChatMessage::Role::user);
        QVERIFY(!messages.at(0).id.isNull());
        QVERIFY(messages.at(0).id != messages.at(1).id);
        for (const ChatMessage &message : messages)
            QVERIFY(message == ChatMessage(message.role, message.content, message.id, message.createdAt));
    }

    // Entries in "present" must equal a complete line of the block, while entries in "absent" are
    // only the start of a line. A shortened text in "present" would fail, and a complete line in
    // "absent" would miss a line that differs further along.
    void facts_data()
    {
        QTest::addColumn<StoryDocument>("story");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent"); // line beginnings
        const QString noAbility = u"- Signature ability: none (do not restore a removed ability)."_s;
        const QString abilityLine = u"- Signature ability (color the fiction; do not list it as a normal choice unless "
                                    u"ordinary actions cannot fill the hand): "_s;
        const QString availability = u"- Special availability: "_s;
        const QString availabilityEnd =
            u" committed turns. Never invent an unselected Special use or refill. Ordinary actions remain available."_s;

        StoryDocument story = narratorStory();
        QTest::newRow("blank companion and item")
            << story
            << QStringList{u"- Title: The Lighthouse"_s,
                           u"- Protagonist: Ada"_s,
                           u"- Companion: none \u2014 the protagonist is on their own unless the story introduces "
                           u"someone."_s,
                           u"- Carrying: nothing notable"_s,
                           u"- Tone: Eerie"_s,
                           noAbility,
                           u"- Premise: A storm closes the harbour."_s}
            << QStringList{u"- Art style"_s, u"- Intimate voice"_s, u"- Explicitness"_s, availability};
        // Blank facts are treated in different ways. The protagonist falls back to "You", the goal
        // keeps its line with nothing after it, and the blank opening drops the premise line. The
        // title keeps its padding, while the tone from the facts is trimmed.
        story.facts.protagonist = u"  "_s;
        story.facts.goal = QString();
        story.facts.tone = u" Wry "_s;
        story.opening = u" "_s;
        story.title = u" Spaced "_s;
        QTest::newRow("defaults and a facts tone")
            << story
            << QStringList{u"- Title:  Spaced "_s, u"- Protagonist: You"_s,
                           u"- Starting goal (the player may steer elsewhere): "_s, u"- Tone: Wry"_s}
            << QStringList{u"- Premise"_s};
        // With the facts' tone empty and the story's own tone blank there is nothing to fall back
        // on, so the line is left out rather than written without a value.
        story.facts.tone = QString();
        story.tone = u" "_s;
        QTest::newRow("no tone") << story << QStringList{} << QStringList{u"- Tone"_s};

        story = narratorStory();
        // The label decides whether there is an ability: a blank one counts as none, although an
        // id and a description are present.
        story.facts.special = specialDefinition("{'id':'gust','label':'  ','desc':'Calls the wind'}");
        QTest::newRow("blank Special label") << story << QStringList{noAbility} << QStringList{abilityLine};
        story.facts.special = specialDefinition("{'id':'gust','label':'Gust','desc':' Calls the wind '}");
        QTest::newRow("unlimited Special")
            << story << QStringList{abilityLine + u"Gust \u2014 Calls the wind"_s} << QStringList{availability};
        story.facts.special = specialDefinition("{'id':'gust','label':'Gust','maxUses':2,'cooldownTurns':3}");
        QTest::newRow("limited Special, ready")
            << story
            << QStringList{abilityLine + u"Gust"_s,
                           availability + u"ready; uses remaining: 2; cooldown: 0"_s + availabilityEnd}
            << QStringList{};
        // A limit of 0 is a real limit, not a missing one: the Special reads as unavailable from
        // the start, before any scene has used it.
        story.facts.special = specialDefinition("{'id':'gust','label':'Gust','maxUses':0}");
        QTest::newRow("limited Special, spent")
            << story << QStringList{availability + u"unavailable; uses remaining: 0; cooldown: 0"_s + availabilityEnd}
            << QStringList{};
        // The availability line depends on maxUses. A cooldown alone does not bring it in,
        // although the ability itself is still told.
        story.facts.special = specialDefinition("{'id':'gust','label':'Gust','cooldownTurns':2}");
        QTest::newRow("cooldown without a use limit")
            << story << QStringList{abilityLine + u"Gust"_s} << QStringList{availability};
    }

    // Each row is read twice: with the replayed state handed in, and replaying on its own.
    void facts()
    {
        QFETCH(StoryDocument, story);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const StoryMechanicsState state = replay(story);
        // The second call is given no state, so it has to arrive at the same lines by itself.
        // Checking both keeps the two ways of calling from drifting apart.
        for (const QString &block : {storyFactsBlock(story, &state), storyFactsBlock(story)}) {
            const QStringList lines = block.split(u'\n');
            QCOMPARE(lines.first(), u"STORY FACTS (always honor these):"_s);
            for (const QString &line : present)
                QVERIFY2(lines.contains(line), qPrintable(line + u"\nin\n"_s + block));
            for (const QString &start : absent) {
                for (const QString &line : lines)
                    QVERIFY2(!line.startsWith(start), qPrintable(line));
            }
        }
    }

    // The replayed state's Special is the one in force: a removed ability is not told.
    void factsFollowTheReplayedSpecial()
    {
        // The story's facts keep "Gust" throughout, so only the state handed in can explain the
        // results: first no ability, then "Gale". The status stays cleared in the renamed state,
        // and the expected ending has the premise directly after the ability, with no availability
        // line between them.
        StoryDocument story = narratorStory();
        story.facts.special = specialDefinition("{'id':'gust','label':'Gust'}");
        StoryMechanicsState removed = replay(story);
        removed.special.reset();
        removed.specialStatus.reset();
        QVERIFY(storyFactsBlock(story, &removed).contains(u"- Signature ability: none"_s));
        StoryMechanicsState renamed = removed;
        renamed.special = specialDefinition("{'id':'gale','label':'Gale'}");
        QVERIFY(storyFactsBlock(story, &renamed).endsWith(u"hand): Gale\n- Premise: A storm closes the harbour."_s));
    }

    void beats_data()
    {
        QTest::addColumn<StoryDocument>("story");
        QTest::addColumn<QString>("beats");
        QTest::newRow("no scenes") << narratorStory() << QString();
        QTest::newRow("no summaries") << storyWithSummaries({QString(), u" \n"_s}) << QString();
        // The first beat has no scene before it and says "Begin". The second scene has no summary
        // and gives no beat, yet its "Go" is what led to "Third." The third scene's choice is
        // blank, so "Fourth." reads "none".
        StoryDocument story = storyWithSummaries({u" First. "_s, QString(), u"Third."_s, u"Fourth."_s});
        story.scenes[2].chosen = u"  "_s;
        QTest::newRow("choices that led to each scene")
            << story << u"First. Player chose: Begin.\nThird. Player chose: Go.\nFourth. Player chose: none."_s;
        // "Begin" belongs to the story's first scene, not to the first beat shown. Here the first
        // beat comes from the second scene, whose predecessor has no choice, so it says "none".
        story = storyWithSummaries({QString(), u"Second."_s});
        story.scenes[0].chosen.reset();
        QTest::newRow("predecessor without a choice") << story << u"Second. Player chose: none."_s;

        // Two beats joined: summary + 21 characters, a line break, summary + 18 characters.
        const auto pair = [](const QString &unit, int first, int second) {
            return storyWithSummaries({unit.repeated(first), unit.repeated(second)});
        };
        const auto joined = [](const QString &unit, int first, int second) {
            return unit.repeated(first) + u" Player chose: Begin.\n"_s + unit.repeated(second)
                   + u" Player chose: Go."_s;
        };
        const auto newest = [](const QString &unit, int second) {
            return unit.repeated(second) + u" Player chose: Go."_s;
        };
        // 978 + 21 + 1 + 983 + 18 = 2001; 982 makes it 2000.
        QTest::newRow("exactly 2000 characters") << pair(u"a"_s, 978, 982) << joined(u"a"_s, 978, 982);
        QTest::newRow("2001 characters drop the oldest") << pair(u"a"_s, 978, 983) << newest(u"a"_s, 983);
        QTest::newRow("accented letters count once") << pair(u"\u00e9"_s, 978, 982) << joined(u"\u00e9"_s, 978, 982);
        // The letter and its accent are two QString units but one character to the reader.
        // Counting with size() would put this row far over 2000 and drop the older beat.
        QTest::newRow("combining marks count with their letter")
            << pair(u"e\u0301"_s, 978, 982) << joined(u"e\u0301"_s, 978, 982);
        // Three emoji of two UTF-16 units each and two joiners make 8 units for one visible
        // character. The 982 repeats in the newer beat are 7856 units and still count as 982.
        const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s;
        QTest::newRow("an emoji family is one character") << pair(family, 978, 982) << joined(family, 978, 982);
        QTest::newRow("emoji one over") << pair(family, 978, 983) << newest(family, 983);
        // The limit only decides how many older beats are added. The newest one stays whole even
        // when it is over 2000 characters by itself, so the block is not empty for a story with
        // one long summary.
        QTest::newRow("one long summary is kept")
            << storyWithSummaries({u"x"_s.repeated(3000)}) << u"x"_s.repeated(3000) + u" Player chose: Begin."_s;
        QTest::newRow("a long newest summary drops every older one")
            << storyWithSummaries({u"Short."_s, u"y"_s.repeated(2500)}) << newest(u"y"_s, 2500);
    }

    void beats()
    {
        QFETCH(StoryDocument, story);
        QFETCH(QString, beats);
        QCOMPARE(recentBeatsBlock(story), beats);
    }

    void throughline_data()
    {
        QTest::addColumn<JSONValue>("storyline");      // null: absent
        QTest::addColumn<JSONValue>("sceneStoryline"); // null: absent
        QTest::addColumn<bool>("hasScene");
        QTest::addColumn<QString>("throughline");
        // A null value tells throughline() to leave the key out altogether, which is a different
        // case from a key holding a blank text or a value of another type.
        const JSONValue none;
        const JSONValue fallback(u" From the scene. "_s);
        QTest::newRow("story's storyline") << JSONValue(u" The arc. \n"_s) << fallback << true << u"The arc."_s;
        QTest::newRow("blank storyline falls back") << JSONValue(u"  "_s) << fallback << true << u"From the scene."_s;
        // A number under the key is passed over like a blank text, so a malformed storyline does
        // not hide a usable one in the scene.
        QTest::newRow("storyline not a text falls back") << JSONValue(5) << fallback << true << u"From the scene."_s;
        QTest::newRow("blank scene storyline") << none << JSONValue(u" "_s) << true << QString();
        QTest::newRow("scene storyline not a text") << none << JSONValue(true) << true << QString();
        QTest::newRow("no scenes") << none << none << false << QString();
    }

    void throughline()
    {
        QFETCH(JSONValue, storyline);
        QFETCH(JSONValue, sceneStoryline);
        QFETCH(bool, hasScene);
        QFETCH(QString, throughline);
        StoryDocument story = narratorStory();
        if (!storyline.isNull())
            story.extensions.insert(u"tessaryStoryline"_s, storyline);
        if (hasScene) {
            story.scenes.append(narratorScene(u"N"_s, std::nullopt, std::nullopt));
            if (!sceneStoryline.isNull())
                story.scenes.last().extensions.insert(u"storylineSummary"_s, sceneStoryline);
        }
        QCOMPARE(throughlineBlock(story), throughline);
    }

    void closing_data()
    {
        QTest::addColumn<StoryDocument>("story");
        QTest::addColumn<QString>("action"); // null: none
        QTest::addColumn<QString>("actionLine");
        QTest::addColumn<bool>("opening");
        QTest::addColumn<bool>("contract");
        QTest::addColumn<bool>("lastScene");
        QTest::newRow("opening without an action")
            << narratorStory() << QString() << u"Player action: Begin the story"_s << true << false << false;
        QTest::newRow("opening with an action")
            << narratorStory() << u"Climb the stair"_s << u"Player action: Climb the stair"_s << true << false << false;
        // A blank action takes the opening's action line, but the task still asks for the next
        // scene: the task follows from whether there are scenes, not from the action.
        QTest::newRow("blank action after scenes")
            << oneSceneStory() << u" \n "_s << u"Player action: Begin the story"_s << false << false << true;
        QTest::newRow("exact choice brings its contract")
            << oneSceneStory() << u"Climb the stair"_s << u"Player action: Climb the stair"_s << false << true << true;
        // The action is trimmed for display but compared with the choices as typed. The leading
        // space therefore gives the same action line as the row above without the contract.
        QTest::newRow("a padded action is typed, not chosen")
            << oneSceneStory() << u" Climb the stair"_s << u"Player action: Climb the stair"_s << false << false
            << true;
        // The scene still exists, so the task remains "Write the next scene"; only the LAST SCENE
        // section goes, as it would have nothing to quote.
        StoryDocument blankScene = oneSceneStory();
        blankScene.scenes.first().narration = u" \n "_s;
        QTest::newRow("blank last narration")
            << blankScene << u"Wait below"_s << u"Player action: Wait below"_s << false << false << false;
    }

    void closing()
    {
        QFETCH(StoryDocument, story);
        QFETCH(QString, action);
        QFETCH(QString, actionLine);
        QFETCH(bool, opening);
        QFETCH(bool, contract);
        QFETCH(bool, lastScene);
        const QString text = narratorTurnText(story, action.isNull() ? std::nullopt : std::optional<QString>(action),
                                              std::nullopt, nullptr, narratorSystemPrompt(story), noSnapshot);
        // Sections are separated by a blank line, with the action second to last and the task
        // last. budget() relies on the same order when it looks for the sections placed before
        // those two.
        const QStringList sections = text.split(u"\n\n"_s);
        QCOMPARE(sections.at(sections.size() - 2), actionLine);
        QCOMPARE(sections.last().startsWith(u"TASK:\nBegin the adventure"_s), opening);
        QCOMPARE(sections.last().startsWith(u"TASK:\nWrite the next scene"_s), !opening);
        QCOMPARE(text.contains(u"\"climb\""_s), contract);
        QCOMPARE(text.contains(u"\n\nLAST SCENE (continuity reference ONLY"_s), lastScene);
        QVERIFY(text.contains(u"\n\nSTORY SO FAR (recent beats):\n"_s));
        QCOMPARE(text.contains(u"STORY SO FAR (recent beats):\nNone yet."_s), story.scenes.isEmpty());
    }

    // The rows follow one calculation. The budget is the window less 1024 and the fixed text, not
    // below 0, or 24576 if the window is unknown. The snapshot may take all of it, or half if
    // there is a canon, up to 12288 bytes, and is asked for 100 bytes less. The canon gets what is
    // left, up to 24576.
    void budget_data()
    {
        QTest::addColumn<qint64>("window");         // -1: unknown
        QTest::addColumn<bool>("windowAfterFixed"); // the window is the fixed text + 1024 + this
        QTest::addColumn<bool>("keepsCanon");
        QTest::addColumn<int>("answerOverTarget"); // the answer's bytes beyond the size asked for; -1: ""
        QTest::addColumn<bool>("multiByte");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<bool>("snapshotAdded");
        QTest::addColumn<qint64>("canonLimit"); // -1: no canon section

        QTest::newRow("unknown window") << qint64(-1) << false << false << 100 << false << qint64(12188) << true
                                        << qint64(-1);
        QTest::newRow("unknown window with canon")
            << qint64(-1) << false << true << 0 << false << qint64(12188) << true << qint64(24576 - 12188 - 2);
        QTest::newRow("8192 window with canon")
            << qint64(8192) << false << true << -1 << false << qint64(0) << false << qint64(0);
        QTest::newRow("8192 window drops any snapshot")
            << qint64(8192) << false << false << 101 << false << qint64(0) << false << qint64(-1);
        QTest::newRow("window below the reserve")
            << qint64(100) << false << true << -1 << false << qint64(0) << false << qint64(0);
        QTest::newRow("nothing left") << qint64(0) << true << true << -1 << false << qint64(0) << false << qint64(0);
        QTest::newRow("snapshot exactly at its limit")
            << qint64(100) << true << false << 100 << false << qint64(0) << true << qint64(-1);
        QTest::newRow("snapshot one over its limit")
            << qint64(101) << true << false << 101 << false << qint64(1) << false << qint64(-1);
        // Half of 1000 is 500, so 400 bytes are asked for. The answer is 100 bytes longer, just
        // fits at 500 and is kept. The canon is left with 1000 - 500 - 2 = 498, the 2 being the
        // blank line that joins the sections.
        QTest::newRow("canon halves the snapshot's limit")
            << qint64(1000) << true << true << 100 << false << qint64(400) << true << qint64(1000 - 500 - 2);
        // One byte more makes the answer 501, over the half of 500. It is dropped whole rather
        // than cut, and the canon gets all 1000 bytes, with nothing taken off for a separator.
        QTest::newRow("an oversized snapshot costs the canon nothing")
            << qint64(1000) << true << true << 101 << false << qint64(400) << false << qint64(1000);
        QTest::newRow("limit counted in bytes, not characters")
            << qint64(1000) << true << true << 101 << true << qint64(400) << false << qint64(1000);
        QTest::newRow("odd budget rounds the half down")
            << qint64(1001) << true << true << 100 << false << qint64(400) << true << qint64(1001 - 500 - 2);
        QTest::newRow("snapshot cap") << qint64(24578) << true << false << 100 << false << qint64(12188) << true
                                      << qint64(-1);
        // The canon's cap applies after the snapshot is taken off: about 987,000 bytes remain
        // here, so the limit is the full 24576. With an unknown window the snapshot does reduce
        // it, to 12386.
        QTest::newRow("canon cap") << qint64(1000000) << true << true << 0 << false << qint64(12188) << true
                                   << qint64(24576);
    }

    void budget()
    {
        QFETCH(qint64, window);
        QFETCH(bool, windowAfterFixed);
        QFETCH(bool, keepsCanon);
        QFETCH(int, answerOverTarget);
        QFETCH(bool, multiByte);
        QFETCH(qint64, target);
        QFETCH(bool, snapshotAdded);
        QFETCH(qint64, canonLimit);

        StoryDocument story = canonStory();
        // The canon has to be gone before the fixed text is measured and may go back in only
        // afterwards. Otherwise its section would count as fixed text, and the windows built from
        // that size would be wrong.
        story.extensions.remove(u"tessary.canon.v1"_s);
        // Every row budgets the same story: one replay serves them all.
        static const StoryMechanicsState state = replay(story);
        const QString systemPrompt = narratorSystemPrompt(story);
        // With nothing budgeted the turn text is the fixed text.
        const QString fixedText =
            narratorTurnText(story, u"Light the lamp"_s, std::nullopt, &state, systemPrompt, noSnapshot);
        // Sizes are UTF-8 bytes, and the 16 is part of what the budget sets aside. Rows placed
        // exactly on a limit depend on this sum matching the one in narratorTurnText(); a
        // difference of one byte moves them across the edge.
        const qint64 fixed = systemPrompt.toUtf8().size() + fixedText.toUtf8().size() + 16;
        if (keepsCanon)
            story.extensions.insert(u"tessary.canon.v1"_s, largeCanon(600));

        std::optional<qsizetype> asked;
        QString answer;
        const auto snapshot = [&](const StoryMechanicsState &, const QSet<QString> &keys, qsizetype size,
                                  const QString &) {
            asked = size;
            // A wrong set of keys is answered with nothing, so it shows up as a missing snapshot
            // section in the rows that expect one.
            if (keys != narratorSnapshotProfileKeys())
                return QString();
            if (answerOverTarget < 0)
                return QString();
            // The size is met in bytes either way. For 501 bytes the accented form is 250 two-byte
            // letters and one "s", only 251 characters, so a check that counted characters would
            // wrongly accept it under a limit of 500.
            const qsizetype bytes = size + answerOverTarget;
            answer = multiByte ? QString(bytes / 2, u'\u00e9') + QString(bytes % 2, u's') : QString(bytes, u's');
            return answer;
        };
        const std::optional<std::int64_t> contextWindow =
            window < 0 ? std::nullopt : std::optional<std::int64_t>(windowAfterFixed ? fixed + 1024 + window : window);
        const QString text =
            narratorTurnText(story, u"Light the lamp"_s, contextWindow, &state, systemPrompt, snapshot);

        // The optional also catches a snapshot that was not requested: even a row with no room
        // expects the call, with a size of 0.
        QCOMPARE(asked, std::optional<qsizetype>(target));
        const QStringList sections = text.split(u"\n\n"_s);
        const QStringList fixedSections = fixedText.split(u"\n\n"_s);
        QCOMPARE(sections.mid(0, fixedSections.size() - 2), fixedSections.mid(0, fixedSections.size() - 2));
        QCOMPARE(sections.mid(sections.size() - 2), fixedSections.mid(fixedSections.size() - 2));
        // The budgeted sections sit just before the action and the task. If the fixed text had 8
        // sections and the full text 10, this would take two, starting at index 6. Neither the
        // snapshot nor the canon may contain a blank line, or the count would be off.
        const QStringList budgeted = sections.mid(fixedSections.size() - 2, sections.size() - fixedSections.size());
        QStringList expected;
        if (snapshotAdded)
            expected << answer;
        if (canonLimit >= 0) {
            const QString canon = story.canonLedger().promptText(canonLimit);
            QVERIFY(canon.toUtf8().size() <= canonLimit);
            expected << (canon.isEmpty() ? canonOmissionNotice : canon);
        }
        QCOMPARE(budgeted.size(), expected.size());
        QVERIFY(budgeted == expected);
    }

    // The snapshot is steered by the action, the place and the choices on offer.
    void snapshotQuery()
    {
        StoryDocument story = oneSceneStory();
        story.scenes.first().choices[1].requires_ = parsedValue(j("{'item':'brass key'}"));
        StoryMechanicsState state = replay(story);
        state.locationName = u"Lighthouse"_s;
        QString query;
        const auto snapshot = [&query](const StoryMechanicsState &, const QSet<QString> &, qsizetype,
                                       const QString &context) {
            query = context;
            return QString();
        };
        narratorTurnText(story, u"Light it"_s, std::nullopt, &state, narratorSystemPrompt(story), snapshot);
        // The query is the action, the place, then each choice followed by what it requires:
        // "none" for the first and compact JSON for the second.
        QCOMPARE(query, u"Light it Lighthouse Climb the stair none Wait below {\"item\":\"brass key\"}"_s);
        narratorTurnText(narratorStory(), std::nullopt, std::nullopt, &state, QString(), snapshot);
        // With no action and no scenes only the place remains. The leading space comes from
        // joining an empty action to it.
        QCOMPARE(query, u" Lighthouse"_s);
    }

    // A story whose mechanics cannot be replayed still gets its turn, without the sections
    // that need them, and the facts' own Special.
    void unreplayableStory()
    {
        StoryDocument story = canonStory();
        story.extensions.insert(u"narvex.editHistory.v1"_s, JSONValue(u"broken"_s));
        // Confirms that the broken history really makes replay() throw. Without this the checks
        // below could pass on a story that replays normally.
        QVERIFY_THROWS_EXCEPTION(std::exception, replay(story));
        const QList<ChatMessage> messages = makeTurnMessages(story, u"Light the lamp"_s, std::nullopt);
        const QString text = messages.at(1).content;
        // The throughline has to follow the facts directly, so nothing that needs the replayed
        // state may slip in between. storyFactsBlock() is called without a state here and must
        // cope with the failed replay as well.
        QVERIFY(text.startsWith(storyFactsBlock(story) + u"\n\nTHE STORY'S THROUGHLINE"_s));
        QVERIFY(text.contains(u"hand): Gust\n"_s));
        QVERIFY(!text.contains(u"STORY AUTOMATION"_s, Qt::CaseInsensitive));
        // The canon is read from the story's own extension and needs no replay, so it stays in the
        // turn.
        QVERIFY(text.contains(u"\n\nCANON revision 3:"_s));
    }
};

// Runs the tests on a QCoreApplication, without a display. A test added here that needs GUI
// classes would need a different main macro.
QTEST_GUILESS_MAIN(tst_StoryNarratorPrompt)
#include "tst_StoryNarratorPrompt.moc"
