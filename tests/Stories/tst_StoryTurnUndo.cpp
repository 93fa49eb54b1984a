/*
 * Tests how a story document takes a scene's change set into its canon ledger and how a turn is
 * undone. Ledger, change set and undo records are JSON values in the extensions of the document or
 * of a scene, so the tests write them as text, valid or not. Table rows name the expected error in
 * one of two columns, refusal for a ValidationError and decoding for a JsonCodingError, and then
 * check that a failed call changed nothing. The later tests play a whole turn with afterTurn, take
 * it back with afterUndo and compare the file form byte for byte.
 */
#include "StoryCanonLedger.h"
#include "StoryDocument.h"
#include "StoryFixtures.h"
#include "StoryTurnUndo.h"
#include "TestPaths.h"

#include <QtTest>

#include <optional>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using Ledger = StoryCanonLedger;
using Case = StoryCanonLedger::ValidationError::Case;
using CodingKind = json::JsonCodingError::Kind;
namespace keys = storyextensionkeys;

namespace {

// Fills the refusal or decoding column of a row that expects no error of that kind.
constexpr int noError = -1;

JSONValue jsonValue(const QByteArray &json)
{
    // Integers are read exactly, which the golden test needs: its revision of 9223372036854775805
    // would not survive as a double.
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(json, true)), json::IntegerLiterals::exact);
}

StoryDocument fixtureStory()
{
    return StoryDocument::decoded(storyJSON());
}

// The fixture story with this ledger stored (none for an empty text).
StoryDocument storyWithLedger(const QByteArray &ledger)
{
    StoryDocument document = fixtureStory();
    // The value goes in without validation, so a test can store a ledger that the document would
    // refuse to read.
    if (!ledger.isEmpty())
        document.extensions.insert(keys::canonLedger(), jsonValue(ledger));
    return document;
}

StoryScene narratedScene(const QString &narration, const std::optional<QByteArray> &delta = std::nullopt)
{
    StoryScene scene;
    scene.narration = narration;
    scene.choices = {StoryChoice{u"Go on"_s, std::nullopt, {}}, StoryChoice{u"Turn back"_s, std::nullopt, {}}};
    // The change set is put in as received; no text means that the scene has no such member at
    // all.
    if (delta)
        scene.extensions.insert(keys::canonDelta(), jsonValue(*delta));
    return scene;
}

// A turn as the story coordinator runs it on its working copy: the record of the document as
// it stands, the player's action on the last scene, the change set, the storyline, the
// record stored in the new scene, the scene appended.
StoryDocument afterTurn(StoryDocument document, StoryScene scene, const std::optional<QString> &action,
                        const QString &storyline = {})
{
    // Must come first: the lines below change the action, the ledger and the storyline, and a
    // later capture would record the new values as the old ones.
    const StoryTurnUndo record = StoryTurnUndo::capture(document);
    // An opening turn has no earlier scene that could hold the action.
    if (action && !document.scenes.isEmpty())
        document.scenes.last().chosen = action;
    // Changes the document's ledger and returns the scene to keep, with the record of the replaced
    // ledger in it; the scene passed in must not be used after this.
    scene = document.applyCanonDelta(scene);
    if (!storyline.isEmpty())
        document.extensions.insert(keys::storyline(), storyline);
    // Added to the returned scene, and before the append, since the document stores the scene by
    // value.
    scene.extensions.insert(keys::turnUndo(), storyExtensionValue(record));
    document.scenes.append(scene);
    document.draft = false;
    return document;
}

