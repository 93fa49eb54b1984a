/*
 * Feeds byte strings to parseStoryJSONObject and compares how the read ended, flattened by
 * outcome() into one line of text, with the line a table row expects. Three things are covered:
 * which refusal a faulty text gets, what values a sound text yields, and where the size limit
 * lies. The prefix of the expected line matters as much as its sentence, as it tells a
 * StoryTransferError from a JsonCodingError. Several rows hold two faults at once and so pin the
 * order in which the reader finds them.
 */
#include "BoundedStoryJSONReader.h"
#include "JsonCodingError.h"
#include "SingleQuotedJSON.h"
#include "StoryTransferError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// How a read ended: "ok", "transfer: <sentence>" or "json: <description>".
QString outcome(QByteArrayView data)
{
    // The parsed object is dropped, as the refusal rows need nothing but the ending. An exception
    // of some other type is not caught here and fails the test.
    try {
        parseStoryJSONObject(data);
        return u"ok"_s;
    } catch (const StoryTransferError &error) {
        return u"transfer: "_s + error.message();
    } catch (const json::JsonCodingError &error) {
        return u"json: "_s + error.message();
    }
}

// The outermost bracket is the top level itself, so the innermost value sits at depth `count`. An
// array is no story object, so even a depth within the limit ends in a refusal, though in a
// different sentence from the one for nesting.
QByteArray nestedArrays(int count, const QByteArray &innermost)
{
    return QByteArray(count, '[') + innermost + QByteArray(count, ']');
}

// {"a":{"a":…{"a":innermost}…}} with `count` objects around the innermost value, inside a story object.
QByteArray nestedObjects(int count, const QByteArray &innermost)
{
    // The first object written is the top level, at depth 0: with a count of 64 the innermost
    // value is at depth 64, with 65 it is one too deep.
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "{\"a\":";
    text += innermost;
    text += QByteArray(count, '}');
    return text;
}

// Expected where a text passes the structural scan but a literal or an escape in it does not
// decode, and also for a bare scalar at the top level.
const QString malformed = u"json: The given data was not valid JSON."_s;

} // namespace

