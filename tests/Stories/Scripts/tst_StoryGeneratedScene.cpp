// The gate for the narrator's new scene: each refusal's sentence, and the cleaned scene it
// returns for recording.
#include "ContinuationFixtures.h"
#include "JsonWriter.h"
#include "StoryGeneratedScene.h"
#include "StoryMechanicsError.h"
#include "StoryMechanicsReplay.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// A story declaring plot points p0 … p39 whose first scene opened one bible entry.
const StoryDocument &recordedStory()
{
    // Built on first use and then shared by the row table and the checks. Forty declared points
    // leave room for a list of 33 that are all known, so that its refusal can only be due to the
    // length. The bare text 'loose' is a plot point without an id, which must not disturb the
    // lookup.
    static const StoryDocument story = [] {
        QByteArray points;
        for (int i = 0; i < 40; ++i)
            points += (i ? ",{'id':'p" : "{'id':'p") + QByteArray::number(i) + "'}";
        return storyWith("{'facts':{'plotPoints':[" + points
                         + ",'loose']},'scenes':[{'narration':'N','imagePrompt':'','choices':[{'text':'a'},"
                           "{'text':'b'}],'isEnding':false,'stateChanges':[],'chosen':'a','mechanicsVersion':2,"
                           "'canonChanges':[{'kind':'fact','text':'The bridge is out.'}]}]}");
    }();
    return story;
}

// The members are laid over a minimal valid scene, and each one replaces the whole value of its
// key: a row that gives 'choices' drops both default choices. A row therefore needs to state only
// what it is about.
StoryScene generatedScene(const QString &members)
{
    JSONValue::Object object = jobject("{'narration':'N','imagePrompt':'','choices':[{'text':'a'},{'text':'b'}],"
                                       "'isEnding':false,'stateChanges':[]}");
    const JSONValue::Object changes = jobject(members.toUtf8().constData());
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        object.insert(it.key(), *it);
    return json::JsonCoding<StoryScene>::read(JSONValue(object), StoryCodingPath());
}

// The quotes are part of each item, so idList(\"p\", 3) gives 'p0','p1','p2', ready to be put
// between the brackets of a list.
QString idList(const char *prefix, int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids.append(u"'"_s + QLatin1StringView(prefix) + QString::number(i) + u"'"_s);
    return ids.join(u',');
}

} // namespace

