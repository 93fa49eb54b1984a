/*
 * Feeds small JSON ledgers and change sets to StoryCanonLedger and checks four stages: decoding,
 * validation, applying a change set, and writing the canon block for a prompt. Decoding checks
 * only shape, so ledgers that break the rules can be read first and refused later by validate() or
 * applying(). Most cases are table rows whose expected refusal is an enum case as an int, with -1
 * for success. A final test builds random ledgers from a fixed seed and checks the byte budget and
 * record count of the prompt text.
 */
#include "StoryCanonLedger.h"

#include "SingleQuotedJSON.h"

#include <QRandomGenerator>
#include <QtTest>

#include <functional>
#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using Ledger = StoryCanonLedger;
using Case = StoryCanonLedger::ValidationError::Case;
using CodingKind = json::JsonCodingError::Kind;

namespace {

// Shares an int column with the ValidationError cases, so it has to stay a value that no case
// converts to.
constexpr int accepted = -1;

// Decodes without validating: ledgers with a bad version, an empty key or a dangling name come
// through here unharmed, and validate() is what refuses them.
Ledger ledgerFrom(const QByteArray &json)
{
    return json::decode<Ledger>(json);
}

// The case the call refused with, or `accepted`.
int refusalOf(const std::function<void()> &call)
{
    // Catches only the ledger's own refusals. A decoding error or another exception passes through
    // and fails the test instead of being taken for a refusal.
    try {
        call();
    } catch (const Ledger::ValidationError &error) {
        return int(error.errorCase());
    }
    return accepted;
}

// A ledger with one entity of this key, as JSON.
QByteArray ledgerWithEntityKey(const QByteArray &key)
{
    // The key is spliced in as raw UTF-8, so it must not hold characters that JSON requires to be
    // escaped, such as a quote or a backslash.
    return j("{'version':1,'revision':0,'entities':{'") + key + j("':'E'},'facts':{},'relationships':{},'cast':{}}");
}

const QByteArray deltaStart = j("{'version':1,'operations':[");
const QByteArray factStepStart = j("{'kind':'fact','id':'f','value':'");
const QByteArray deltaEnd = j("'}]}");

// A change set ending in one fact step whose value pads its compact JSON text to `bytes`.
QByteArray deltaOfSize(qsizetype bytes, const QByteArray &steps = {})
{
    // `steps` must be empty or end in a comma, since the fact step follows directly. The padding
    // letter needs no escape, so each one adds exactly one byte. `bytes` must cover the fixed
    // parts; with less, the padding is empty and the text comes out longer than asked.
    const QByteArray start = deltaStart + steps + factStepStart;
    return start + QByteArray(bytes - start.size() - deltaEnd.size(), 'a') + deltaEnd;
}

const QByteArray emptyLedger = j("{'version':1,'revision':0,'entities':{},'facts':{},'relationships':{},'cast':{}}");
// Starts at revision 4 so that an accepted set is seen to count on from the ledger's own revision,
// to 5, rather than from zero.
const QByteArray twoEntities =
    j("{'version':1,'revision':4,'entities':{'mara':'The keeper','tom':'A sailor'},'facts':{},'relationships':{},"
      "'cast':{}}");
// The same two entities tied by a relationship, which is what makes removing either of them a
// matter of order.
const QByteArray allied = j("{'version':1,'revision':4,'entities':{'mara':'The keeper','tom':'A sailor'},'facts':{},"
                            "'relationships':{'r':{'source':'mara','target':'tom','kind':'ally'}},'cast':{}}");

} // namespace

