// The automation's section of the turn prompt: its exact text for a small state, what is cut
// and left out, and its 6,000-byte bound over generated states.
#include "JsonCoding.h"
#include "MechanicsFixtures.h"
#include "StoryAutomationPrompt.h"

#include <QRandomGenerator>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QString header =
    u"STORY AUTOMATION: plotPointsHit lists only stable IDs whose initiating beat or completion is depicted now. "
    "Staged points close only after their recorded condition and minimum duration; the engine applies grants. Never "
    "write ach:, ach_prog:, end: or ending_ready variables. Honor the following pacing, ending conditions and "
    "next-turn guidance. Do not expose internal numbers in prose.\n"_s;

// The section's JSON text; fails the test when the header is not exactly the fixed one.
QByteArray payloadText(const QString &section)
{
    if (!section.startsWith(header))
        return QByteArray("(no header)");
    return section.mid(header.size()).toUtf8();
}

// Parses the JSON back so that tests can look at single keys whatever their order. JSON that is
// not an object yields an empty one, so comparisons with expected values then fail.
JSONValue::Object payload(const QString &section)
{
    const JSONValue value = json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(payloadText(section))));
    return value.objectValue() ? *value.objectValue() : JSONValue::Object();
}

// Joins between 0 and maximum pieces, since bounded() excludes its upper end. The pieces differ in
// cost: a quote or newline needs an escape, U+00E9 takes two bytes, U+1F600 four, and e with a
// combining accent is one character in three bytes. A text can therefore outgrow maximum in UTF-16
// units and bytes.
QString randomText(QRandomGenerator &random, int maximum)
{
    static const QStringList pieces = {u"a"_s, u"/"_s, u"\""_s, u"\u00e9"_s, u"\U0001F600"_s, u"\n"_s, u"e\u0301"_s};
    QString text;
    const int length = random.bounded(maximum + 1);
    for (int i = 0; i < length; ++i)
        text += pieces[random.bounded(int(pieces.size()))];
    return text;
}

} // namespace