// Undo of the last turn as the coordinator runs it, with the way for scenes stored without a
// turn record.
StoryDocument afterUndo(StoryDocument document)
{
    // Taken out before the undo, because applyTurnUndo sets the action of the scene that is then
    // last. The list must not be empty.
    const StoryScene removed = document.scenes.takeLast();
    // False means that the scene has no turn record, and the older way below takes over. A damaged
    // record throws instead, so it does not get there.
    if (document.applyTurnUndo(removed))
        return document;
    document.restoreCanonUndo(removed);
    // Without scenes the story is a draft again and has no storyline.
    if (document.scenes.isEmpty()) {
        document.extensions.remove(keys::storyline());
        document.draft = true;
        return document;
    }
    StoryScene &last = document.scenes.last();
    last.chosen.reset();
    // A missing summary reads as a default JSONValue, which has no string, so it ends in the
    // branch that removes the storyline, as an empty one does.
    const JSONValue summary = last.extensions.value(u"storylineSummary"_s);
    if (summary.stringValue() && !summary.stringValue()->isEmpty())
        document.extensions.insert(keys::storyline(), summary);
    else
        document.extensions.remove(keys::storyline());
    return document;
}

// The cast entry is valid because "mara" is also an entity.
const QByteArray marasLedger =
    j("{'version':1,'revision':7,'entities':{'mara':'The keeper'},'facts':{'storm':'It will not stop'},"
      "'relationships':{},'cast':{'mara':{'goal':'Keep the light','status':'Tired'}}}");

} // namespace

