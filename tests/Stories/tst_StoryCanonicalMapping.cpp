/*
 * Maps small stories, written with single quotes and passed through j(), with
 * documentFromCanonicalJSON and compares what comes out. mapped() turns both outcomes, an object
 * or a StoryTransferError, into one variant, so a table row can expect either. Rows from
 * maps_data() go to maps(), which compares the refusal sentence or the members the row names. A
 * fixed time and identity make the output repeatable; one test leaves them out to see the
 * identities the mapping makes by itself.
 */
#include "BoundedStoryJSONReader.h"
#include "ImageFixtures.h"
#include "SingleQuotedJSON.h"
#include "StoryCanonicalMapping.h"
#include "StoryTransferError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The same number stands as text in the expected story of the first test, so both must change
// together.
constexpr double now = 1767225600000;

// Time and identity are passed as functions, time first. Constant results let a test compare a
// whole mapped story, where a real clock or a new id would differ at each run.
CanonicalStoryDefaults fixedDefaults()
{
    return CanonicalStoryDefaults{[] { return now; }, [] { return u"NEW-ID"_s; }};
}

// withPortraitURI() calls this once for a row's input and once for its expected members, so the
// row needs the same image bytes both times.
QString pngURI()
{
    return u"data:image/png;base64,"_s + QString::fromLatin1(pngImage(2, 2).toBase64());
}

// The mapping's result, or "refused: <sentence>".
std::variant<JSONValue::Object, QString> mapped(const QByteArray &input)
{
    try {
        return documentFromCanonicalJSON(parseStoryJSONObject(input), fixedDefaults());
    } catch (const StoryTransferError &error) {
        return u"refused: "_s + error.message();
    }
}

QByteArray withPortraitURI(const char *text)
{
    QByteArray json = j(text);
    // Each PNG in the text is replaced, so a row can't use these letters in a name or value of its
    // own.
    json.replace("PNG", pngURI().toLatin1());
    return json;
}

} // namespace