class tst_BoundedStoryJSONReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        // One sentence serves two causes: a container or scalar too deep, and a text that ends
        // where a value should begin, as with empty input or a cut after the colon.
        const QString nesting = u"transfer: Story JSON is incomplete or nested beyond 64 levels."_s;
        const QString duplicate = u"transfer: Duplicate or unsafe JSON keys are not supported."_s;

        // Shape of the document.
        QTest::newRow("empty object") << j("{}") << u"ok"_s;
        QTest::newRow("empty array") << j("[]") << u"transfer: Expected a story JSON object."_s;
        QTest::newRow("empty input") << QByteArray() << nesting;
        QTest::newRow("white space only") << QByteArray(" \t\r\n ") << nesting;
        QTest::newRow("top-level string") << j("'story'") << malformed;
        QTest::newRow("top-level number") << j("12") << malformed;

        // Depth: the top level is 0; a scalar at 64 passes, at 65 not; an empty container at 64 passes.
        QTest::newRow("scalar in 64 arrays") << nestedArrays(64, "1") << u"transfer: Expected a story JSON object."_s;
        QTest::newRow("scalar in 65 arrays") << nestedArrays(65, "1") << nesting;
        // With 65 arrays the innermost empty one is at depth 64 and holds no value at 65, so the
        // depth rule passes and the missing top-level object decides.
        QTest::newRow("65 arrays, innermost empty")
            << nestedArrays(65, "") << u"transfer: Expected a story JSON object."_s;
        QTest::newRow("66 arrays, innermost empty") << nestedArrays(66, "") << nesting;
        QTest::newRow("string in 64 objects") << nestedObjects(64, "\"x\"") << u"ok"_s;
        QTest::newRow("string in 65 objects") << nestedObjects(65, "\"x\"") << nesting;
        // Far more levels than a reader could follow by unchecked recursion; the limit has to stop
        // the descent long before the input ends.
        QTest::newRow("100,000 arrays") << nestedArrays(100'000, "") << nesting;

        // Keys: once per object after escapes and canonical equivalence, never an unsafe name.
        QTest::newRow("duplicate key") << j("{'title':1,'title':2}") << duplicate;
        QTest::newRow("duplicate through an escape") << j("{'title':1,'ti\\u0074le':2}") << duplicate;
        // The bytes c3 a9 are U+00E9, while 65 cc 81 are a plain e followed by the combining
        // accent U+0301. The two spellings are canonically equivalent and count as one key.
        QTest::newRow("duplicate precomposed and decomposed")
            << QByteArray("{\"caf\xc3\xa9\":1,\"cafe\xcc\x81\":2}") << duplicate;
        QTest::newRow("duplicate deep inside") << j("{'a':[{'b':{'c':1,'c':1}}]}") << duplicate;
        QTest::newRow("same key in sibling objects") << j("{'a':{'k':1},'b':{'k':2},'c':[{'k':1},{'k':1}]}") << u"ok"_s;
        // Duplicates are told apart by case, unlike the unsafe names in the rows below, which are
        // refused in any mix of capitals tried here.
        QTest::newRow("keys differing in case") << j("{'Title':1,'title':2}") << u"ok"_s;
        QTest::newRow("__PROTO__") << j("{'__PROTO__':{}}") << duplicate;
        QTest::newRow("Prototype deep inside") << j("{'a':[1,{'b':{'Prototype':1}}]}") << duplicate;
        QTest::newRow("CONSTRUCTOR") << j("{'scenes':[{'CONSTRUCTOR':'x'}]}") << duplicate;
        QTest::newRow("constructor through an escape") << j("{'constructo\\u0072':1}") << duplicate;
        QTest::newRow("proto") << j("{'proto':1}") << u"ok"_s;
        QTest::newRow("__proto") << j("{'__proto':1}") << u"ok"_s;
        QTest::newRow("constructors") << j("{'constructors':1}") << u"ok"_s;
        // The bytes c5 bf are U+017F, which Unicode case folding turns into s. The row passes only
        // if unsafe names are matched without that folding.
        QTest::newRow("long s is no s") << QByteArray("{\"con\xc5\xbftructor\":1}") << u"ok"_s;
        QTest::newRow("unsafe name as a value") << j("{'a':'__proto__'}") << u"ok"_s;

        // Separators.
        QTest::newRow("comma after the last element") << j("{'a':[1,]}") << u"transfer: Invalid JSON value."_s;
        QTest::newRow("comma after the last member") << j("{'a':1,}") << u"transfer: Expected a JSON string."_s;
        QTest::newRow("key without colon") << j("{'a' 1}") << u"transfer: Expected a JSON field value."_s;
        QTest::newRow("key at the end") << j("{'a'") << u"transfer: Expected a JSON field value."_s;
        QTest::newRow("elements without comma") << j("{'a':[1 2]}") << u"transfer: Invalid JSON array separator."_s;
        QTest::newRow("members without comma") << j("{'a':1 'b':2}") << u"transfer: Invalid JSON object separator."_s;
        QTest::newRow("array cut after an element") << j("{'a':[1") << u"transfer: Incomplete JSON array."_s;
        QTest::newRow("object cut after a member") << j("{'a':1") << u"transfer: Incomplete JSON object."_s;
        QTest::newRow("object cut after the colon") << j("{'a':") << nesting;
        QTest::newRow("number key") << j("{1:2}") << u"transfer: Expected a JSON string."_s;
        QTest::newRow("value starting with a bracket") << j("{'a':}") << u"transfer: Invalid JSON value."_s;

        // Strings.
        QTest::newRow("raw tab in a string") << QByteArray("{\"a\":\"x\ty\"}") << u"transfer: Invalid JSON string."_s;
        QTest::newRow("raw tab in a key") << QByteArray("{\"a\tb\":1}") << u"transfer: Invalid JSON string."_s;
        QTest::newRow("escaped tab") << j("{'a':'x\\ty'}") << u"ok"_s;
        QTest::newRow("final lone backslash")
            << QByteArray("{\"a\":\"x\\") << u"transfer: The JSON string is incomplete."_s;
        QTest::newRow("unclosed string") << QByteArray("{\"a\":\"xyz") << u"transfer: The JSON string is incomplete."_s;
        // The backslash makes the second quote part of the string, so the brace after it is text
        // too and the input ends with the string still open.
        QTest::newRow("escaped quote then end")
            << QByteArray("{\"a\":\"x\\\"}") << u"transfer: The JSON string is incomplete."_s;
        QTest::newRow("bad escape") << j("{'a':'\\x'}") << malformed;
        QTest::newRow("short unicode escape") << j("{'a':'\\u12'}") << malformed;
        QTest::newRow("lone high surrogate") << j("{'a':'\\ud83d'}") << malformed;
        QTest::newRow("lone low surrogate") << j("{'a':'\\ude00'}") << malformed;
        // The halves d83d and de00 combine to U+1F600; each alone, as in the two rows above,
        // stands for no character.
        QTest::newRow("surrogate pair") << j("{'a':'\\ud83d\\ude00'}") << u"ok"_s;
        // c3 opens a two-byte sequence, but 28 is no continuation byte. The row below encodes
        // U+D800, a surrogate, which UTF-8 does not permit.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xc3\x28\"}") << malformed;
        QTest::newRow("encoded surrogate") << QByteArray("{\"a\":\"\xed\xa0\x80\"}") << malformed;
        // A bad escape is found while scanning, before the duplicate after it.
        QTest::newRow("bad escape before a duplicate") << j("{'a':'\\q','a':1}") << malformed;

        // Trailing text.
        QTest::newRow("trailing letter") << j("{} x") << u"transfer: Unexpected content after story JSON."_s;
        QTest::newRow("second object") << j("{}{}") << u"transfer: Unexpected content after story JSON."_s;
        QTest::newRow("trailing white space") << QByteArray("{}  \r\n\t\n ") << u"ok"_s;
        // The mark is not skipped. Its three bytes stand before the object, yet the refusal is the
        // one for surplus content.
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{}")
                                         << u"transfer: Unexpected content after story JSON."_s;

        // Scalars are judged after the scan, so every rule above wins over a bad literal.
        QTest::newRow("tru") << j("{'a':tru}") << malformed;
        QTest::newRow("tru before a duplicate") << j("{'a':tru,'a':1}") << duplicate;
        QTest::newRow("tru before trailing text")
            << j("{'a':tru} x") << u"transfer: Unexpected content after story JSON."_s;
        QTest::newRow("leading zero") << j("{'a':01}") << malformed;
        QTest::newRow("plus sign") << j("{'a':+1}") << malformed;
        QTest::newRow("bare fraction") << j("{'a':.5}") << malformed;
        // The largest double is about 1.8e308, so 1e400 has no finite value and is refused,
        // whereas 1e-400 in valuesAreRead is taken as zero.
        QTest::newRow("number too large") << j("{'a':1e400}") << malformed;
        QTest::newRow("NaN") << j("{'a':NaN}") << malformed;
        // No white space parts the number from the quote, so the refusal is the decoder's and not
        // the separator sentence that 1 'b' gets above.
        QTest::newRow("glued values") << j("{'a':1'b'}") << malformed;
    }

    void refusals()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QCOMPARE(outcome(input), expected);
    }

    void valuesAreRead()
    {
        // One object carries each kind of value, with numbers chosen at the edges:
        // 18446744073709551616 is 2^64, too large for any 64-bit integer but exact as a double.
        const JSONValue::Object story = parseStoryJSONObject(
            j("{'t':'caf\\u00e9 \\\"q\\\" \\/ \\ud83d\\ude00','n':-3,'f':1.5,'big':9223372036854775806,"
              "'huge':18446744073709551616,'tiny':1e-400,'b':[true,false,null],'o':{}}"));
        QCOMPARE(*story.value(u"t"_s).stringValue(), u"café \"q\" / \U0001F600"_s);
        QCOMPARE(story.value(u"n"_s).integerValue(), std::optional<std::int64_t>(-3));
        QCOMPARE(story.value(u"f"_s).numberValue(), std::optional<double>(1.5));
        // 64 bits kept: 2^63 - 2 is not 2^63.
        QCOMPARE(story.value(u"big"_s).integerValue(), std::optional<std::int64_t>(9223372036854775806));
        QCOMPARE(story.value(u"huge"_s).numberValue(), std::optional<double>(18446744073709551616.0));
        QCOMPARE(story.value(u"tiny"_s).numberValue(), std::optional<double>(0.0));
        const JSONValue::Array list = *story.value(u"b"_s).arrayValue();
        // QCOMPARE leaves the function when it fails, so the indexing below is reached only with
        // three elements present.
        QCOMPARE(list.size(), 3);
        QCOMPARE(list[0].boolValue(), std::optional<bool>(true));
        QCOMPARE(list[1].boolValue(), std::optional<bool>(false));
        QVERIFY(list[2].isNull());
        QVERIFY(story.value(u"o"_s).objectValue()->isEmpty());
    }

    // The limit is on bytes: a sparse file of exactly 128 MiB is read (and refused for what it
    // holds), one byte more is refused for its size before anything is scanned.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expected");
        // 134,217,728 is 128 x 1024 x 1024. The first row must get past the size check, which its
        // refusal shows: it concerns what follows the object.
        QTest::newRow("128 MiB") << qint64(134'217'728) << u"transfer: Unexpected content after story JSON."_s;
        QTest::newRow("128 MiB and one byte") << qint64(134'217'729) << u"transfer: The story file exceeds 128 MiB."_s;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(QString, expected);
        // Declared before the file, so it is destroyed after it: the mapping and the file are
        // closed before the folder is removed.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QFile file(folder.filePath(u"story.json"_s));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write("{}"), 2);
        // Growing the file leaves zero bytes after the two written. Zero is not JSON white space,
        // hence the surplus content at exactly 128 MiB.
        QVERIFY(file.resize(size));
        // Mapping spares a 128 MiB buffer. The view handed to outcome() points into this memory,
        // so the file must stay open until the comparison is done.
        const uchar *mapped = file.map(0, size);
        QVERIFY(mapped);
        QCOMPARE(outcome(QByteArrayView(mapped, size)), expected);
    }
};

// The tests run without a GUI application. The moc include below is needed because a Q_OBJECT
// class is defined in a source file.
QTEST_GUILESS_MAIN(tst_BoundedStoryJSONReader)
#include "tst_BoundedStoryJSONReader.moc"