// Calls automationPromptSection() on hand-made and generated states. Beyond the exact-text test,
// the checks strip the fixed header and read the JSON after it.
class tst_StoryAutomationPrompt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void smallStateExactly()
    {
        StoryDocument story = setupStory();
        StoryMechanicsState state;
        state.pendingAmbient = u"Gulls/wind"_s;
        // The whole text is compared, which fixes the sorted keys, the escaped slash and the empty
        // values that stay in. There is no plotPoints key, as there are no points, and scene is 1
        // for a fresh state.
        QCOMPARE(automationPromptSection(story, state),
                 header
                     + u"{\"armedEvents\":{},\"endings\":[],\"mode\":\"sandbox\",\"nextAmbient\":\"Gulls\\/wind\","
                       "\"nextEvent\":\"\",\"nextLuck\":\"\",\"openThreads\":[],\"scene\":1,\"targetScenes\":0}"_s);
    }

    void cutsAndChoices()
    {
        StoryDocument story = setupStory();
        story.facts.endingMode = u" Authored "_s;
        story.facts.targetScenes = 12;
        story.facts.extensions.insert(u"endings"_s, jv("{'home':1}"));
        // Story-level plot points count when the state has no lifecycle list. One is set below, so
        // the ID ignored must not show up.
        story.facts.plotPoints = *jv("[{'id':'ignored'}]").arrayValue();
        StoryMechanicsState state;
        state.sceneCount = 40;
        // 2,000 units are cut to the first 1,800; the x tail would show up if the cut kept the
        // wrong part.
        state.pendingEventDirection = QString(1800, u'e') + QString(200, u'x');
        state.triggers.insert(u"storm"_s, JSONValue(JSONValue::Object{{u"desc"_s, JSONValue(QString(600, u'd'))},
                                                                      {u"prob"_s, JSONValue(0.5)}}));
        state.triggers.insert(u"plain"_s, JSONValue(u"just text"_s));
        // The status is matched exactly: resolved drops a, while Resolved and a missing status
        // stay open. The loose string is sent as an empty object.
        state.threads =
            *jv("[{'id':'a','status':'resolved'},{'id':'b','status':'Resolved'},{'id':'c'},'loose']").arrayValue();
        // Only a Boolean true in fired drops a point, so the text yes keeps its entry. The number
        // 7 is dropped instead of becoming an empty object as a thread does, and grants is not
        // sent.
        state.plotLifecycle = *jv("[{'id':'done','fired':true},{'id':'open','fired':false,'grants':[1]},"
                                  "{'id':'odd','fired':'yes'},7]")
                                   .arrayValue();
        const JSONValue::Object sent = payload(automationPromptSection(story, state));
        QCOMPARE(sent.value(u"mode"_s), JSONValue(u"authored"_s));
        QCOMPARE(sent.value(u"scene"_s), JSONValue(41));
        QCOMPARE(sent.value(u"targetScenes"_s), JSONValue(12));
        QCOMPARE(sent.value(u"nextEvent"_s), JSONValue(QString(1800, u'e')));
        QCOMPARE(sent.value(u"endings"_s), jv("{'home':1}"));
        QCOMPARE(sent.value(u"armedEvents"_s),
                 JSONValue(JSONValue::Object{
                     {u"storm"_s, JSONValue(JSONValue::Object{{u"desc"_s, JSONValue(QString(500, u'd'))},
                                                              {u"prob"_s, JSONValue(0.5)}})},
                     {u"plain"_s, JSONValue(JSONValue::Object())}}));
        QCOMPARE(sent.value(u"openThreads"_s), jv("[{'id':'b','status':'Resolved'},{'id':'c'},{}]"));
        QCOMPARE(sent.value(u"plotPoints"_s), jv("[{'id':'open','fired':false},{'id':'odd','fired':'yes'}]"));
    }

    void plotPointsAreTakenGreedily()
    {
        StoryDocument story = setupStory();
        // The first beat is cut from 700 to 500. The point with 6,000 characters of notes cannot
        // fit and is left out whole, yet the search goes on and still takes small2 behind it.
        story.facts.plotPoints = {
            JSONValue(JSONValue::Object{{u"id"_s, JSONValue(u"small1"_s)}, {u"beat"_s, JSONValue(QString(700, u'b'))}}),
            JSONValue(JSONValue::Object{{u"id"_s, JSONValue(u"huge"_s)}, {u"notes"_s, JSONValue(QString(6000, u'n'))}}),
            JSONValue(JSONValue::Object{{u"id"_s, JSONValue(u"small2"_s)}}),
        };
        const JSONValue::Object sent = payload(automationPromptSection(story, StoryMechanicsState()));
        QCOMPARE(sent.value(u"plotPoints"_s),
                 JSONValue(JSONValue::Array{JSONValue(JSONValue::Object{{u"id"_s, JSONValue(u"small1"_s)},
                                                                        {u"beat"_s, JSONValue(QString(500, u'b'))}}),
                                            JSONValue(JSONValue::Object{{u"id"_s, JSONValue(u"small2"_s)}})}));
    }

    void keyThatDoesNotFitIsLeftOut()
    {
        StoryDocument story = setupStory();
        StoryMechanicsState state;
        // With its quotes and key this value alone takes 6,006 bytes. The key is dropped rather
        // than shortened, and the other keys remain.
        state.pendingAmbient = QString(5990, u'a');
        state.pendingLuck = u"good"_s;
        const JSONValue::Object sent = payload(automationPromptSection(story, state));
        QVERIFY(!sent.contains(u"nextAmbient"_s));
        QCOMPARE(sent.value(u"nextLuck"_s), JSONValue(u"good"_s));
        QVERIFY(sent.contains(u"armedEvents"_s));
    }

    void neverPastTheBound()
    {
        // Fixed seeds make a failure repeatable; the failing seed is printed when the size check
        // fails.
        for (quint32 seed = 1; seed <= 60; ++seed) {
            QRandomGenerator random(seed);
            StoryDocument story = setupStory();
            StoryMechanicsState state;
            state.sceneCount = random.bounded(500);
            state.pendingEventDirection = randomText(random, 2500);
            state.pendingAmbient = randomText(random, 800);
            state.pendingLuck = randomText(random, 50);
            for (int i = random.bounded(12); i > 0; --i)
                state.triggers.insert(u"t"_s + QString::number(i),
                                      JSONValue(JSONValue::Object{{u"desc"_s, JSONValue(randomText(random, 700))}}));
            for (int i = random.bounded(10); i > 0; --i)
                state.threads.append(JSONValue(JSONValue::Object{{u"title"_s, JSONValue(randomText(random, 600))}}));
            JSONValue::Array points;
            for (int i = random.bounded(40); i > 0; --i)
                points.append(JSONValue(JSONValue::Object{{u"id"_s, JSONValue(u"p"_s + QString::number(i))},
                                                          {u"beat"_s, JSONValue(randomText(random, 700))}}));
            // Both sources of plot points get their turn, since a lifecycle list in the state
            // takes the place of the story's own.
            if (random.bounded(2))
                state.plotLifecycle = points;
            else
                story.facts.plotPoints = points;
            const QByteArray sent = payloadText(automationPromptSection(story, state));
            QVERIFY2(sent.size() <= automationPromptJSONLimit, QByteArray::number(seed));
            // Reading the section back shows that staying under the limit did not cut the JSON in
            // the middle. These three keys must survive however large the rest is.
            const JSONValue::Object object = payload(automationPromptSection(story, state));
            QVERIFY(object.contains(u"mode"_s) && object.contains(u"scene"_s) && object.contains(u"targetScenes"_s));
        }
    }
};

QTEST_GUILESS_MAIN(tst_StoryAutomationPrompt)
#include "tst_StoryAutomationPrompt.moc"