class tst_StoryCanonicalMapping : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Compares the whole object, so an extra member fails here, unlike in maps(). An empty facts
    // object is enough for a story: title falls back to a fixed text that also fills facts, and
    // draft is true because there are no scenes.
    void fillsTheDefaultsOfABareStory()
    {
        const auto result = mapped(j("{'facts':{}}"));
        QVERIFY(std::holds_alternative<JSONValue::Object>(result));
        const JSONValue::Object expected = parseStoryJSONObject(
            j("{'schemaVersion':1,'id':'NEW-ID','title':'Imported story','tone':'','opening':'','seed':'',"
              "'scenes':[],'draft':true,'createdAt':1767225600000,'updatedAt':1767225600000,'authorVars':{},"
              "'authorCast':[],'facts':{'title':'Imported story','protagonist':'','goal':'','tone':'',"
              "'targetScenes':0,'plotPoints':[],'achievements':[]}}"));
        QCOMPARE(JSONValue(std::get<JSONValue::Object>(result)), JSONValue(expected));
    }

    void newIdentitiesAreRandomUpperCaseUUIDs()
    {
        // Called without defaults, so the id comes from the mapping's own source.
        const QString first =
            *jsonMember(documentFromCanonicalJSON(parseStoryJSONObject(j("{'facts':{}}"))), u"id"_s)->stringValue();
        const QString second =
            *jsonMember(documentFromCanonicalJSON(parseStoryJSONObject(j("{'facts':{}}"))), u"id"_s)->stringValue();
        // 36 characters are 32 hex digits and four hyphens, which rules out the form in braces
        // that QUuid::fromString() also reads. A malformed text would give a null UUID.
        QCOMPARE(first.size(), 36);
        QCOMPARE(first, first.toUpper());
        QVERIFY(!QUuid::fromString(first).isNull());
        QVERIFY(first != second);
    }

    // Each row: the input, then the top-level members the result must hold (as a JSON object)
    // and the members it must not hold; or the refusal.
    void maps_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("holds");
        QTest::addColumn<QStringList>("lacks");
        QTest::addColumn<QString>("refusal");

        const QString noFacts = u"refused: The story has no authored facts."_s;
        const QString badScenes =
            u"refused: Story scenes must be an array of scene objects. No history was imported."_s;
        const QString badTable = u"refused: The portrait table version is unsupported."_s;
        const QString noPortrait = u"refused: A portrait marker has no matching image."_s;
        const auto refused = [](const char *name, const QByteArray &input, const QString &refusal) {
            QTest::newRow(name) << input << QByteArray() << QStringList() << refusal;
        };
        const auto holds = [](const char *name, const QByteArray &input, const QByteArray &members,
                              const QStringList &lacks = {}) {
            QTest::newRow(name) << input << members << lacks << QString();
        };

        refused("empty object", j("{}"), noFacts);
        refused("only scenes", j("{'scenes':[]}"), noFacts);
        refused("null facts", j("{'facts':null}"), noFacts);
        refused("facts a list", j("{'facts':[]}"), noFacts);
        // Facts are missing here too, yet the version sentence is expected: the version is checked
        // first.
        refused("version 2 before facts", j("{'schemaVersion':2}"),
                u"refused: This canonical story version is unsupported."_s);
        refused("version a text", j("{'schemaVersion':'1','facts':{}}"),
                u"refused: This canonical story version is unsupported."_s);
        refused("version true", j("{'schemaVersion':true,'facts':{}}"),
                u"refused: This canonical story version is unsupported."_s);
        holds("version 1.0", j("{'schemaVersion':1.0,'facts':{}}"), j("{'schemaVersion':1}"));

        // A title that is no text counts as absent, so 5 and null give way to 'Keeper'. An empty
        // text counts as present and becomes 'Imported story' instead.
        holds("numeric title gives way to the facts'", j("{'title':5,'facts':{'title':'Keeper'}}"),
              j("{'title':'Keeper','facts':{'title':'Keeper','protagonist':'','goal':'','tone':'','targetScenes':0,"
                "'plotPoints':[],'achievements':[]}}"));
        holds("empty title, facts title kept", j("{'title':'','facts':{'title':'Keeper'}}"),
              j("{'title':'Imported story'}"));
        holds("null title is no title", j("{'title':null,'facts':{'title':'Keeper'}}"), j("{'title':'Keeper'}"));
        // Filling runs both ways: 'Top' goes down into facts, 'Dry' comes up from them.
        holds("top title fills the facts", j("{'title':'Top','facts':{'tone':'Dry'}}"),
              j("{'title':'Top','tone':'Dry','facts':{'title':'Top','protagonist':'','goal':'','tone':'Dry',"
                "'targetScenes':0,'plotPoints':[],'achievements':[]}}"));
        // Kinds are not checked for these members when they are present, null included. The
        // missing updatedAt takes createdAt, 5, not the clock's time.
        holds("present values pass unchanged",
              j("{'id':7,'tone':3,'seed':'s','opening':null,'createdAt':5,'facts':{}}"),
              j("{'id':7,'tone':3,'seed':'s','opening':null,'createdAt':5,'updatedAt':5}"));

        holds("scenes make no draft", j("{'facts':{},'scenes':[{'narration':'N'}]}"), j("{'draft':false}"));
        holds("an explicit draft passes", j("{'facts':{},'draft':'yes','scenes':[{'narration':'N'}]}"),
              j("{'draft':'yes'}"));
        holds("premise moves to opening", j("{'facts':{},'premise':'P'}"), j("{'opening':'P'}"), {u"premise"_s});
        holds("premise dropped beside opening", j("{'facts':{},'premise':'P','opening':'O'}"), j("{'opening':'O'}"),
              {u"premise"_s});
        holds("cast moves to authorCast", j("{'facts':{},'cast':[{'name':'Mara'}]}"),
              j("{'authorCast':[{'name':'Mara'}]}"), {u"cast"_s});
        holds("cast dropped beside authorCast", j("{'facts':{},'cast':[{'name':'A'}],'authorCast':[{'name':'B'}]}"),
              j("{'authorCast':[{'name':'B'}]}"), {u"cast"_s});
        // The name becomes the key and leaves the entry. Of two entries called key the later wins,
        // giving number 2; the entry named 3 and the one without a name are dropped.
        holds("vars list",
              j("{'facts':{},'vars':[{'name':'key','type':'flag','value':false},{'name':3,'value':1},"
                "{'name':'key','type':'number','value':2},{'value':9}]}"),
              j("{'authorVars':{'key':{'type':'number','value':2}}}"), {u"vars"_s});
        // One element that is no object, 5, voids the whole list, so 'a' is lost as well.
        holds("vars not a list of objects", j("{'facts':{},'vars':[{'name':'a'},5]}"), j("{'authorVars':{}}"),
              {u"vars"_s});
        holds("authorVars beats vars", j("{'facts':{},'authorVars':{'x':{}},'vars':[{'name':'y'}]}"),
              j("{'authorVars':{'x':{}}}"), {u"vars"_s});

        // An entry with _d equal to 1 is laid over the last full entry of that name. Mara starts
        // sitting and calm; scene 2 changes only her mood; scene 3 drops pose through _x and adds
        // a smile, while _o stays 1 although the delta says 2. Ivo has no earlier entry, so his
        // delta stands alone without _d and _x. A _d of 2 or true, or an entry without a name, is
        // no delta and passes unchanged.
        holds("delta characters",
              j("{'facts':{},'scenes':["
                "{'characters':[{'name':'Mara','pose':'sitting','mood':'calm','_o':1}]},"
                "{'characters':[{'name':'Mara','_d':1,'mood':'tense'}]},"
                "{'characters':[{'name':'Mara','_d':1.0,'_x':['pose'],'expression':'smile','_o':2},"
                "{'name':'Ivo','_d':1,'_x':['x'],'hair':'red'},{'name':'Nia','_d':2,'hair':'dark'},"
                "{'name':'Ana','_d':true,'hair':'grey'},{'_d':1,'mood':'nameless'},{}]}]}"),
              j("{'scenes':["
                "{'characters':[{'name':'Mara','pose':'sitting','mood':'calm','_o':1}]},"
                "{'characters':[{'name':'Mara','pose':'sitting','mood':'tense','_o':1}]},"
                "{'characters':[{'name':'Mara','mood':'tense','_o':1,'expression':'smile'},"
                "{'name':'Ivo','hair':'red'},{'name':'Nia','_d':2,'hair':'dark'},"
                "{'name':'Ana','_d':true,'hair':'grey'},{'_d':1,'mood':'nameless'},{}]}]}"));
        // One 3 in _x makes the whole list count for nothing, so pose survives. The base may also
        // come from the same scene.
        holds("a delta's _x of other values removes nothing",
              j("{'facts':{},'scenes':[{'characters':[{'name':'M','pose':'p'},{'name':'M','_d':1,'_x':['pose',3]}]}]}"),
              j("{'scenes':[{'characters':[{'name':'M','pose':'p'},{'name':'M','pose':'p'}]}]}"));
        refused("null scenes", j("{'facts':{},'scenes':null}"), badScenes);
        refused("a scene that is no object", j("{'facts':{},'scenes':[{},5]}"), badScenes);
        // Scenes are counted from 1 and the empty first one counts, hence scene 2.
        refused("null characters, empty scenes counted", j("{'facts':{},'scenes':[{},{'characters':null}]}"),
                u"refused: Scene 2 characters must be an array of character objects."_s);
        refused("characters an object", j("{'facts':{},'scenes':[{'characters':{'name':'M'}}]}"),
                u"refused: Scene 1 characters must be an array of character objects."_s);

        holds("a portrait table that is no object stays", j("{'facts':{},'portraitAssets':'none'}"),
              j("{'portraitAssets':'none'}"));
        refused("portrait table version 2", j("{'facts':{},'portraitAssets':{'version':2,'items':{}}}"), badTable);
        refused("portrait table without items", j("{'facts':{},'portraitAssets':{'version':1}}"), badTable);
        refused("portrait item a number", j("{'facts':{},'portraitAssets':{'version':1,'items':{'a':5}}}"), badTable);
        // The marker is looked up by the part after the colon, here m, in cast, scene characters
        // and edit history alike. The second Mara is a delta and must carry the resolved picture
        // too. The table itself is gone afterwards.
        holds("portrait markers resolved everywhere",
              withPortraitURI("{'facts':{},'portraitAssets':{'version':1,'items':{'m':'PNG'}},"
                              "'cast':[{'name':'Mara','ref':'story-portrait:m'}],"
                              "'scenes':[{'characters':[{'name':'Mara','portrait':'story-portrait:m'},"
                              "{'name':'Mara','_d':1,'mood':'x'}]}],"
                              "'narvex.editHistory.v1':{'events':[{'effects':{'addedCast':[{'name':'Ivo','ref':'story-"
                              "portrait:m'}]}}]}}"),
              withPortraitURI(
                  "{'authorCast':[{'name':'Mara','ref':'PNG'}],"
                  "'scenes':[{'characters':[{'name':'Mara','portrait':'PNG'},"
                  "{'name':'Mara','portrait':'PNG','mood':'x'}]}],"
                  "'narvex.editHistory.v1':{'events':[{'effects':{'addedCast':[{'name':'Ivo','ref':'PNG'}]}}]}}"),
              {u"portraitAssets"_s});
        refused("a marker whose item is no picture",
                j("{'facts':{},'portraitAssets':{'version':1,'items':{'m':'https://x/a.png'}},"
                  "'authorCast':[{'name':'M','ref':'story-portrait:m'}]}"),
                noPortrait);
        refused("a marker without an item",
                j("{'facts':{},'portraitAssets':{'version':1,'items':{}},'authorCast':[{'name':'M','ref':'story-"
                  "portrait:m'}]}"),
                noPortrait);

        // Three keys are dropped and listed in lacks, because maps() would not notice them
        // otherwise.
        holds("keys that never appear and keys that pass",
              j("{'facts':{},'sceneCharacterEncoding':'delta','_draft':true,'_storyId':'x',"
                "'transferProvenance':{'sourceApp':'other'},'tessary.canon.v1':{'version':1}}"),
              j("{'transferProvenance':{'sourceApp':'other'},'tessary.canon.v1':{'version':1}}"),
              {u"sceneCharacterEncoding"_s, u"_draft"_s, u"_storyId"_s});
    }

    // QtTest runs maps_data() first, then this once per row.
    void maps()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, holds);
        QFETCH(QStringList, lacks);
        QFETCH(QString, refusal);

        const auto result = mapped(input);
        if (!refusal.isEmpty()) {
            QVERIFY(std::holds_alternative<QString>(result));
            QCOMPARE(std::get<QString>(result), refusal);
            return;
        }
        // Tells why a row was refused by printing the sentence; std::get on the wrong alternative
        // would throw instead.
        if (const QString *error = std::get_if<QString>(&result))
            QFAIL(qPrintable(*error));
        const JSONValue::Object &output = std::get<JSONValue::Object>(result);
        const JSONValue::Object expected = parseStoryJSONObject(holds);
        // Only members named in the row are compared, but each in full: a nested object with one
        // more or one fewer member fails. Further top-level members go unnoticed unless lacks
        // names them.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const JSONValue *actual = jsonMember(output, it.key());
            QVERIFY2(actual, qPrintable(it.key()));
            QVERIFY2(
                *actual == it.value(),
                qPrintable(it.key() + u": "_s + QString::fromUtf8(json::encode(*actual, json::compactSortedForm))));
        }
        for (const QString &key : lacks)
            QVERIFY2(!output.contains(key), qPrintable(key));
    }
};

QTEST_GUILESS_MAIN(tst_StoryCanonicalMapping)
#include "tst_StoryCanonicalMapping.moc"
