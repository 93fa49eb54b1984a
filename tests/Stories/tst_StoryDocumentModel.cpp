/*
 * Pins down when two story documents count as equal and how raw values and single scenes are read.
 * The rows of equality_data feed equality, which turns both sides into documents and compares them
 * in both directions. The NaN and negative zero cases set fields directly on a decoded document,
 * since JSON has no way to write NaN. Each slot builds its own input, so the slots share no state
 * and can run in any order.
 */
#include "StoryDocument.h"
#include "StoryFixtures.h"

#include <QtTest>

#include <limits>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

// Qt Test runs the private slots as tests and pairs equality_data with equality by the suffix, so
// renaming one means renaming the other.
class tst_StoryDocumentModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Two file forms of one story, read and compared.
    void equality_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        const QByteArray base = storyJSON();
        const auto with = [&](const char *path, const QByteArray &value) {
            return withMember(base, QString::fromLatin1(path), value);
        };
        // Member order is ignored at both object levels, while the array keeps its order on both
        // sides.
        QTest::newRow("extension members in another order")
            << j("{'x':{'a':1,'b':[1,2]},'y':true}") << j("{'y':true,'x':{'b':[1,2],'a':1}}") << true;
        QTest::newRow("an extension value differs") << j("{'x':{'a':1}}") << j("{'x':{'a':2}}") << false;
        QTest::newRow("an extension only on one side") << j("{'x':null}") << j("{}") << false;
        // An explicit null is a value of its own here and differs from a missing member; the
        // facts/special row below is the exception.
        QTest::newRow("cast member age null and no age")
            << with("authorCast/0/age", "null") << with("authorCast/0/age", QByteArray()) << false;
        QTest::newRow("choice requirement null and none") << with("scenes/0/choices/0/requires", "null")
                                                          << with("scenes/0/choices/0/requires", QByteArray()) << false;
        QTest::newRow("facts Special null and none")
            << with("facts/special", "null") << with("facts/special", QByteArray()) << true;
        // The doubled backslash leaves the escape for the JSON parser. The two titles are 4 and 5
        // UTF-16 units long but canonically equivalent, so a unit by unit comparison would fail
        // this row.
        QTest::newRow("title composed and decomposed")
            << with("title", "\"Caf\\u00e9\"") << with("title", "\"Cafe\\u0301\"") << true;
        QTest::newRow("extension text composed and decomposed")
            << with("scenes/0/mood", "\"\\u00e9\"") << with("scenes/0/mood", "\"e\\u0301\"") << true;
        // Here the differing text is an object key, so equivalence has to hold for matching names
        // as well as for values.
        QTest::newRow("author variable names composed and decomposed")
            << with("authorVars", "{\"caf\\u00e9\":{\"type\":\"stat\",\"value\":1}}")
            << with("authorVars", "{\"cafe\\u0301\":{\"type\":\"stat\",\"value\":1}}") << true;
        QTest::newRow("times differ") << with("createdAt", "1") << with("createdAt", "2") << false;
        QTest::newRow("choices in another order")
            << with("scenes/0/choices", "[{\"text\":\"a\"},{\"text\":\"b\"}]")
            << with("scenes/0/choices", "[{\"text\":\"b\"},{\"text\":\"a\"}]") << false;
        QTest::newRow("state change kind stated or not") << with("scenes/0/stateChanges/0/type", "\"flag\"")
                                                         << with("scenes/0/stateChanges/0/type", QByteArray()) << false;
        // A missing op reads as set, so both forms are equal, unlike the missing type in the row
        // above.
        QTest::newRow("op absent is set") << with("scenes/0/stateChanges/0/op", "\"set\"")
                                          << with("scenes/0/stateChanges/0/op", QByteArray()) << true;
    }

    void equality()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        // A bare object stands for the document's extension members.
        const auto document = [](const QByteArray &text) {
            // This is a plain text search, so a bare row must not contain the quoted name
            // anywhere, or it would be decoded as a whole document.
            if (!text.contains("\"schemaVersion\"")) {
                StoryDocument story = StoryDocument::decoded(storyJSON());
                // Replaces all the extensions of the fixture. The text must be a JSON object,
                // because the result is dereferenced unchecked.
                story.extensions = *json::decode<JSONValue>(text).objectValue();
                // Encoding and decoding again makes the extensions pass through the writer and
                // reader before they are compared.
                return StoryDocument::decoded(story.encodedJSON());
            }
            return StoryDocument::decoded(text);
        };
        QCOMPARE(document(a) == document(b), equal);
        // The swapped order catches a comparison that walks the members of one side only, as with
        // {'x':null} against {}.
        QCOMPARE(document(b) == document(a), equal);
    }

    void timesCompareAsNumbers()
    {
        StoryDocument document = StoryDocument::decoded(storyJSON());
        StoryDocument negativeZero = document;
        document.createdAt = 0;
        // 0 and -0.0 differ in their sign bit but are equal as numbers, so a bytewise comparison
        // would fail.
        negativeZero.createdAt = -0.0;
        QCOMPARE(document, negativeZero);
        document.createdAt = std::numeric_limits<double>::quiet_NaN();
        const StoryDocument copy = document;
        QVERIFY(!(document == copy));
        // Comparing an object with itself fails the test if equality takes a shortcut on identical
        // addresses.
        QVERIFY(!(document == document));
    }

    // A NaN deep in an extension is unequal even where a copy shares the storage.
    void notANumberInSharedScenes()
    {
        StoryDocument document = StoryDocument::decoded(storyJSON());
        // The NaN goes in before the copy is made; changing the scenes afterwards would end any
        // sharing between the two.
        document.scenes[0].extensions.insert(u"x"_s, std::numeric_limits<double>::quiet_NaN());
        const StoryDocument copy = document;
        QVERIFY(document != copy);
    }

    void kindRawValuesAreExact()
    {
        QCOMPARE(fromRawValue<StoryAuthorVariable::Kind>(u"flag"), std::optional(StoryAuthorVariable::Kind::flag));
        QCOMPARE(fromRawValue<StoryAuthorVariable::Kind>(u"stat"), std::optional(StoryAuthorVariable::Kind::stat));
        // Matching is case-sensitive, and an unmatched text gives an empty optional.
        QVERIFY(!fromRawValue<StoryAuthorVariable::Kind>(u"Flag"));
        QVERIFY(!fromRawValue<StoryAuthorVariable::Kind>(u"STAT"));
    }

    // A scene read on its own (as a narrator's reply is) names the way to a failure from the
    // value it was read from.
    void sceneFromALargerDocument()
    {
        const QJsonValue reply = json::parseJson(j("{'reply':{'narration':'x','choices':[{'text':1}]}}"));
        // The scene node below is given the address of root, so root has to stay alive while the
        // scene is read.
        const json::JsonNode root(reply);
        const json::JsonNode scene = json::JsonNode(reply.toObject().value(u"reply"_s), &root, u"reply"_s);
        try {
            json::JsonCoding<StoryScene>::read(scene);
            QFAIL("the scene read");
        } catch (const json::JsonCodingError &error) {
            // The leading "reply" comes from the key given to the scene node, and the rest from
            // the number 1 standing where choice 0 needs its text.
            QCOMPARE(error.path(), u"reply.choices[0].text"_s);
        }
        // This node has no parent. The mechanics member ends up in the extensions with its nested
        // object and negative number intact.
        const StoryScene read = json::JsonCoding<StoryScene>::read(
            json::JsonNode(json::parseJson(j("{'narration':'x','mechanics':{'hp':-2}}"))));
        QCOMPARE(read.extensions.value(u"mechanics"_s), JSONValue(JSONValue::Object{{u"hp"_s, -2}}));
    }
};

QTEST_GUILESS_MAIN(tst_StoryDocumentModel)
#include "tst_StoryDocumentModel.moc"
