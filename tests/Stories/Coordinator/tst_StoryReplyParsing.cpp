// The narrator's reply as models send it: the object cut out of prose and fences, decoded,
// normalised and held to the choice rule; and the storyline carried into the story.
#include "NarratorFixtures.h"
#include "StoryGenerationError.h"
#include "StoryGeneratedScene.h"
#include "StoryReplyParsing.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// How the ending rule is set up for a row.
enum class EndingSetup { noStory, sandbox, sandboxWithEndings, sandboxEmptyEndings, arc };

// The noStory and sandbox setups return the fixture unchanged. parsing() tells them apart by
// passing a null pointer for noStory, so the difference lies in the call and not in the document.
StoryDocument storyWith(EndingSetup setup)
{
    StoryDocument story = narratorStory();
    if (setup == EndingSetup::arc)
        story.facts.endingMode = u"arc"_s;
    // One listed ending is enough to let a story close without arc mode; the ending rows of
    // parsing_data() rely on this against the plain fixture.
    if (setup == EndingSetup::sandboxWithEndings)
        story.facts.extensions.insert(u"endings"_s, parsedValue(j("[{'id':'dawn'}]")));
    // The key is present but its list is empty, which must count the same as having no endings at
    // all.
    if (setup == EndingSetup::sandboxEmptyEndings)
        story.facts.extensions.insert(u"endings"_s, parsedValue("[]"));
    return story;
}

// The message of the refusal, empty when the call succeeds.
QString replyFailureOf(const std::function<void()> &call)
{
    // Only StoryGenerationError is turned into text. An exception of another type leaves this
    // function, so it cannot pass for an expected refusal.
    try {
        call();
    } catch (const StoryGenerationError &error) {
        return error.message();
    }
    // A null string compares equal to an empty one in Qt, so this matches the default-constructed
    // "accepted" value in the parsing table.
    return QString();
}