// Each `_data` slot fills the table for the slot of the same name, which Qt Test then runs once
// per row.
class tst_StoryCanonLedger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The smallest ledger that breaks each rule, and the first rule a ledger breaking two meets.
    void validate_data()
    {
        QTest::addColumn<QByteArray>("ledger");
        QTest::addColumn<int>("refusal");
        const auto row = [](const char *name, const QByteArray &ledger, int refusal) {
            QTest::newRow(name) << ledger << refusal;
        };
        const int invalidCanon = int(Case::invalidCanon);
        const int dangling = int(Case::danglingEntity);
        // The pair shows that the limit of 160 counts UTF-8 bytes. In UTF-16 units they are 80 and
        // 81 long, so a limit of 160 units would let both pass.
        const QByteArray e160 = QByteArray("\xF0\x9F\x98\x80").repeated(40); // 40 emoji, 160 bytes
        const QByteArray e161 = QByteArray("\xC3\xA9").repeated(80) + 'a';   // 81 characters, 161 bytes

        row("empty ledger", emptyLedger, accepted);
        // The highest revision a ledger may hold, one below the largest signed 64-bit integer.
        row("revision 2^63 - 2",
            j("{'version':1,'revision':9223372036854775806,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
            accepted);
        // Still fits a signed 64-bit integer, so it decodes; the refusal comes from the ledger's
        // own limit and not from the reader.
        row("revision 2^63 - 1",
            j("{'version':1,'revision':9223372036854775807,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
            invalidCanon);
        row("revision -1", j("{'version':1,'revision':-1,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
            invalidCanon);
        row("version 2", j("{'version':2,'revision':0,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
            invalidCanon);
        row("version 0", j("{'version':0,'revision':0,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
            invalidCanon);
        row("key of 160 bytes", ledgerWithEntityKey(e160), accepted);
        row("key of 161 bytes", ledgerWithEntityKey(e161), invalidCanon);
        row("empty key", ledgerWithEntityKey(""), invalidCanon);
        // Breaks two rules at once. The answer is invalidCanon, so key lengths are looked at
        // before the ends of relationships.
        row("161-byte fact key beside a dangling relationship",
            j("{'version':1,'revision':0,'entities':{},'facts':{'") + e161
                + j("':'F'},'relationships':{'r':{'source':'x','target':'y','kind':'k'}},'cast':{}}"),
            invalidCanon);
        // Cast comes after relationships, yet its empty key wins over the dangling relationship.
        // Keys of the later section are therefore checked before any relationship is followed, not
        // section by section.
        row("empty cast key after a dangling relationship",
            j("{'version':1,'revision':0,'entities':{},'facts':{},"
              "'relationships':{'r':{'source':'x','target':'y','kind':'k'}},'cast':{'':{'goal':'','status':''}}}"),
            invalidCanon);
        // A relationship may start and end at the same entity, as the accepted row with kind
        // 'self' shows, so the empty key is the only rule broken here.
        row("empty relationship key",
            j("{'version':1,'revision':0,'entities':{'a':'A'},'facts':{},"
              "'relationships':{'':{'source':'a','target':'a','kind':'k'}},'cast':{}}"),
            invalidCanon);
        row("relationship source not an entity",
            j("{'version':1,'revision':0,'entities':{'a':'A'},'facts':{},"
              "'relationships':{'r':{'source':'b','target':'a','kind':'k'}},'cast':{}}"),
            dangling);
        row("relationship target not an entity",
            j("{'version':1,'revision':0,'entities':{'a':'A'},'facts':{},"
              "'relationships':{'r':{'source':'a','target':'b','kind':'k'}},'cast':{}}"),
            dangling);
        // Both ends exist, yet the refusal is the dangling case: an empty kind is reported
        // together with bad ends and not as invalidCanon.
        row("relationship with an empty kind",
            j("{'version':1,'revision':0,'entities':{'a':'A'},'facts':{},"
              "'relationships':{'r':{'source':'a','target':'a','kind':''}},'cast':{}}"),
            dangling);
        row("cast entry without its entity",
            j("{'version':1,'revision':0,'entities':{'a':'A'},'facts':{},'relationships':{},"
              "'cast':{'b':{'goal':'','status':''}}}"),
            dangling);
        // Names are texts: "Zoë" whole and as "e" with a diaeresis are the same entity.
        row("names match by canonical equivalence",
            j("{'version':1,'revision':0,'entities':{'Zo\u00EB':'Z'},'facts':{},"
              "'relationships':{'r':{'source':'Zoe\u0308','target':'Zo\u00EB','kind':'self'}},"
              "'cast':{'Zoe\u0308':{'goal':'','status':''}}}"),
            accepted);
    }
    void validate()
    {
        QFETCH(QByteArray, ledger);
        QFETCH(int, refusal);
        // Decoded outside refusalOf(), so that only validate() can supply the refusal being
        // compared.
        const Ledger value = ledgerFrom(ledger);
        QCOMPARE(refusalOf([&] { value.validate(); }), refusal);
    }

    // Reading: required members in order ("Missing " and the name), their kinds, the enum's raw
    // values, optional payloads, ignored members of steps and sets.
    void reading_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        const int ok = -1;
        // Builds the expected description from the key, so these rows also prove which absent
        // member is reported first when several are absent.
        const auto missing = [](const char *name, const char *form, const QByteArray &json, const char *key) {
            QTest::newRow(name) << QString::fromLatin1(form) << json << int(CodingKind::keyNotFound)
                                << u"Missing "_s + QLatin1StringView(key);
        };
        // The empty description tells reading() to compare the kind only.
        const auto wrong = [](const char *name, const char *form, const QByteArray &json, CodingKind kind) {
            QTest::newRow(name) << QString::fromLatin1(form) << json << int(kind) << QString();
        };
        const auto reads = [&](const char *name, const char *form, const QByteArray &json) {
            QTest::newRow(name) << QString::fromLatin1(form) << json << ok << QString();
        };

        missing("ledger: nothing", "ledger", "{}", "version");
        // Revision, facts, relationships and cast are all absent, and only the revision is named.
        // The next rows move the gap along in the same way, which fixes the order: version,
        // revision, entities, facts, relationships, cast.
        missing("ledger: no revision", "ledger", j("{'version':1,'entities':{}}"), "revision");
        missing("ledger: no entities", "ledger", j("{'version':1,'revision':0,'facts':{}}"), "entities");
        missing("ledger: no facts", "ledger", j("{'version':1,'revision':0,'entities':{},'relationships':{}}"),
                "facts");
        missing("ledger: no relationships", "ledger",
                j("{'version':1,'revision':0,'entities':{},'facts':{},'cast':{}}"), "relationships");
        missing("ledger: no cast", "ledger",
                j("{'version':1,'revision':0,'entities':{},'facts':{},'relationships':{}}"), "cast");
        // A number that is no integer is corrupt data, while a text in place of a number, two rows
        // down, is a type mismatch.
        wrong("ledger: revision 1.5", "ledger",
              j("{'version':1,'revision':1.5,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
              CodingKind::dataCorrupted);
        // This is 2^63, one more than a signed 64-bit integer can hold, so it already fails in the
        // reader; 2^63 - 1 decodes and is left to validate().
        wrong("ledger: revision past 64 bits", "ledger",
              j("{'version':1,'revision':9223372036854775808,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
              CodingKind::dataCorrupted);
        wrong("ledger: version as text", "ledger",
              j("{'version':'1','revision':0,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
              CodingKind::typeMismatch);
        wrong("ledger: an entity that is not a string", "ledger",
              j("{'version':1,'revision':0,'entities':{'a':5},'facts':{},'relationships':{},'cast':{}}"),
              CodingKind::typeMismatch);
        wrong("ledger: facts an array", "ledger",
              j("{'version':1,'revision':0,'entities':{},'facts':[],'relationships':{},'cast':{}}"),
              CodingKind::typeMismatch);
        wrong("ledger: an array", "ledger", "[]", CodingKind::typeMismatch);
        // The value decides, not the spelling: a number with a zero fraction is read as an
        // integer.
        reads("ledger: 1.0 is version 1", "ledger",
              j("{'version':1.0,'revision':0,'entities':{},'facts':{},'relationships':{},'cast':{}}"));
        missing("relationship: no source", "ledger",
                j("{'version':1,'revision':0,'entities':{},'facts':{},'relationships':{'r':{'target':'a','kind':'k'}},"
                  "'cast':{}}"),
                "source");
        // The error names the member of the inner object, not the relationship's key or the
        // section that holds it.
        missing("relationship: no kind", "ledger",
                j("{'version':1,'revision':0,'entities':{},'facts':{},"
                  "'relationships':{'r':{'source':'a','target':'a'}},'cast':{}}"),
                "kind");
        missing("cast state: no status", "ledger",
                j("{'version':1,'revision':0,'entities':{},'facts':{},'relationships':{},'cast':{'a':{'goal':''}}}"),
                "status");
        // A required member that is present but null is told apart from one that is absent, which
        // would be keyNotFound.
        wrong("cast state: goal null", "ledger",
              j("{'version':1,'revision':0,'entities':{},'facts':{},'relationships':{},"
                "'cast':{'a':{'goal':null,'status':''}}}"),
              CodingKind::valueNotFound);

        missing("operation: no kind", "operation", j("{'id':'a'}"), "kind");
        missing("operation: no id", "operation", j("{'kind':'fact'}"), "id");
        // Kinds are matched with their case: 'entity' is read, 'Entity' is not.
        wrong("operation: kind Entity", "operation", j("{'kind':'Entity','id':'a'}"), CodingKind::dataCorrupted);
        wrong("operation: value a number", "operation", j("{'kind':'fact','id':'a','value':5}"),
              CodingKind::typeMismatch);
        // The payload itself is optional, but once present it must be whole, with the same
        // required members as a relationship in the ledger.
        missing("operation: relationship without kind", "operation",
                j("{'kind':'relationship','id':'r','relationship':{'source':'a','target':'b'}}"), "kind");
        // A cast step with no payload left after the nulls still decodes; in applying() such a
        // step is a removal.
        reads("operation: null payloads and other members", "operation",
              j("{'kind':'cast','id':'a','value':null,'relationship':null,'cast':null,'note':1}"));
        missing("change set: no version", "delta", j("{'operations':[]}"), "version");
        missing("change set: no operations", "delta", j("{'version':1}"), "operations");
        wrong("change set: operations an object", "delta", j("{'version':1,'operations':{}}"),
              CodingKind::typeMismatch);
        reads("change set: other members", "delta", j("{'version':1,'operations':[],'note':true}"));
    }
    void reading()
    {
        QFETCH(QString, form);
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        QFETCH(QString, description);
        // Any form other than the two named is read as a change set, so a misspelt form in a row
        // would quietly test the wrong type.
        try {
            if (form == u"ledger")
                json::decode<Ledger>(json);
            else if (form == u"operation")
                json::decode<Ledger::Operation>(json);
            else
                json::decode<Ledger::Delta>(json);
            // Reached only when decoding did not throw, so a row that expects an error fails here
            // with its kind against -1.
            QCOMPARE(kind, -1);
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(int(error.kind()), kind);
            if (!description.isEmpty())
                QCOMPARE(error.description(), description);
        }
    }

    // Members no field knows, of the ledger, a relationship and a cast state, come back as they
    // were; a step's absent payloads are left out and null ones read as absent.
    void unknownMembersRoundTrip()
    {
        // The members are chosen for what is easily lost: a null, a slash, a nested object, and
        // 9007199254740993, which is 2^53 + 1 and would become 9007199254740992 if it passed
        // through a double.
        const QByteArray input =
            j("{'version':1,'revision':2,'notes':null,'schema':'v1/extra','entities':{'a':'A','b':'B'},'facts':{},"
              "'relationships':{'r':{'source':'a','target':'b','kind':'ally','since':{'scene':3}}},"
              "'cast':{'a':{'goal':'g','status':'s','mood':[1,'x',9007199254740993]}}}");
        const Ledger ledger = ledgerFrom(input);
        // 'notes' and 'schema'. The null counts as a member, so it must not be dropped as if it
        // were absent.
        QCOMPARE(ledger.extensions.size(), 2);
        QCOMPARE(ledger.relationships.value(u"r"_s).extensions.size(), 1);
        QCOMPARE(ledger.cast.value(u"a"_s).extensions.size(), 1);
        const QByteArray written = json::encode(ledger, json::compactSortedForm);
        // Unknown members are sorted in among the known ones, 'mood' between 'goal' and 'status',
        // rather than added at the end; the slash is written as an escape.
        QCOMPARE(written, j("{'cast':{'a':{'goal':'g','mood':[1,'x',9007199254740993],'status':'s'}},"
                            "'entities':{'a':'A','b':'B'},'facts':{},'notes':null,"
                            "'relationships':{'r':{'kind':'ally','since':{'scene':3},'source':'a','target':'b'}},"
                            "'revision':2,'schema':'v1\\/extra','version':1}"));
        QCOMPARE(ledgerFrom(written), ledger);

        // For a step, null and absent mean the same, so unlike the ledger's 'notes' the null is
        // not written back.
        const auto operation = json::decode<Ledger::Operation>(j("{'kind':'entity','id':'a','value':null}"));
        QVERIFY(!operation.value);
        QCOMPARE(json::encode(operation), j("{'kind':'entity','id':'a'}"));
    }

    // A change set all or nothing; each row is the smallest set that shows its rule. A refusal
    // that could come from a step comes first when the set itself is out of bounds.
    void applying_data()
    {
        QTest::addColumn<QByteArray>("ledger");
        QTest::addColumn<QByteArray>("delta");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QByteArray>("expected"); // the ledger after the set, when accepted
        const int invalidDelta = int(Case::invalidDelta);
        const int dangling = int(Case::danglingEntity);
        // Refused rows leave `expected` empty, because applying() returns before it would decode
        // that column.
        const auto refused = [](const char *name, const QByteArray &ledger, const QByteArray &delta, int refusal) {
            QTest::newRow(name) << ledger << delta << refusal << QByteArray();
        };
        const auto gives = [](const char *name, const QByteArray &ledger, const QByteArray &delta,
                              const QByteArray &expected) {
            QTest::newRow(name) << ledger << delta << accepted << expected;
        };
        // Names an entity that neither ledger used with it has, so running this step would give
        // the dangling case. Put first in a set that is also out of bounds, it proves that the
        // bounds are checked before the step runs. The trailing comma lets other steps follow;
        // chopped(1) takes it off when none do.
        const QByteArray danglingStep = j("{'kind':'relationship','id':'r','relationship':"
                                          "{'source':'nobody','target':'tom','kind':'k'}},");
        // Facts need no entity, so these steps succeed on any ledger with room for them, and the
        // step count is the only thing tested. With danglingStep in front they make 17.
        QByteArray sixteenFacts;
        for (int i = 0; i < 16; ++i)
            sixteenFacts += j("{'kind':'fact','id':'f") + QByteArray::number(i) + j("','value':'v'},");
        const QByteArray e160 = QByteArray("\xF0\x9F\x98\x80").repeated(40);
        const QByteArray e161 = QByteArray("\xC3\xA9").repeated(80) + 'a';

        // Bounds of the set, before any step.
        refused("version 2", twoEntities, j("{'version':2,'operations':[") + danglingStep.chopped(1) + "]}",
                invalidDelta);
        refused("17 steps", twoEntities,
                j("{'version':1,'operations':[") + danglingStep + sixteenFacts.chopped(1) + "]}", invalidDelta);
        // One byte over 64 KiB, with the dangling step inside the counted size; the padding
        // shrinks to make room for it.
        refused("65,537 bytes of JSON", twoEntities, deltaOfSize(65537, danglingStep), invalidDelta);
        // The expected ledger is put together by a lambda called on the spot. Sixteen steps move
        // the revision from 0 to 1 only: it counts sets, not steps.
        gives("16 steps", emptyLedger, j("{'version':1,'operations':[") + sixteenFacts.chopped(1) + "]}", [&] {
            QByteArray facts;
            for (int i = 0; i < 16; ++i)
                facts += j("'f") + QByteArray::number(i) + j("':'v',");
            return j("{'version':1,'revision':1,'entities':{},'facts':{") + facts.chopped(1)
                   + j("},'relationships':{},'cast':{}}");
        }());
        // The fixed parts take 27 + 33 + 4 = 64 bytes, so the value is 65,472 letters long and the
        // whole text is exactly 65,536 bytes.
        gives("65,536 bytes of JSON", emptyLedger, deltaOfSize(65536),
              j("{'version':1,'revision':1,'entities':{},'facts':{'f':'")
                  + QByteArray(65536 - deltaStart.size() - factStepStart.size() - deltaEnd.size(), 'a')
                  + j("'},'relationships':{},'cast':{}}"));

        // Each step's identifier and payload.
        refused("empty identifier", emptyLedger, j("{'version':1,'operations':[{'kind':'fact','id':'','value':'v'}]}"),
                invalidDelta);
        refused("identifier of 161 bytes", emptyLedger,
                j("{'version':1,'operations':[{'kind':'fact','id':'") + e161 + j("','value':'v'}]}"), invalidDelta);
        // The limit of a step's identifier is that of a ledger key, again in UTF-8 bytes, so an
        // accepted step cannot create a key that validate() refuses.
        gives("identifier of 160 bytes", emptyLedger,
              j("{'version':1,'operations':[{'kind':'fact','id':'") + e160 + j("','value':'v'}]}"),
              j("{'version':1,'revision':1,'entities':{},'facts':{'") + e160
                  + j("':'v'},'relationships':{},'cast':{}}"));
        // The entity step would be fine by its value, and both ends of the relationship exist.
        // What is refused is the mere presence of a payload that belongs to another kind.
        refused("entity step with a relationship", twoEntities,
                j("{'version':1,'operations':[{'kind':'entity','id':'x','value':'X',"
                  "'relationship':{'source':'mara','target':'tom','kind':'k'}}]}"),
                invalidDelta);
        // Without a value this would be the removal of 'mara'. A stray payload is refused rather
        // than ignored, so a mistaken step cannot turn into a deletion.
        refused("entity step with a cast state", twoEntities,
                j("{'version':1,'operations':[{'kind':'entity','id':'mara','cast':{'goal':'','status':''}}]}"),
                invalidDelta);
        refused("fact step with a relationship", twoEntities,
                j("{'version':1,'operations':[{'kind':'fact','id':'f',"
                  "'relationship':{'source':'mara','target':'tom','kind':'k'}}]}"),
                invalidDelta);
        refused("relationship step with a value", twoEntities,
                j("{'version':1,'operations':[{'kind':'relationship','id':'r','value':'v',"
                  "'relationship':{'source':'mara','target':'tom','kind':'k'}}]}"),
                invalidDelta);
        refused("relationship step with a cast state", twoEntities,
                j("{'version':1,'operations':[{'kind':'relationship','id':'r','cast':{'goal':'','status':''}}]}"),
                invalidDelta);
        refused("cast step with a value", twoEntities,
                j("{'version':1,'operations':[{'kind':'cast','id':'mara','value':'v'}]}"), invalidDelta);
        refused("cast step with a relationship", twoEntities,
                j("{'version':1,'operations':[{'kind':'cast','id':'mara',"
                  "'relationship':{'source':'mara','target':'tom','kind':'k'}}]}"),
                invalidDelta);

        // The whole ledger after every step.
        refused("removing an entity a relationship names", allied,
                j("{'version':1,'operations':[{'kind':'fact','id':'f','value':'v'},{'kind':'entity','id':'tom'}]}"),
                dangling);
        // The same removal of 'tom' as in the row above, allowed once nothing names him any more.
        // Two steps, one new revision: 4 becomes 5.
        gives("removing the relationship first", allied,
              j("{'version':1,'operations':[{'kind':'relationship','id':'r'},{'kind':'entity','id':'tom'}]}"),
              j("{'version':1,'revision':5,'entities':{'mara':'The keeper'},'facts':{},'relationships':{},'cast':{}}"));
        // Each step sees the result of those before it. The member 'since' is unknown to the
        // relationship type and has to survive the step as well.
        gives("a relationship to an entity made earlier in the set", twoEntities,
              j("{'version':1,'operations':[{'kind':'entity','id':'ship','value':'The Gull'},"
                "{'kind':'relationship','id':'owns','relationship':{'source':'tom','target':'ship','kind':'owns',"
                "'since':'spring'}}]}"),
              j("{'version':1,'revision':5,'entities':{'mara':'The keeper','ship':'The Gull','tom':'A sailor'},"
                "'facts':{},'relationships':{'owns':{'source':'tom','target':'ship','kind':'owns','since':'spring'}},"
                "'cast':{}}"));
        // The finished ledger would be sound, with the ship in place. The refusal shows that the
        // ledger is checked after each step and not just at the end of the set.
        refused("the same steps the other way round", twoEntities,
                j("{'version':1,'operations':[{'kind':'relationship','id':'owns','relationship':"
                  "{'source':'tom','target':'ship','kind':'owns'}},{'kind':'entity','id':'ship','value':'The Gull'}]}"),
                dangling);
        // Follows the ledger's rule for an empty kind, so it is the dangling case and not
        // invalidDelta: the step is well formed, its result is not.
        refused("a relationship without a kind", twoEntities,
                j("{'version':1,'operations':[{'kind':'relationship','id':'r','relationship':"
                  "{'source':'tom','target':'mara','kind':''}}]}"),
                dangling);
        refused("a cast state without its entity", twoEntities,
                j("{'version':1,'operations':[{'kind':'cast','id':'ship','cast':{'goal':'','status':''}}]}"), dangling);
        gives(
            "a cast state with members of its own", twoEntities,
            j("{'version':1,'operations':[{'kind':'cast','id':'tom','cast':{'goal':'Sail','status':'Wet','mood':3}}]}"),
            j("{'version':1,'revision':5,'entities':{'mara':'The keeper','tom':'A sailor'},'facts':{},"
              "'relationships':{},'cast':{'tom':{'goal':'Sail','status':'Wet','mood':3}}}"));
        // Removal of an absent record is no error, for all four kinds. The content stays as it
        // was, but the revision still moves on.
        gives("removing what is not there", twoEntities,
              j("{'version':1,'operations':[{'kind':'fact','id':'none'},{'kind':'relationship','id':'none'},"
                "{'kind':'cast','id':'none'},{'kind':'entity','id':'none'}]}"),
              j("{'version':1,'revision':5,'entities':{'mara':'The keeper','tom':'A sailor'},'facts':{},"
                "'relationships':{},'cast':{}}"));
        // Even an empty set counts as applied and takes a revision of its own, so two ledgers with
        // equal content may differ in revision.
        gives("no steps", allied, j("{'version':1,'operations':[]}"),
              j("{'version':1,'revision':5,'entities':{'mara':'The keeper','tom':'A sailor'},'facts':{},"
                "'relationships':{'r':{'source':'mara','target':'tom','kind':'ally'}},'cast':{}}"));
        // The step spells the name with a separate diaeresis and the ledger with one character. It
        // must replace the value under the existing record, leaving one entity and not two that
        // look alike.
        gives("replacing a record spelled another way",
              j("{'version':1,'revision':0,'entities':{'Zo\u00EB':'Z'},"
                "'facts':{},'relationships':{},'cast':{}}"),
              j("{'version':1,'operations':[{'kind':'entity','id':'Zoe\u0308','value':'Zed'}]}"),
              j("{'version':1,'revision':1,'entities':{'Zo\u00EB':'Zed'},'facts':{},'relationships':{},'cast':{}}"));
        // A ledger at its last revision takes no further set: the next one could not be read.
        refused("at the last revision",
                j("{'version':1,'revision':9223372036854775806,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
                j("{'version':1,'operations':[]}"), int(Case::invalidCanon));
        // The revision goes from 2^63 - 3 to 2^63 - 2, the last one that validate() accepts.
        gives("to the last revision",
              j("{'version':1,'revision':9223372036854775805,'entities':{},'facts':{},'relationships':{},'cast':{}}"),
              j("{'version':1,'operations':[]}"),
              j("{'version':1,'revision':9223372036854775806,'entities':{},'facts':{},'relationships':{},'cast':{}}"));
    }
    void applying()
    {
        QFETCH(QByteArray, ledger);
        QFETCH(QByteArray, delta);
        QFETCH(int, refusal);
        QFETCH(QByteArray, expected);
        const Ledger before = ledgerFrom(ledger);
        // applying() is called on this copy and must return a new ledger; comparing it with
        // `before` catches a change made in place, also when the set was refused halfway.
        const Ledger receiver = before;
        const auto set = json::decode<Ledger::Delta>(delta);
        std::optional<Ledger> after;
        QCOMPARE(refusalOf([&] { after = receiver.applying(set); }), refusal);
        QCOMPARE(receiver, before);
        // After a refusal `after` was never assigned, so it must not be dereferenced below.
        if (refusal != accepted)
            return;
        QCOMPARE(*after, ledgerFrom(expected));
        // Compared as a count too, so that one name kept under two spellings does not go
        // unnoticed.
        QCOMPARE(after->entities.size(), ledgerFrom(expected).entities.size());
        // A result must itself pass validation, since it is the receiver of the next set.
        after->validate();
    }

    // The canon block, byte by byte. "CANON revision 0:" is 17 bytes; the room for the
    // omitted line ("\n[Canon omitted: 1 records]", 27 bytes) is kept whether needed or not.
    void promptText_data()
    {
        QTest::addColumn<QByteArray>("ledger");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char *name, const QByteArray &ledger, qint64 maxBytes, const QString &expected) {
            QTest::newRow(name) << ledger << maxBytes << expected;
        };
        // Its line costs 23 bytes with the line feed in front. Header, line and reserve come to 17
        // + 23 + 27 = 67.
        const QByteArray oneEntity = j("{'version':1,'revision':0,'entities':{'a':'xxxxxxxxxx'},'facts':{},"
                                       "'relationships':{},'cast':{}}"); // 22-byte line
        // The line for 'a' takes 113 bytes with its line feed and the one for 'b' takes 14, so a
        // budget of 17 + 14 + 27 = 58 has room for 'b' only.
        const QByteArray longThenShort = j("{'version':1,'revision':0,'entities':{'a':'") + QByteArray(100, 'x')
                                         + j("','b':'y'},'facts':{},'relationships':{},'cast':{}}");
        const QByteArray wide =
            j("{'version':1,'revision':0,'entities':{'\u00E9':'\u00FC'},'facts':{},'relationships':{},'cast':{}}");

        // With no records nothing can be omitted, so the header alone is enough and no reserve is
        // asked for.
        row("empty ledger, 17 bytes", emptyLedger, 17, u"CANON revision 0:"_s);
        row("empty ledger, plenty", emptyLedger, 24576, u"CANON revision 0:"_s);
        row("empty ledger, 16 bytes", emptyLedger, 16, QString());
        row("negative budget", emptyLedger, -1, QString());
        row("a line that fits with the reserve", oneEntity, 67, u"CANON revision 0:\nentity a: \"xxxxxxxxxx\""_s);
        // Header and line need just 40 bytes, and 66 are available. The line is still left out,
        // because with the reserve it comes to 67: whether a line goes in does not depend on it
        // being the last.
        row("a line that fits only without the reserve", oneEntity, 66,
            u"CANON revision 0:\n[Canon omitted: 1 records]"_s);
        row("header and omitted line just fit", oneEntity, 44, u"CANON revision 0:\n[Canon omitted: 1 records]"_s);
        // One byte short of 17 + 27 = 44. The text is empty rather than a bare header, which would
        // read as if the ledger had no records.
        row("header and omitted line do not fit", oneEntity, 43, QString());
        // A record that does not fit is skipped and the search goes on, so the lines are not
        // merely a prefix of the ledger.
        row("a later short record in place of a long one", longThenShort, 58,
            u"CANON revision 0:\nentity b: \"y\"\n[Canon omitted: 1 records]"_s);
        row("the omitted count is of records left out",
            j("{'version':1,'revision':0,'entities':{'a':'") + QByteArray(100, 'x') + j("','b':'")
                + QByteArray(100, 'x') + j("','c':'y'},'facts':{},'relationships':{},'cast':{}}"),
            58, u"CANON revision 0:\nentity c: \"y\"\n[Canon omitted: 2 records]"_s);
        // "entity é: "ü"" is 15 bytes and 13 UTF-16 units.
        row("bytes, not characters: fits", wide, 60, u"CANON revision 0:\nentity \u00E9: \"\u00FC\""_s);
        // The line is 16 bytes with its line feed, which makes 60 in all. Counted in UTF-16 units
        // it would be 58 and would pass here, so this row catches a length taken from the QString.
        row("bytes, not characters: does not fit", wide, 59, u"CANON revision 0:\n[Canon omitted: 1 records]"_s);
        // The input lists its sections, keys and members out of order on purpose. None of that
        // order may show in the text, so equal ledgers give equal prompts.
        row("sections in order, keys sorted, members sorted, slashes escaped",
            j("{'version':1,'revision':3,'cast':{'a':{'status':'s','goal':'g','mood':1}},"
              "'relationships':{'r':{'target':'b','source':'a','kind':'ally','note':'x'}},'facts':{'z':'Z'},"
              "'entities':{'b':'B','a':'A/1'}}"),
            24576,
            u"CANON revision 3:\nentity a: \"A\\/1\"\nentity b: \"B\"\nfact z: \"Z\"\n"
            "relationship r: {\"kind\":\"ally\",\"note\":\"x\",\"source\":\"a\",\"target\":\"b\"}\n"
            "cast a: {\"goal\":\"g\",\"mood\":1,\"status\":\"s\"}"_s);
        // In UTF-16 the emoji begins with the surrogate 0xD83D, which is less than 0xFF01, so
        // comparing QStrings by code unit would give the opposite order.
        row("keys in code point order (U+FF01 before U+1F600)",
            j("{'version':1,'revision':0,'entities':{'\U0001F600':'b','\uFF01':'a'},'facts':{},"
              "'relationships':{},'cast':{}}"),
            24576, u"CANON revision 0:\nentity \uFF01: \"a\"\nentity \U0001F600: \"b\""_s);
        // 15 characters, 19 digits and the colon make 35 bytes; the header's size follows the
        // revision and is not always 17.
        row("the largest revision",
            j("{'version':1,'revision':9223372036854775806,'entities':{},'facts':{},'relationships':{},'cast':{}}"), 35,
            u"CANON revision 9223372036854775806:"_s);
    }
    void promptText()
    {
        QFETCH(QByteArray, ledger);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, expected);
        const QString text = ledgerFrom(ledger).promptText(maxBytes);
        QCOMPARE(text, expected);
        // A negative budget is treated as zero, which only the empty text satisfies.
        QVERIFY(text.toUtf8().size() <= std::max<qint64>(maxBytes, 0));
    }

    // A record whose JSON cannot be written (a number that is not finite, which only code can
    // put there) is left out and counted.
    void promptLeavesOutUnwritableRecord()
    {
        Ledger ledger = ledgerFrom(allied);
        // JSON has no notation for infinity, so this value cannot arrive by decoding. The budget
        // is ample, so the omission can only come from the failed writing; the other two records
        // must still appear.
        ledger.relationships[u"r"_s].extensions.insert(u"weight"_s, std::numeric_limits<double>::infinity());
        QCOMPARE(ledger.promptText(24576), u"CANON revision 4:\nentity mara: \"The keeper\"\nentity tom: \"A sailor\"\n"
                                           "[Canon omitted: 1 records]"_s);
    }

    // Over generated ledgers and budgets, the UTF-8 bytes of the text as it is sent never
    // exceed the budget, and every record is either on a line or counted as omitted.
    void promptTextNeverExceedsBudget()
    {
        // A fixed seed gives the same ledgers on each run, so a failure can be repeated.
        QRandomGenerator random(20240611);
        // Keys hold no line feed here, so that the lines can be counted; values and members do.
        const QStringList keyPieces{
            u"a"_s,      u"Z"_s, u"\u00E9"_s, u"\u20AC"_s,  u"\U0001F600"_s,        u"/"_s,     u"\""_s, u"\\"_s,
            u"\u0001"_s, u" "_s, u"\uFF01"_s, u"e\u0301"_s, QString(QChar(0xD800)), u"\u2028"_s};
        // Values may hold line breaks because they are written as JSON strings, where a line feed
        // is escaped. One that got through raw would add a line and upset the count at the end of
        // the loop.
        const QStringList pieces = keyPieces + QStringList{u"\n"_s, u"\r\n"_s};
        const auto fromPieces = [&](const QStringList &from, int maxPieces) {
            QString result;
            const int count = random.bounded(maxPieces + 1);
            for (int i = 0; i < count; ++i)
                result += from.at(random.bounded(from.size()));
            return result;
        };
        const auto text = [&](int maxPieces) { return fromPieces(pieces, maxPieces); };
        // Replaces an empty result, as an empty key is not a valid one.
        const auto key = [&] {
            QString result = fromPieces(keyPieces, 6);
            return result.isEmpty() ? u"k"_s : result;
        };
        for (int round = 0; round < 400; ++round) {
            Ledger ledger;
            // About a third of the rounds take the 19-digit revision, which widens the header from
            // between 17 and 19 bytes to 35 and moves the point where it stops fitting.
            ledger.revision = random.bounded(3) == 0 ? Ledger::maximumRevision : random.bounded(1000);
            const int records = random.bounded(40);
            for (int i = 0; i < records; ++i) {
                switch (random.bounded(4)) {
                case 0:
                    ledger.entities.insert(key(), text(30));
                    break;
                case 1:
                    ledger.facts.insert(key(), text(30));
                    break;
                case 2:
                    // The ends are random keys that mostly name no entity. promptText() is called
                    // without validation, so that does no harm here. The pieces cannot spell a
                    // known member or "n", so the two extra members never clash.
                    ledger.relationships.insert(
                        key(),
                        {key(), key(), text(8), {{text(3), JSONValue(text(10))}, {u"n"_s, random.bounded(100)}}});
                    break;
                default:
                    ledger.cast.insert(key(), {text(10), text(10), {{text(3), JSONValue(JSONValue::Array{true})}}});
                }
            }
            // Summed from the containers and not taken from `records`, because inserting a key
            // that is already there replaces its record.
            const qsizetype total =
                ledger.entities.size() + ledger.facts.size() + ledger.relationships.size() + ledger.cast.size();
            // Two random budgets, the smaller range chosen to fall often near the header and
            // reserve, then the exact size of a one-digit header, and one that leaves ample room.
            for (const qint64 budget :
                 {qint64(random.bounded(2000)), qint64(random.bounded(200)), qint64(17), qint64(24576)}) {
                const QString block = ledger.promptText(budget);
                const QByteArray sent = block.toUtf8();
                QVERIFY2(sent.size() <= budget, qPrintable(u"%1 bytes for %2"_s.arg(sent.size()).arg(budget)));
                QCOMPARE(QString::fromUtf8(sent), block); // no lone surrogate left to be turned into other bytes
                // An empty block is the permitted answer when header and reserve do not fit; it
                // holds no lines to count.
                if (block.isEmpty())
                    continue;
                const QString header = u"CANON revision %1:"_s.arg(ledger.revision);
                QVERIFY(block.startsWith(header));
                static const QRegularExpression omitted(u"^\\[Canon omitted: (\\d+) records\\]$"_s);
                QStringList lines = block.split(u'\n');
                // Only the last line can be the omitted line. It is taken off so that the
                // remaining lines are the header and one per written record.
                const auto match = omitted.match(lines.constLast());
                const qsizetype left = match.hasMatch() ? match.captured(1).toLongLong() : 0;
                if (match.hasMatch())
                    lines.removeLast();
                // The 1 is the header. With three records written and two omitted, the block has
                // five lines, four after the removal, and 4 - 1 + 2 gives the total of 5.
                QCOMPARE(lines.size() - 1 + left, total);
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_StoryCanonLedger)
#include "tst_StoryCanonLedger.moc"