class tst_StoryTurnUndo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The stored ledger is read and validated; what fails stays stored as it was.
    void canonLedger_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<int>("decoding");
        QTest::addColumn<QString>("description");
        QTest::newRow("none: the empty ledger") << QByteArray() << noError << noError << QString();
        QTest::newRow("a valid ledger") << marasLedger << noError << noError << QString();
        QTest::newRow("version 2") << j(
            "{'version':2,'revision':0,'entities':{},'facts':{},'relationships':{},'cast':{}}")
                                   << int(Case::invalidCanon) << noError << QString();
        // The cast names "x", but there is no entity of that name.
        QTest::newRow("dangling cast entry")
            << j("{'version':1,'revision':0,'entities':{},'facts':{},'relationships':{},"
                 "'cast':{'x':{'goal':'','status':''}}}")
            << int(Case::danglingEntity) << noError << QString();
        QTest::newRow("no revision") << j("{'version':1,'entities':{},'facts':{},'relationships':{},'cast':{}}")
                                     << noError << int(CodingKind::keyNotFound) << u"Missing revision"_s;
        // A stored null differs from no ledger at all: the first is an error, the second reads as
        // the empty ledger.
        QTest::newRow("null") << QByteArray("null") << noError << int(CodingKind::valueNotFound) << QString();
    }
    void canonLedger()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, refusal);
        QFETCH(int, decoding);
        QFETCH(QString, description);
        const StoryDocument document = storyWithLedger(stored);
        try {
            const Ledger ledger = document.canonLedger();
            // Reached only when nothing was thrown, so a row that expects an error fails here if
            // the ledger is read after all.
            QCOMPARE(refusal, noError);
            QCOMPARE(decoding, noError);
            QCOMPARE(ledger, stored.isEmpty() ? Ledger() : json::decode<Ledger>(stored));
        } catch (const Ledger::ValidationError &error) {
            // An error of the wrong kind fails too, since its number is compared with -1.
            QCOMPARE(int(error.errorCase()), refusal);
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(int(error.kind()), decoding);
            if (!description.isEmpty())
                QCOMPARE(error.description(), description);
            // The path begins with the extension's key, so the message tells which stored value
            // could not be read.
            QVERIFY(error.path().startsWith(u"tessary.canon.v1"_s));
        }
        // Compared with a story built afresh from the same text, so the check does not depend on
        // the object that was read.
        QCOMPARE(document, storyWithLedger(stored));
    }

    // A scene's change set, refused or taken; a refused one leaves the document as it was,
    // byte for byte in its file form.
    void applyCanonDelta_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("delta");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<int>("decoding");
        // The three helpers fill the two error columns, so that a row can state at most one kind
        // of error.
        const auto refused = [](const char *name, const QByteArray &stored, const QByteArray &delta, Case refusal) {
            QTest::newRow(name) << stored << delta << int(refusal) << noError;
        };
        const auto unreadable = [](const char *name, const QByteArray &stored, const QByteArray &delta,
                                   CodingKind kind) { QTest::newRow(name) << stored << delta << noError << int(kind); };
        const auto taken = [](const char *name, const QByteArray &stored, const QByteArray &delta) {
            QTest::newRow(name) << stored << delta << noError << noError;
        };
        // A set ending in a fact step whose value pads its JSON text, as the scene holds it, to `bytes`.
        const auto ofSize = [](qsizetype bytes, const QByteArray &steps = {}) {
            // The padding is what remains after head and end. Without extra steps these take 60
            // and 4 bytes, so a set of 65,536 bytes holds 65,472 letters.
            const QByteArray head = j("{'version':1,'operations':[") + steps + j("{'kind':'fact','id':'f','value':'");
            const QByteArray end = j("'}]}");
            return head + QByteArray(bytes - head.size() - end.size(), 'a') + end;
        };

        refused("not an object", marasLedger, "[]", Case::invalidDelta);
        refused("a member besides version and operations", marasLedger, j("{'version':1,'operations':[],'note':'x'}"),
                Case::invalidDelta);
        refused("no operations", marasLedger, j("{'version':1}"), Case::invalidDelta);
        refused("operations not an array", marasLedger, j("{'version':1,'operations':{}}"), Case::invalidDelta);
        refused("an operation that is not an object", marasLedger, j("{'version':1,'operations':['x']}"),
                Case::invalidDelta);
        // Refused for its name and not for the number of members: this operation has four, but
        // "why" is none of kind, id, value, relationship and cast.
        refused("an operation with a sixth member", marasLedger,
                j("{'version':1,'operations':[{'kind':'fact','id':'f','value':'v','why':'x'}]}"), Case::invalidDelta);
        // A missing version is a decoding error, while missing operations and a wrong version are
        // refusals.
        unreadable("no version", marasLedger, j("{'operations':[]}"), CodingKind::keyNotFound);
        unreadable("an unknown kind", marasLedger, j("{'version':1,'operations':[{'kind':'place','id':'p'}]}"),
                   CodingKind::dataCorrupted);
        refused("version 2", marasLedger, j("{'version':2,'operations':[]}"), Case::invalidDelta);
        refused("65,537 bytes", marasLedger, ofSize(65537), Case::invalidDelta);
        // Measured as the scene holds it: a null payload counts although reading drops it.
        refused("65,537 bytes with a null payload", marasLedger,
                ofSize(65537, j("{'kind':'fact','id':'g','value':null},")), Case::invalidDelta);
        // The largest size that is accepted; one byte more is refused above.
        taken("65,536 bytes", marasLedger, ofSize(65536));
        // The ledger knows "mara" but not "tom", and the set does not add him.
        refused("a relationship naming no entity", marasLedger,
                j("{'version':1,'operations':[{'kind':'relationship','id':'r','relationship':"
                  "{'source':'mara','target':'tom','kind':'sister'}}]}"),
                Case::danglingEntity);
        // The stored ledger is validated even when the set has nothing to change.
        refused("a stored ledger of version 2",
                j("{'version':2,'revision':0,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
                j("{'version':1,'operations':[]}"), Case::invalidCanon);
        unreadable("a stored ledger that is not an object", "5", j("{'version':1,'operations':[]}"),
                   CodingKind::typeMismatch);
        // Even an empty set counts as a change: the revision goes from 7 to 8.
        taken("an empty set", marasLedger, j("{'version':1,'operations':[]}"));
        // The relationship may name an entity that an earlier step of the same set adds. Its extra
        // member is kept, unlike an extra member of the operation itself.
        taken("a relationship with a member of its own", marasLedger,
              j("{'version':1,'operations':[{'kind':'entity','id':'tom','value':'A sailor'},"
                "{'kind':'relationship','id':'r','relationship':{'source':'mara','target':'tom','kind':'sister',"
                "'since':'birth'}}]}"));
    }
    void applyCanonDelta()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, delta);
        QFETCH(int, refusal);
        QFETCH(int, decoding);
        StoryDocument document = storyWithLedger(stored);
        const StoryDocument before = document;
        // The file form is compared as well as the values, to catch a difference that equality
        // might not show.
        const QByteArray fileBefore = json::encode(document, json::prettySortedForm);
        const StoryScene scene = narratedScene(u"The door opens."_s, delta);
        try {
            const StoryScene kept = document.applyCanonDelta(scene);
            QCOMPARE(refusal, noError);
            QCOMPARE(decoding, noError);
            // The scene keeps the change set as it was received, not a form rewritten from the
            // decoded one.
            QCOMPARE(kept.extensions.value(keys::canonDelta()), scene.extensions.value(keys::canonDelta()));
            // The undo record is the stored value of the old ledger, so it can be put back as it
            // was.
            QCOMPARE(kept.extensions.value(keys::canonUndo()), before.extensions.value(keys::canonLedger()));
            const Ledger ledger = document.canonLedger();
            QCOMPARE(ledger.revision, before.canonLedger().revision + 1);
            if (delta.contains("since"))
                QCOMPARE(ledger.relationships.value(u"r"_s).extensions,
                         JSONValue::Object({{u"since"_s, JSONValue(u"birth"_s)}}));
            // The comparisons after the try block are for failed calls only; a successful one has
            // changed the document.
            return;
        } catch (const Ledger::ValidationError &error) {
            QCOMPARE(int(error.errorCase()), refusal);
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(int(error.kind()), decoding);
        }
        QCOMPARE(document, before);
        QCOMPARE(json::encode(document, json::prettySortedForm), fileBefore);
    }

    // The first set of a story records that there was no ledger; a later one the ledger it
    // replaced, as stored; a scene without a set loses an undo record it brought.
    void canonUndoRecords()
    {
        StoryDocument document = fixtureStory();
        StoryScene first = narratedScene(u"One."_s, j("{'version':1,'operations':[{'kind':'entity','id':'mara',"
                                                      "'value':'The keeper'}]}"));
        // A scene may arrive with this member already set; the next call must overwrite it, or a
        // later undo would store this text as the ledger.
        first.extensions.insert(keys::canonUndo(), JSONValue(u"brought by the model"_s));
        first = document.applyCanonDelta(first);
        // The fallback "absent" tells a recorded null, meaning that there was no ledger before,
        // from a missing record.
        QCOMPARE(first.extensions.value(keys::canonUndo(), JSONValue(u"absent"_s)), JSONValue());
        const JSONValue firstLedger = document.extensions.value(keys::canonLedger());
        QCOMPARE(firstLedger, jsonValue(j("{'version':1,'revision':1,'entities':{'mara':'The keeper'},'facts':{},"
                                          "'relationships':{},'cast':{}}")));

        StoryScene second = document.applyCanonDelta(
            narratedScene(u"Two."_s, j("{'version':1,'operations':[{'kind':'fact','id':'storm','value':'Rising'}]}")));
        QCOMPARE(second.extensions.value(keys::canonUndo()), firstLedger);
        // The first set made revision 1 and the second makes 2.
        QCOMPARE(document.canonLedger().revision, 2);

        const StoryDocument before = document;
        StoryScene plain = narratedScene(u"Three."_s);
        // Even a null must go here: kept, it would make restoreCanonUndo remove the ledger that
        // earlier scenes built.
        plain.extensions.insert(keys::canonUndo(), JSONValue());
        plain = document.applyCanonDelta(plain);
        QVERIFY(!plain.extensions.contains(keys::canonUndo()));
        QCOMPARE(document, before);

        // Putting the replaced ledgers back, newest first, ends with no ledger at all.
        document.restoreCanonUndo(second);
        QCOMPARE(document.extensions.value(keys::canonLedger()), firstLedger);
        // The first scene's record is null, so this step removes the ledger.
        document.restoreCanonUndo(first);
        QVERIFY(!document.extensions.contains(keys::canonLedger()));
    }

    // A scene's canon undo record as it stands: JSON null removes the ledger, anything else is
    // stored even when it is no valid ledger, and a scene without one changes nothing.
    void restoreCanonUndo_data()
    {
        QTest::addColumn<QByteArray>("record"); // empty: the scene has none
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("null") << QByteArray("null") << QByteArray();
        QTest::newRow("a ledger") << marasLedger << marasLedger;
        // The record is put back without validation, so a ledger that was unusable before the turn
        // is unusable again after the undo.
        QTest::newRow("an object that is no ledger") << j("{'version':9}") << j("{'version':9}");
        // The expected text is the ledger that the test starts with.
        QTest::newRow("none") << QByteArray()
                              << j("{'version':1,'revision':1,'entities':{},'facts':{},"
                                   "'relationships':{},'cast':{}}");
    }
    void restoreCanonUndo()
    {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, expected);
        StoryDocument document =
            storyWithLedger(j("{'version':1,'revision':1,'entities':{},'facts':{},'relationships':{},'cast':{}}"));
        StoryScene removed = narratedScene(u"Gone."_s);
        if (!record.isEmpty())
            removed.extensions.insert(keys::canonUndo(), jsonValue(record));
        document.restoreCanonUndo(removed);
        // An empty expected text builds a story without the member, so a ledger left behind as
        // null would fail.
        QCOMPARE(document, storyWithLedger(expected));
    }

    // The turn record of a removed scene: what it restores, and what makes it fail with the
    // document unchanged.
    void applyTurnUndo_data()
    {
        QTest::addColumn<QByteArray>("record"); // empty: the scene has none
        QTest::addColumn<bool>("keepScene");    // a scene is left after the removed one
        QTest::addColumn<int>("refusal");
        QTest::addColumn<int>("decoding");
        QTest::addColumn<QByteArray>("canon");     // the ledger after; empty: none
        QTest::addColumn<QByteArray>("storyline"); // the storyline after; empty: none
        QTest::addColumn<QByteArray>("chosen");    // the last scene's chosen after; empty: none
        QTest::addColumn<bool>("draft");
        // The revision alone tells the two ledgers apart: 2 is in place before the undo, 1 is what
        // the record restores.
        const QByteArray now = j("{'version':1,'revision':2,'entities':{},'facts':{},'relationships':{},'cast':{}}");
        const QByteArray then = j("{'version':1,'revision':1,'entities':{},'facts':{},'relationships':{},'cast':{}}");
        // The document before the undo holds `now`, the storyline "Later", chosen "Climb", draft false.
        QTest::newRow("everything recorded")
            << j("{'version':1,'canon':") + then + j(",'storyline':'Earlier','chosen':'Wait','draft':false}") << true
            << noError << noError << then << QByteArray("\"Earlier\"") << QByteArray("Wait") << false;
        // What the record leaves out was absent before the turn, so ledger, storyline and action
        // are removed. The draft flag is the one member besides the version that must be there.
        QTest::newRow("nothing recorded but the draft flag")
            << j("{'version':1,'draft':true}") << true << noError << noError << QByteArray() << QByteArray()
            << QByteArray() << true;
        // The unknown member "other" is passed over and does not make the record invalid.
        QTest::newRow("nulls read as absent")
            << j("{'version':1,'canon':null,'storyline':null,'chosen':null,'draft':false,'other':1}") << true << noError
            << noError << QByteArray() << QByteArray() << QByteArray() << false;
        // The recorded action has no scene to go to and is dropped, while the rest is still
        // restored.
        QTest::newRow("no scene left") << j("{'version':1,'canon':") + then + j(",'chosen':'Wait','draft':true}")
                                       << false << noError << noError << then << QByteArray() << QByteArray() << true;
        // Expects the state from before the undo in all columns, so a partly applied record fails.
        const auto unchanged = [&](const char *name, const QByteArray &record, int refusal, int decoding) {
            QTest::newRow(name) << record << true << refusal << decoding << now << QByteArray("\"Later\"")
                                << QByteArray("Climb") << false;
        };
        unchanged("no record", QByteArray(), noError, noError);
        unchanged("version 2", j("{'version':2,'canon':") + then + j(",'draft':true}"), int(Case::invalidCanon),
                  noError);
        // The canon in this record is valid, yet it must not be stored: the whole record has to be
        // read before anything is written.
        unchanged("no draft", j("{'version':1,'canon':") + then + "}", noError, int(CodingKind::keyNotFound));
        unchanged("draft as text", j("{'version':1,'draft':'true'}"), noError, int(CodingKind::typeMismatch));
        unchanged("not an object", "\"undo\"", noError, int(CodingKind::typeMismatch));
    }
    void applyTurnUndo()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, keepScene);
        QFETCH(int, refusal);
        QFETCH(int, decoding);
        QFETCH(QByteArray, canon);
        QFETCH(QByteArray, storyline);
        QFETCH(QByteArray, chosen);
        QFETCH(bool, draft);
        StoryDocument document =
            storyWithLedger(j("{'version':1,'revision':2,'entities':{},'facts':{},'relationships':{},'cast':{}}"));
        document.extensions.insert(keys::storyline(), u"Later"_s);
        document.scenes.first().chosen = u"Climb"_s;
        // The removed scene is never part of this document, so clearing the list models an undo of
        // the only scene.
        if (!keepScene)
            document.scenes.clear();
        StoryScene removed = narratedScene(u"Gone."_s);
        if (!record.isEmpty())
            removed.extensions.insert(keys::turnUndo(), jsonValue(record));
        const StoryDocument before = document;

        bool applied = false;
        try {
            applied = document.applyTurnUndo(removed);
            QCOMPARE(refusal, noError);
            QCOMPARE(decoding, noError);
        } catch (const Ledger::ValidationError &error) {
            QCOMPARE(int(error.errorCase()), refusal);
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(int(error.kind()), decoding);
        }
        // A call that throws leaves `applied` false. True is expected only for a record that
        // raises no error; a scene without one returns false quietly.
        QCOMPARE(applied, !record.isEmpty() && refusal == noError && decoding == noError);
        if (!applied) {
            QCOMPARE(document, before);
            return;
        }
        StoryDocument expected = before;
        // Both members are taken out first and put back only if the row names a value, so an empty
        // column means absent and not unchanged.
        expected.extensions.remove(keys::canonLedger());
        expected.extensions.remove(keys::storyline());
        if (!canon.isEmpty())
            expected.extensions.insert(keys::canonLedger(), jsonValue(canon));
        // The storyline column holds JSON text, hence its quotes, and is parsed; the action column
        // is plain text.
        if (!storyline.isEmpty())
            expected.extensions.insert(keys::storyline(), jsonValue(storyline));
        if (!expected.scenes.isEmpty())
            expected.scenes.last().chosen = chosen.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(chosen));
        expected.draft = draft;
        QCOMPARE(document, expected);
    }

    // A turn and its undo give the document back as it was, in its file form byte for byte:
    // canon, storyline, the last scene's action and the draft flag. Scenes stored without a
    // turn record are undone through their canon record.
    void turnThenUndo_data()
    {
        QTest::addColumn<bool>("opening"); // a draft without scenes gets its first scene
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("withDelta");
        QTest::addColumn<bool>("withTurnRecord");
        QTest::newRow("opening turn with a first change set") << true << QByteArray() << true << true;
        QTest::newRow("later turn over a ledger") << false << marasLedger << true << true;
        QTest::newRow("later turn without a change set") << false << marasLedger << false << true;
        QTest::newRow("a scene stored with its canon record only") << false << marasLedger << true << false;
        QTest::newRow("an opening scene with its canon record only") << true << QByteArray() << true << false;
    }
    void turnThenUndo()
    {
        QFETCH(bool, opening);
        QFETCH(QByteArray, stored);
        QFETCH(bool, withDelta);
        QFETCH(bool, withTurnRecord);
        StoryDocument document = storyWithLedger(stored);
        if (opening) {
            document.scenes.clear();
            document.draft = true;
        } else {
            // The older undo takes the storyline from the summary of the scene that is left, so
            // both must say the same for the row without a turn record to come back equal.
            document.extensions.insert(keys::storyline(), u"So far"_s);
            document.scenes.first().extensions.insert(u"storylineSummary"_s, u"So far"_s);
        }
        const QByteArray fileBefore = document.encodedJSON();
        // The cast step relies on the entity step before it, since a cast entry needs an entity of
        // its name.
        const QByteArray delta = j("{'version':1,'operations':[{'kind':'entity','id':'tom','value':'A sailor'},"
                                   "{'kind':'cast','id':'tom','cast':{'goal':'Get home','status':'Soaked'}}]}");
        StoryDocument played =
            afterTurn(document, narratedScene(u"Tom climbs aboard."_s, withDelta ? std::optional(delta) : std::nullopt),
                      opening ? std::nullopt : std::optional(u"Climb"_s), u"Tom is aboard."_s);
        // Without this record applyTurnUndo returns false, and afterUndo has to use the canon
        // record and the summary.
        if (!withTurnRecord)
            played.scenes.last().extensions.remove(keys::turnUndo());
        // These checks show that the turn changed something; otherwise the undo could pass by
        // doing nothing.
        QCOMPARE(played.extensions.value(keys::storyline()), JSONValue(u"Tom is aboard."_s));
        if (withDelta)
            QVERIFY(played.canonLedger().cast.contains(u"tom"_s));
        QVERIFY(!played.draft);

        const StoryDocument undone = afterUndo(played);
        QCOMPARE(undone, document);
        QCOMPARE(undone.encodedJSON(), fileBefore);
    }

    // A story after a turn, in its file form: the ledger rewritten from its fields keeps the
    // members no field knows (of the ledger, a relationship, a cast state), a 64-bit
    // revision stays exact, and the scene holds the change set as received with both records.
    void goldenFileAfterTurn()
    {
        // The turn raises the revision to 9223372036854775806, one below the largest signed 64-bit
        // value. Read as a double, it would turn into 9223372036854775808. The members tone, since
        // and mood are the ones no field knows.
        StoryDocument document = storyWithLedger(
            j("{'version':1,'revision':9223372036854775805,'tone':'grim','entities':{'mara':'The keeper',"
              "'tom':'A sailor'},'facts':{'storm':'It will not stop'},"
              "'relationships':{'r':{'source':'mara','target':'tom','kind':'sister','since':{'year':1899}}},"
              "'cast':{'mara':{'goal':'Keep the light','status':'Tired','mood':[1,'low']}}}"));
        document.extensions.insert(keys::storyline(), u"Mara waits for news."_s);
        // Slashes in the narration and in a fact, and null members in a step, put the text form of
        // the change set to the test.
        const StoryDocument played = afterTurn(
            document,
            narratedScene(u"Tom climbs the stairs/ladder."_s,
                          j("{'version':1,'operations':[{'kind':'fact','id':'lamp','value':'Lit at dusk/dawn'},"
                            "{'kind':'cast','id':'tom','cast':null,'value':null}]}")),
            u"Climb"_s, u"Tom is home."_s);

        QFile golden(tessary::test::sourcePath("tests/Stories/fixtures/golden-canon-story.json"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        const QByteArray expected = golden.readAll();
        QCOMPARE(played.encodedJSON(), expected);
        // The other direction: reading the expected file gives the same story, so nothing is lost
        // between the two forms.
        QCOMPARE(StoryDocument::decoded(expected), played);
        // The undo starts from the decoded file, which shows that both records still work after
        // being written and read.
        QCOMPARE(afterUndo(StoryDocument::decoded(expected)), document);
    }
};

QTEST_GUILESS_MAIN(tst_StoryTurnUndo)
#include "tst_StoryTurnUndo.moc"