// A null text stands for an absent one in the tables.
std::optional<QString> optionalText(const QString &text)
{
    // The test is isNull() and not isEmpty(), so a blank text such as two spaces stays a present
    // value. The storyline row with a blank summary depends on that difference.
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds. The
// tests go from cutting out the text, through decoding and the choice rule, to the normalising and
// storyline steps, so the first failing group points at the stage that changed.
class tst_StoryReplyParsing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The exact wording is pinned here alone. parsing_data() builds its expected messages from the
    // same constructor, so a changed text would still match there.
    void messages()
    {
        using Case = StoryGenerationError::Case;
        QCOMPARE(StoryGenerationError(Case::emptyResponse).message(), u"The model returned no story scene."_s);
        QCOMPARE(StoryGenerationError(Case::malformedScene).message(),
                 u"The model returned a scene that could not be read. Retry or choose another model."_s);
        QCOMPARE(StoryGenerationError(Case::responseTooLarge).message(),
                 u"The generated scene exceeded the safe response limit."_s);
        QCOMPARE(StoryGenerationError(Case::invalidChoices).message(),
                 u"The generated scene needs two to four usable choices, or an ending with no choices."_s);
    }

    void extraction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("object");
        const QString object = js("{'a':'b'}");
        QTest::newRow("bare") << js("  {'a':'b'}\n") << object;
        // Text before the object makes the cut run from the first opening brace to the last
        // closing one, which also drops the words after it. Compare the row where the object comes
        // first.
        QTest::newRow("sentences around") << js("Here is the scene: {'a':'b'} Enjoy!") << object;
        // The cut does not look for the end of the first object. With two objects the words
        // between them stay, and the result is not valid JSON; the decoder has to refuse it.
        QTest::newRow("first brace to last brace")
            << js("Scene {'a':{'b':1}} and {'c':2} done") << js("{'a':{'b':1}} and {'c':2}");
        QTest::newRow("fence with a language tag") << js("```json\n{'a':'b'}\n```") << object;
        QTest::newRow("fence with blank lines") << js("```\n\n{'a':'b'}\n\n```\n") << object;
        // The first and last lines of a fenced reply are dropped without checking that the last
        // one is a fence. Of the three lines here only the middle one, the opening of the object,
        // remains.
        QTest::newRow("fence without its closing line loses the last line")
            << js("```json\n{'a':\n'b'}") << js("{'a':");
        // With the first and last lines gone nothing is left, so the result is empty even though
        // the object was complete.
        QTest::newRow("fence of two lines") << js("```json\n{'a':'b'}") << QString();
        // The object ends where its brace depth returns to zero. What follows may be cut because
        // it consists of closing braces and white space only.
        QTest::newRow("stray closing braces and blanks") << js("{'a':'b'}} }\n}") << object;
        // The text already starts with a brace and the tail holds words, so nothing is trimmed.
        // The sentence stays, and decoding the result fails, as the matching row in parsing_data()
        // shows.
        QTest::newRow("object then a sentence is kept whole")
            << js("{'a':'b'} That is all.") << js("{'a':'b'} That is all.");
        // Braces inside a string must not change the depth, and an escaped quote must not end the
        // string. If the brace after x were counted, the depth would reach zero there and the
        // object would be cut in the middle of its value.
        QTest::newRow("braces and escaped quotes in strings") << js("{'a':'x} \\'{ y'}}") << js("{'a':'x} \\'{ y'}");
        // The two backslashes escape each other, so the quote after them does close the string.
        // The next brace then ends the object and the last one is surplus. Looking only at the
        // character before the quote would misread this.
        QTest::newRow("escaped backslash before a quote") << js("{'a':'x\\\\'}}") << js("{'a':'x\\\\'}");
        // The depth goes 1, 2, 1 and never returns to zero, so no end is found. The text is passed
        // on as it is and no closing brace is invented.
        QTest::newRow("truncated object is kept whole") << js("{'a':{'b':'c'}") << js("{'a':{'b':'c'}");
        // The last closing brace lies before the first opening one, so there is no range to cut
        // and the text comes back unchanged.
        QTest::newRow("last brace before the first") << u"} then {"_s << u"} then {"_s;
        QTest::newRow("no braces") << u"No scene today."_s << u"No scene today."_s;
        // The block holds no brace of its own, so the first opening brace in the text is already
        // that of the object.
        QTest::newRow("think block before the object")
            << js("<think>\nThe player climbs.\n</think>\n{'a':'b'}") << object;
        // Accented letters, a dash and a tick mark lie outside the object, and the cut must not
        // shift because of them.
        QTest::newRow("multi-byte text around") << js("Voilà — {'a':'b'} ✓") << object;
    }

    void extraction()
    {
        QFETCH(QString, text);
        QFETCH(QString, object);
        QCOMPARE(extractJSONObject(text), object);
    }

    void parsing_data()
    {
        // For a refused row the choices and isEnding columns are placeholders: parsing() returns
        // before it compares them.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<EndingSetup>("setup");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("choices");
        QTest::addColumn<bool>("isEnding");
        using Case = StoryGenerationError::Case;
        const QString accepted;
        const auto failed = [](Case c) { return StoryGenerationError(c).message(); };
        // The narration carries blanks at both ends so that parsing() has something to check
        // trimming on. The second argument lands just before the closing brace and therefore has
        // to begin with a comma.
        const auto scene = [](const char *choices, const char *more = "") {
            return js("{'narration':' The lamp gutters. ','choices':") + js(choices) + js(more) + u"}"_s;
        };
        const char *two = "[{'text':'Climb'},{'text':'Wait'}]";
        const char *none = "[]";

        QTest::newRow("empty") << QString() << EndingSetup::arc << failed(Case::emptyResponse) << 0 << false;
        // White space alone counts as no reply, while the prose row below has content and is
        // reported as malformed instead.
        QTest::newRow("white space") << u" \n\t "_s << EndingSetup::arc << failed(Case::emptyResponse) << 0 << false;
        QTest::newRow("prose only") << u"I cannot continue."_s << EndingSetup::arc << failed(Case::malformedScene) << 0
                                    << false;
        QTest::newRow("wrapped in sentences")
            << u"Sure! "_s + scene(two) + u" Hope you like it."_s << EndingSetup::arc << accepted << 2 << false;
        QTest::newRow("fenced with a tag")
            << u"```json\n"_s + scene(two) + u"\n```"_s << EndingSetup::arc << accepted << 2 << false;
        // The last line holds all the choices and the final brace. Dropping it as if it were the
        // closing fence leaves only the narration member and an open object.
        QTest::newRow("fence missing its close loses the closing brace")
            << u"```json\n{\"narration\":\"A\",\n\"choices\":[{\"text\":\"x\"},{\"text\":\"y\"}]}"_s << EndingSetup::arc
            << failed(Case::malformedScene) << 0 << false;
        QTest::newRow("extra closing braces") << scene(two) + u"}} \n"_s << EndingSetup::arc << accepted << 2 << false;
        // The same trailing words are harmless in the row wrapped in sentences, because that reply
        // does not begin with a brace.
        QTest::newRow("object then a sentence")
            << scene(two) + u" The end."_s << EndingSetup::arc << failed(Case::malformedScene) << 0 << false;
        QTest::newRow("braces and quotes inside strings")
            << js("{'narration':'He wrote \\\"} {\\\" on the wall.','choices':[{'text':'Read {it}'},{'text':'Go'}]}")
            << EndingSetup::arc << accepted << 2 << false;
        QTest::newRow("last brace before first")
            << u"} nothing here {"_s << EndingSetup::arc << failed(Case::malformedScene) << 0 << false;
        QTest::newRow("truncated object")
            << scene(two).chopped(1) << EndingSetup::arc << failed(Case::malformedScene) << 0 << false;
        QTest::newRow("think block") << u"<think>The player waits.</think>\n"_s + scene(two) << EndingSetup::arc
                                     << accepted << 2 << false;
        // This is valid JSON without braces, so it passes extraction whole and is refused because
        // its top level is an array.
        QTest::newRow("not an object") << u"[1, 2]"_s << EndingSetup::arc << failed(Case::malformedScene) << 0 << false;
        QTest::newRow("no narration") << js("{'choices':[{'text':'a'},{'text':'b'}]}") << EndingSetup::arc
                                      << failed(Case::malformedScene) << 0 << false;
        QTest::newRow("null narration") << js("{'narration':null,'choices':[{'text':'a'},{'text':'b'}]}")
                                        << EndingSetup::arc << failed(Case::malformedScene) << 0 << false;
        // A narration that is blank once trimmed is refused in the same way as a missing or null
        // one.
        QTest::newRow("blank narration") << js("{'narration':' \\n ','choices':[{'text':'a'},{'text':'b'}]}")
                                         << EndingSetup::arc << failed(Case::malformedScene) << 0 << false;
        QTest::newRow("choice of the wrong type")
            << scene("['Climb','Wait']") << EndingSetup::arc << failed(Case::malformedScene) << 0 << false;
        QTest::newRow("isEnding a text") << scene(two, ",'isEnding':'yes'") << EndingSetup::arc
                                         << failed(Case::malformedScene) << 0 << false;
        // A repeated key makes the reply malformed; neither of the two narrations is picked.
        QTest::newRow("key twice") << scene(two, ",'narration':'Other'") << EndingSetup::arc
                                   << failed(Case::malformedScene) << 0 << false;
        // Null stands for absent in the optional members. The choices then count as none, which is
        // accepted because the scene is an ending in an arc story.
        QTest::newRow("null image prompt and choices")
            << js("{'narration':'N','imagePrompt':null,'choices':null,'isEnding':true}") << EndingSetup::arc << accepted
            << 0 << true;
        // Blank choices are removed before the count is checked: four entries become two, which is
        // within the limit of two to four.
        QTest::newRow("four choices, two blank") << scene("[{'text':'a'},{'text':'  '},{'text':'b'},{'text':'\\n'}]")
                                                 << EndingSetup::arc << accepted << 2 << false;
        QTest::newRow("one choice") << scene("[{'text':'a'}]") << EndingSetup::arc << failed(Case::invalidChoices) << 0
                                    << false;
        QTest::newRow("four choices") << scene("[{'text':'a'},{'text':'b'},{'text':'c'},{'text':'d'}]")
                                      << EndingSetup::arc << accepted << 4 << false;
        QTest::newRow("five choices") << scene("[{'text':'a'},{'text':'b'},{'text':'c'},{'text':'d'},{'text':'e'}]")
                                      << EndingSetup::arc << failed(Case::invalidChoices) << 0 << false;
        QTest::newRow("no choices without an ending")
            << scene(none) << EndingSetup::arc << failed(Case::invalidChoices) << 0 << false;
        QTest::newRow("ending in arc") << scene(none, ",'isEnding':true") << EndingSetup::arc << accepted << 0 << true;
        // The one blank choice is dropped first, leaving zero, so the scene qualifies as an ending
        // with no choices.
        QTest::newRow("ending with blank choices only")
            << scene("[{'text':' '}]", ",'isEnding':true") << EndingSetup::arc << accepted << 0 << true;
        // Two usable choices satisfy the rule by themselves, and in an arc story the ending flag
        // is kept as the model sent it.
        QTest::newRow("ending with choices is an ordinary scene")
            << scene(two, ",'isEnding':true") << EndingSetup::arc << accepted << 2 << true;
        // This story allows no ending, so the flag does not excuse the empty list and the count of
        // zero is refused.
        QTest::newRow("ending in sandbox")
            << scene(none, ",'isEnding':true") << EndingSetup::sandbox << failed(Case::invalidChoices) << 0 << false;
        QTest::newRow("ending in sandbox with endings")
            << scene(none, ",'isEnding':true") << EndingSetup::sandboxWithEndings << accepted << 0 << true;
        QTest::newRow("ending in sandbox with an empty endings list")
            << scene(none, ",'isEnding':true") << EndingSetup::sandboxEmptyEndings << failed(Case::invalidChoices) << 0
            << false;
        // Here the flag is cleared and not refused: three choices are enough to continue, and the
        // scene comes back with isEnding false. In the arc row above it stays true.
        QTest::newRow("sandbox ending with three choices plays on")
            << scene("[{'text':'a'},{'text':'b'},{'text':'c'}]", ",'isEnding':true") << EndingSetup::sandbox << accepted
            << 3 << false;
        // Without a story there is nothing that permits an ending, so the outcome is that of a
        // sandbox with no endings.
        QTest::newRow("ending without a story")
            << scene(none, ",'isEnding':true") << EndingSetup::noStory << failed(Case::invalidChoices) << 0 << false;
        QTest::newRow("scene without a story") << scene(two) << EndingSetup::noStory << accepted << 2 << false;
    }

    void parsing()
    {
        QFETCH(QString, reply);
        QFETCH(EndingSetup, setup);
        QFETCH(QString, failure);
        QFETCH(int, choices);
        QFETCH(bool, isEnding);
        const StoryDocument story = storyWith(setup);
        // The document is built for each row, but noStory hands over a null pointer, which
        // parseSceneReply() has to accept.
        const StoryDocument *snapshot = setup == EndingSetup::noStory ? nullptr : &story;
        StoryScene scene;
        // The assignment happens inside the lambda, so after a refusal the scene is still
        // default-constructed and has nothing worth comparing.
        QCOMPARE(replyFailureOf([&] { scene = parseSceneReply(reply, snapshot); }), failure);
        if (!failure.isEmpty())
            return;
        QCOMPARE(scene.choices.size(), choices);
        QCOMPARE(scene.isEnding, isEnding);
        QVERIFY(!scene.narration.isEmpty());
        QCOMPARE(scene.narration, scene.narration.trimmed());
    }

    // What a reply may not bring is gone; everything else it wrote is kept for the validation step.
    void parsedSceneKeepsWhatTheModelWrote()
    {
        // The reply mixes padded texts, an outdated summary, two undo records, one of them null,
        // and members that are not fields of the scene, so one parse covers what is trimmed,
        // replaced, dropped and kept.
        const QString reply =
            js("{'narration':'\\n The door opens. ','imagePrompt':'  A door  "
               "','requestId':'scene-1','image':'file:///x.png',"
               "'choices':[{'text':'  Enter ','requires':{'item':'key'},'lockedReason':'Locked','contract':{'id':'c'}},"
               "{'text':'Leave'}],'summary':'Old',"
               "'continuitySummary':' The door is open. ','tessary.turnUndo.v1':{'version':1},"
               "'tessary.canonUndo.v1':null,'locationName':'Hall','stateChanges':[{'name':'seen','op':'set','value':"
               "true}]}");
        const StoryDocument story = storyWith(EndingSetup::arc);
        const StoryScene scene = parseSceneReply(reply, &story);
        QCOMPARE(scene.narration, u"The door opens."_s);
        QCOMPARE(scene.imagePrompt, u"A door"_s);
        // The trimmed continuity text wins over the summary "Old" that the same reply carries.
        QCOMPARE(scene.summary, u"The door is open."_s);
        QCOMPARE(scene.requestId, u"scene-1"_s);
        QCOMPARE(scene.image, u"file:///x.png"_s);
        QCOMPARE(scene.stateChanges.size(), 1);
        QCOMPARE(scene.choices.first().text, u"Enter"_s);
        QCOMPARE(scene.choices.first().requires_, parsedValue(j("{'item':'key'}")));
        // The expected keys are in alphabetical order, although the reply wrote lockedReason
        // before contract.
        QCOMPARE(scene.choices.first().extensions.keys(), (QStringList{u"contract"_s, u"lockedReason"_s}));
        // Both undo records are gone, even the null one. The continuity text is still listed
        // although it was copied into the summary; updateStoryline() is the step that removes it.
        QCOMPARE(scene.extensions.keys(), (QStringList{u"continuitySummary"_s, u"locationName"_s}));
    }

    // The parsed scene is not what a turn records: the validation step's scene carries neither
    // the model's identifier nor its illustration.
    void modelIdentifiersNeverReachTheStory()
    {
        const StoryDocument story = storyWith(EndingSetup::arc);
        const StoryScene parsed = parseSceneReply(
            js("{'narration':'N','requestId':'scene-1','image':'file:///x.png','choices':[{'text':'a'},{'text':'b'}]}"),
            &story);
        // The parsed scene still holds the identifier and the image, so their absence below is the
        // work of this call and not of the parser.
        const StoryScene recorded = validateGeneratedScene(parsed, story);
        QCOMPARE(recorded.requestId, std::nullopt);
        QCOMPARE(recorded.image, std::nullopt);
        QCOMPARE(recorded.narration, u"N"_s);
    }

    void normalizing_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<JSONValue>("continuity");
        QTest::addColumn<QString>("normalized");
        const QString old(u"Old"_s);
        QTest::newRow("continuity replaces") << old << JSONValue(u" New \n"_s) << u"New"_s;
        QTest::newRow("blank continuity") << old << JSONValue(u"  "_s) << old;
        // A number is not converted to text, so the old summary stands.
        QTest::newRow("continuity not a text") << old << JSONValue(3) << old;
        QTest::newRow("continuity without a summary") << QString() << JSONValue(u"New"_s) << u"New"_s;
    }

    void normalizing()
    {
        QFETCH(QString, summary);
        QFETCH(JSONValue, continuity);
        QFETCH(QString, normalized);
        StoryScene scene;
        scene.summary = optionalText(summary);
        scene.extensions.insert(u"continuitySummary"_s, continuity);
        const StoryScene result = normalizeScene(scene);
        QCOMPARE(result.summary, optionalText(normalized));
        // The extension must come through untouched, with its original blanks, because
        // normalizeScene() copies from it and does not consume it.
        QCOMPARE(result.extensions.value(u"continuitySummary"_s), continuity);
    }

    void storyline_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<JSONValue::Object>("extensions");
        QTest::addColumn<QString>("summaryAfter");
        QTest::addColumn<JSONValue::Object>("extensionsAfter");
        QTest::addColumn<JSONValue>("storyline");
        // This equals the value storyline() puts into the story beforehand; rows that expect it
        // assert that the story's own storyline was not overwritten.
        const JSONValue kept(u"Earlier arc"_s);
        const auto text = [](const char *value) { return JSONValue(QString::fromUtf8(value)); };
        // The continuity text moves into the summary and its key disappears. The storyline text is
        // trimmed, stays in the scene, and is also written to the story.
        QTest::newRow("both summaries") << QString(u"Old"_s)
                                        << JSONValue::Object{{u"continuitySummary"_s, text(" Door open. ")},
                                                             {u"storylineSummary"_s, text(" Arc. ")}}
                                        << QString(u"Door open."_s)
                                        << JSONValue::Object{{u"storylineSummary"_s, text("Arc.")}} << text("Arc.");
        QTest::newRow("summary trimmed") << QString(u" Old \n"_s) << JSONValue::Object{} << QString(u"Old"_s)
                                         << JSONValue::Object{} << kept;
        // A blank summary is not trimmed down to an empty one; the two spaces come back exactly as
        // given.
        QTest::newRow("blank summary unchanged")
            << QString(u"  "_s) << JSONValue::Object{} << QString(u"  "_s) << JSONValue::Object{} << kept;
        // A blank continuity text is not used and therefore not removed either, unlike the filled
        // one in the first row.
        QTest::newRow("blank continuity stays")
            << QString(u"Old"_s) << JSONValue::Object{{u"continuitySummary"_s, text(" ")}} << QString(u"Old"_s)
            << JSONValue::Object{{u"continuitySummary"_s, text(" ")}} << kept;
        QTest::newRow("blank storyline leaves the story's")
            << QString() << JSONValue::Object{{u"storylineSummary"_s, text(" \n ")}} << QString()
            << JSONValue::Object{{u"storylineSummary"_s, text(" \n ")}} << kept;
        QTest::newRow("storyline not a text")
            << QString() << JSONValue::Object{{u"storylineSummary"_s, JSONValue(4)}} << QString()
            << JSONValue::Object{{u"storylineSummary"_s, JSONValue(4)}} << kept;
    }

    void storyline()
    {
        QFETCH(QString, summary);
        QFETCH(JSONValue::Object, extensions);
        QFETCH(QString, summaryAfter);
        QFETCH(JSONValue::Object, extensionsAfter);
        QFETCH(JSONValue, storyline);
        StoryDocument story = narratorStory();
        story.extensions.insert(u"tessaryStoryline"_s, JSONValue(u"Earlier arc"_s));
        StoryScene scene;
        scene.narration = u" N "_s;
        scene.summary = optionalText(summary);
        scene.extensions = extensions;
        // The call has two results: the returned scene and the change it makes to the story passed
        // in. That is why the story is not const here and is checked last.
        const StoryScene result = updateStoryline(scene, story);
        QCOMPARE(result.narration, u"N"_s);
        QCOMPARE(result.summary, optionalText(summaryAfter));
        QVERIFY(JSONValue::objectsEqual(result.extensions, extensionsAfter));
        QCOMPARE(story.extensions.value(u"tessaryStoryline"_s), storyline);
    }
};

// The guiless main creates no GUI application, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_StoryReplyParsing)
#include "tst_StoryReplyParsing.moc"