// One slot runs the refusals and the accepted limits from a table; the other checks the scene that
// an accepted input turns into.
class tst_StoryGeneratedScene : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusals_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("withStory");
        QTest::addColumn<QString>("message");
        // The id is read from a replay of the recorded story and not written out, so the update
        // rows follow whatever id the replay gives its first entry. An empty one would leave those
        // rows testing the wrong thing, hence the check below.
        const QString knownID = replay(recordedStory()).bible.value(0).id;
        QVERIFY(!knownID.isEmpty());
        // An empty message marks a scene that must be accepted. The flag decides whether the check
        // gets the recorded story or no story at all.
        const auto row = [](const char *name, const QString &scene, bool withStory, const char *message) {
            QTest::newRow(name) << scene << withStory << QString::fromUtf8(message);
        };
        const char *version = "New scenes require mechanics version 2.";
        row("version 1", u"{'mechanicsVersion':1}"_s, true, version);
        row("version as text", u"{'mechanicsVersion':'2'}"_s, true, version);
        // The version has to be exactly 2: 2.5 is not cut down to it, and the text '2' above is
        // not converted.
        row("version 2.5", u"{'mechanicsVersion':2.5}"_s, false, version);
        // Content is what gets these members refused. An empty endingChanges list and a false
        // achievementChanges are dropped without an error in the test of the cleaned scene.
        row("ending changes with content", u"{'endingChanges':[1]}"_s, true,
            "The generated scene contains unsupported endingChanges.");
        row("risk changes true", u"{'riskChanges':true}"_s, false,
            "The generated scene contains unsupported riskChanges.");
        row("image seed", u"{'imageSeed':4}"_s, true,
            "The generated scene contains an unsupported state field: imageSeed.");
        // Here the presence of the member is enough: an empty list is refused too.
        row("fired", u"{'fired':[]}"_s, true, "The generated scene contains an unsupported state field: fired.");
        row("luck", u"{'luck':'good'}"_s, true, "The generated scene contains an unsupported state field: luck.");
        // The limit is 32 entries. The 33 ids in the next row are all declared, yet the refusal
        // uses the same sentence as for an unknown point.
        row("32 known plot points", u"{'plotPointsHit':[%1]}"_s.arg(idList("p", 32)), true, "");
        row("33 known plot points", u"{'plotPointsHit':[%1]}"_s.arg(idList("p", 33)), true,
            "The narrator reported an unknown plot point.");
        row("plot point as number", u"{'plotPointsHit':[1]}"_s, true, "The narrator reported an unknown plot point.");
        row("undeclared plot point", u"{'plotPointsHit':['p99']}"_s, true,
            "The narrator reported an unknown plot point.");
        row("plot points as object", u"{'plotPointsHit':{}}"_s, true, "The narrator reported an unknown plot point.");
        row("plot point without story", u"{'plotPointsHit':['p0']}"_s, false,
            "The narrator reported an unknown plot point.");
        // Without a story no plot point counts as known, so 'p0' fails in the row above, while an
        // empty list has nothing to look up and passes.
        row("no plot points without story", u"{'plotPointsHit':[]}"_s, false, "");
        const QString entry = u"{'kind':'fact','text':'x'}"_s;
        row("12 bible changes", u"{'canonChanges':[%1]}"_s.arg(QStringList(12, entry).join(u',')), false, "");
        row("13 bible changes", u"{'canonChanges':[%1]}"_s.arg(QStringList(13, entry).join(u',')), true,
            "Bible changes need at most 12 entries.");
        row("bible changes as object", u"{'canonChanges':{}}"_s, true, "Bible changes need at most 12 entries.");
        row("bible change as text", u"{'canonChanges':['x']}"_s, true, "A bible change is not an object.");
        // The JSON text holds only spaces and a line break, which counts as no text. The kind in
        // the next row shows that case matters: 'Fact' is not 'fact'.
        row("new entry of blank text", u"{'canonChanges':[{'kind':'fact','text':' \\n '}]}"_s, true,
            "A new bible entry needs a supported kind and text.");
        row("new entry of unknown kind", u"{'canonChanges':[{'kind':'Fact','text':'x'}]}"_s, true,
            "A new bible entry needs a supported kind and text.");
        // A change with an id is an update and needs neither kind nor text, unlike a new entry,
        // which has no id.
        row("update of a known entry", u"{'canonChanges':[{'id':'%1','status':'resolved'}]}"_s.arg(knownID), true, "");
        row("update of a known entry, bad status", u"{'canonChanges':[{'id':'%1','status':'done'}]}"_s.arg(knownID),
            true, "A bible status is unsupported.");
        row("update of an unknown entry", u"{'canonChanges':[{'id':'canon-9-9'}]}"_s, true,
            "A bible update references an unknown entry. New entries must omit id.");
        // Without a story there are no entries to look the id up in, so its form decides, and
        // 'bridge' does not have it.
        row("update off the pattern", u"{'canonChanges':[{'id':'bridge'}]}"_s, false,
            "A bible update references an unknown entry. New entries must omit id.");
        // The form must cover the whole id. A pattern that lets its end match before a final line
        // break would accept this one.
        row("update with a line break after the id", u"{'canonChanges':[{'id':'canon-1-2\\n'}]}"_s, false,
            "A bible update references an unknown entry. New entries must omit id.");
        // This id passes the check of its form, since the error is about the status. It shows the
        // order too: id first, then status.
        row("legacy form without story, bad status", u"{'canonChanges':[{'id':'canon-3-legacy','status':'open'}]}"_s,
            false, "A bible status is unsupported.");
        // Sanitising leaves a string entry as it is; the effect check then refuses it.
        row("string meter change", u"{'meterChanges':['odd',{'character':'Mara','value':1,'cheat':true}]}"_s, true,
            "A meterChanges entry is invalid.");
        row("effects are parsed as new", u"{'you':{'look':'tall'}}"_s, true,
            "A generated player overlay contains unsupported fields.");
        row("choice Special of text", u"{'choices':[{'text':'a','specialId':'gust'},{'text':'b'}]}"_s, true, "");
        // The Special of a choice is checked for its type here: text passes and a number does not.
        row("choice Special as a number", u"{'choices':[{'text':'a','specialId':7},{'text':'b'}]}"_s, true,
            "A choice Special identity is unsupported.");
        // With no story to take declared axes from, the 'trust' axis is still accepted.
        row("kit axes without story", u"{'meterChanges':[{'character':'Mara','axis':'trust','value':3}]}"_s, false, "");
    }

    // The gate throws on refusal, so the comparison after the call is reached only by an accepted
    // scene, and it fails any row that expected a message. Refusals must also be of the invalid
    // case, so the right sentence on another kind of error does not pass.
    void refusals()
    {
        QFETCH(QString, scene);
        QFETCH(bool, withStory);
        QFETCH(QString, message);
        const StoryScene parsed = generatedScene(scene);
        try {
            validateGeneratedScene(parsed, withStory ? std::optional(recordedStory()) : std::nullopt);
            QCOMPARE(QString(), message);
        } catch (const StoryMechanicsError &error) {
            QCOMPARE(error.errorCase(), StoryMechanicsError::Case::invalid);
            QCOMPARE(error.message(), message);
        }
    }

    // The input mixes members the host fills in itself, empty or false change members, and members
    // the narrator may set. Only the last group may come through, and the caller's scene must not
    // change.
    void returnsTheCleanedScene()
    {
        const StoryScene parsed = generatedScene(
            u"{'image':'file:///tmp/x.png','requestId':'scene-1','chosen':'a','tessary.turnUndo.v1':{},"
            "'tessary.canonUndo.v1':{},'tessary.turnUndo.v2':1,'narvex.characterEdits.v1':{'version':1,'edits':[]},"
            "'transferPolicy':{},'provenance':'x','endingChanges':[],'achievementChanges':false,"
            "'meterChanges':[{'character':'Mara','axis':'trust','value':3,'cheat':true,'userAuthored':true}],"
            "'relationshipChanges':[{'character':'Mara','value':2,'cheat':false}],"
            "'shot':'wide','protagonistPose':'kneeling','locationName':'Mill'}"_s);
        const StoryScene cleaned = validateGeneratedScene(parsed, recordedStory());
        QCOMPARE(cleaned.image, std::nullopt);
        QCOMPARE(cleaned.requestId, std::nullopt);
        QCOMPARE(cleaned.chosen, std::nullopt);
        QCOMPARE(cleaned.narration, parsed.narration);
        QCOMPARE(cleaned.choices, parsed.choices);
        // The whole set of extensions is compared, so a member left over fails as surely as one
        // that is lost. The version 2 was not in the input: a missing version is filled in, though
        // a wrong one is refused. The cheat and userAuthored marks go whatever their value, and
        // the rest of each entry stays.
        QCOMPARE(JSONValue(cleaned.extensions),
                 JSONValue(jobject("{'mechanicsVersion':2,'meterChanges':[{'character':'Mara','axis':'trust',"
                                   "'value':3}],'relationshipChanges':[{'character':'Mara','value':2}],"
                                   "'shot':'wide','protagonistPose':'kneeling','locationName':'Mill'}")));
        // The parsed scene is left as it was.
        QCOMPARE(parsed.requestId, u"scene-1"_s);
        QVERIFY(parsed.extensions.contains(u"tessary.turnUndo.v1"_s));
    }
};

QTEST_GUILESS_MAIN(tst_StoryGeneratedScene)
#include "tst_StoryGeneratedScene.moc"
