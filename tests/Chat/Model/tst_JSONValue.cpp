/*
 * Checks how JSON text becomes a JSONValue, how two values compare and what text a value is
 * written back as. Most tests build a value with the read helper or a constructor, compare it with
 * a second value built another way, and often encode it and read the result again. Numbers are
 * tried in two modes: the default, where a literal is held as a double, and exact, where a 64-bit
 * integer keeps its digits. The tests share nothing but two floating-point constants, so they can
 * run in any order.
 */
#include "JSONValue.h"

#include "SingleQuotedJSON.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using tessary::test::j;

// Reads with the default integer mode. Callers pass bare scalars such as 1 as well as objects and
// arrays, and the second argument to parseJson is true here; readExact further down leaves it out
// and wraps its literal in brackets instead.
JSONValue read(const QByteArray &text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text, true)));
}

// NaN is unequal to itself under IEEE rules, so tests using it check for inequality or for a
// failed write, never for a matching value.
const double notANumberValue = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

} // namespace

// QtTest runs each private slot as a test. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row and fetches the columns by name.
class tst_JSONValue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readingClassifies_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<JSONValue::Kind>("kind");
        QTest::newRow("null") << j("null") << JSONValue::Kind::null;
        QTest::newRow("true") << j("true") << JSONValue::Kind::boolean;
        QTest::newRow("false") << j("false") << JSONValue::Kind::boolean;
        QTest::newRow("integer") << j("1") << JSONValue::Kind::number;
        QTest::newRow("fraction") << j("-0.25") << JSONValue::Kind::number;
        // The kind follows the JSON token, not its content: a quoted 1 is a string.
        QTest::newRow("string of a digit") << j("'1'") << JSONValue::Kind::string;
        QTest::newRow("object") << j("{'a':{}}") << JSONValue::Kind::object;
        QTest::newRow("array") << j("[[]]") << JSONValue::Kind::array;
    }

    void readingClassifies()
    {
        QFETCH(QByteArray, text);
        QFETCH(JSONValue::Kind, kind);
        QCOMPARE(read(text).kind(), kind);
    }

    void boolNumberAndStringArePairwiseUnequal()
    {
        const JSONValue flag = read("true");
        const JSONValue one = read("1");
        const JSONValue digit = read(j("'1'"));
        QCOMPARE(flag, JSONValue(true));
        QCOMPARE(one, JSONValue(1.0));
        QCOMPARE(digit, JSONValue(u"1"_s));
        QVERIFY(flag != one);
        QVERIFY(one != digit);
        QVERIFY(flag != digit);
        // In C++ false == 0 holds, so a comparison that let the two payloads convert to each other
        // would wrongly accept this pair.
        QVERIFY(JSONValue(false) != JSONValue(0));
    }

    void objectRoundTripsWhateverTheMemberOrder()
    {
        const JSONValue value = read(j("{'n':42.5,'list':[true,null,'a/b']}"));
        const JSONValue::Object *object = value.objectValue();
        QVERIFY(object);
        // The size is compared before the members, so an extra or lost key fails here.
        QCOMPARE(object->size(), 2);
        QCOMPARE(object->value(u"list"_s), JSONValue(JSONValue::Array{true, nullptr, u"a/b"_s}));

        const QByteArray written = json::encode(value);
        // The input had n first, yet list is expected first, and the slash comes out as \/. Output
        // bytes therefore do not depend on the member order of the input.
        QCOMPARE(written, j("{'list':[true,null,'a\\/b'],'n':42.5}"));
        QCOMPARE(json::decode<JSONValue>(written), value);
        QCOMPARE(read(j("{'list':[true,null,'a/b'],'n':42.5}")), value);
    }

    // Keys that differ only in a lone surrogate are one key once written (the writer puts U+FFFD
    // there), so they are one key already when read, and a save never repeats a key.
    void keysWithLoneSurrogatesCollapseWhenRead()
    {
        const JSONValue value = read(j("{'e\\udde8':1,'e\\udde9':2,'ok\\ud83d\\ude00':3}"));
        const JSONValue::Object *object = value.objectValue();
        QVERIFY(object);
        QCOMPARE(object->size(), 2);
        QVERIFY(object->contains(u"e\uFFFD"_s));
        QVERIFY(object->contains(u"ok\U0001F600"_s));
        const QByteArray written = json::encode(value);
        // A second write must give the same bytes as the first; if keys were merged only when
        // writing, the value and its saved form would disagree.
        QCOMPARE(json::encode(read(written)), written);
        QCOMPARE(read(written), value);
    }

    // Read with exact integers, a 64-bit counter survives a read and a write; by default the
    // literal is a double, as before.
    void exactIntegerLiterals_data()
    {
        QTest::addColumn<QByteArray>("text");
        // An empty optional means that the number has no exact 64-bit integer form.
        QTest::addColumn<std::optional<std::int64_t>>("integer");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("2^63 - 2") << QByteArray("9223372036854775806")
                                  << std::optional<std::int64_t>(9223372036854775806)
                                  << QByteArray("9223372036854775806");
        QTest::newRow("2^63 - 1") << QByteArray("9223372036854775807")
                                  << std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max())
                                  << QByteArray("9223372036854775807");
        QTest::newRow("-2^63") << QByteArray("-9223372036854775808")
                               << std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min())
                               << QByteArray("-9223372036854775808");
        // This is the first whole number a double cannot hold. Passed through a double it would
        // come back ending in 992 instead of 993.
        QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << std::optional<std::int64_t>(9007199254740993)
                                  << QByteArray("9007199254740993");
        QTest::newRow("small") << QByteArray("42") << std::optional<std::int64_t>(42) << QByteArray("42");
        // 2^63 is one above the largest signed 64-bit value. It is a power of two, so the double
        // holds it exactly and the digits still come back unchanged.
        QTest::newRow("beyond 64 bits stays a double")
            << QByteArray("9223372036854775808") << std::optional<std::int64_t>() << QByteArray("9223372036854775808");
        QTest::newRow("fraction") << QByteArray("2.5") << std::optional<std::int64_t>() << QByteArray("2.5");
    }

    void exactIntegerLiterals()
    {
        QFETCH(QByteArray, text);
        QFETCH(std::optional<std::int64_t>, integer);
        QFETCH(QByteArray, written);
        // The literal is read as the single element of an array. The lambda returns a plain value,
        // so the element is copied out while the temporary array is still alive.
        const auto readExact = [](const QByteArray &json) {
            return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson("[" + json + "]")),
                                                     json::IntegerLiterals::exact)
                .arrayValue()
                ->at(0);
        };
        const JSONValue value = readExact(text);
        QCOMPARE(value.kind(), JSONValue::Kind::number);
        QCOMPARE(value.integerValue(), integer);
        QCOMPARE(json::encode(value), written);
        QCOMPARE(readExact(json::encode(value)), value);
    }

    void exactIntegersCompareByValue()
    {
        // The two integers differ by one but both round to 2^63 as doubles, so comparing them
        // through a double would make them equal.
        const JSONValue below(std::int64_t(9223372036854775806));
        const JSONValue top(std::numeric_limits<std::int64_t>::max());
        QVERIFY(below != top);
        QCOMPARE(below, JSONValue(std::int64_t(9223372036854775806)));
        // 2^53 + 1 is not the double 2^53; 2^62 is exactly a double.
        QVERIFY(JSONValue(std::int64_t(9007199254740993)) != JSONValue(9007199254740992.0));
        // One side is built from an integer and the other from a double, so equality must work
        // across both forms.
        QCOMPARE(JSONValue(std::int64_t(1) << 62), JSONValue(4611686018427387904.0));
        QCOMPARE(JSONValue(std::int64_t(1) << 62).integerValue(), std::optional<std::int64_t>(std::int64_t(1) << 62));
        // Read as doubles, the two counters are one number (the old rule, still the default).
        QCOMPARE(read("9223372036854775806"), read("9223372036854775807"));
        QCOMPARE(JSONValue(2.5).integerValue(), std::optional<std::int64_t>());
        // The double is 2^63, just outside the signed 64-bit range. It must be refused before any
        // conversion, since converting an out-of-range double to an integer is undefined in C++.
        QCOMPARE(JSONValue(9223372036854775808.0).integerValue(), std::optional<std::int64_t>());
    }

    void textsAndKeysCompareByCanonicalEquivalence()
    {
        // The first text has é as one code point, the second has e plus a combining accent. A
        // plain QString comparison goes by code units and would call them different.
        const QString composed = u"caf\u00E9"_s;
        const QString decomposed = u"cafe\u0301"_s;
        QCOMPARE(JSONValue(composed), JSONValue(decomposed));
        QCOMPARE(JSONValue(JSONValue::Object{{composed, 1}}), JSONValue(JSONValue::Object{{decomposed, 1}}));
        // The keys match, so the difference must come from the values 1 and 2.
        QVERIFY(JSONValue(JSONValue::Object{{composed, 1}}) != JSONValue(JSONValue::Object{{decomposed, 2}}));
        // Equivalence goes no further than canonical forms: a missing accent, or a change of case
        // as on the next line, still makes texts differ.
        QVERIFY(JSONValue(u"cafe"_s) != JSONValue(composed));
        QVERIFY(JSONValue(u"\u00C5"_s) != JSONValue(u"\u00E5"_s));
        // U+212B ANGSTROM SIGN is canonically U+00C5.
        QCOMPARE(JSONValue(u"\u212B"_s), JSONValue(u"\u00C5"_s));
    }

    void loneSurrogatesInTextsReadAsReplacementCharacters()
    {
        // The lone high surrogate is followed by an ordinary b. It alone is replaced, and the b
        // must not be swallowed as its missing half.
        const JSONValue value = read(j("['a\\ud800b','ok\\ud83d\\ude00']"));
        QCOMPARE(value, JSONValue(JSONValue::Array{u"a\uFFFDb"_s, u"ok\U0001F600"_s}));
        QCOMPARE(read(json::encode(value)), value);
    }

    void numbers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("number");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("exponent") << QByteArray("1e2") << 100.0 << QByteArray("100");
        QTest::newRow("plain") << QByteArray("100") << 100.0 << QByteArray("100");
        QTest::newRow("integral with fraction") << QByteArray("4096.0") << 4096.0 << QByteArray("4096");
        // In the default mode 2^53 + 1 lies halfway between two doubles and rounds to the even
        // one, 2^53, so the last digit changes from 3 to 2.
        QTest::newRow("2^53 + 1") << QByteArray("9007199254740993") << 9007199254740992.0
                                  << QByteArray("9007199254740992");
        // The writer must pick the shortest digits that read back as the same double, not the
        // longer expansion of the binary value.
        QTest::newRow("shortest round trip") << QByteArray("0.1") << 0.1 << QByteArray("0.1");
        QTest::newRow("negative") << QByteArray("-3.5e-3") << -0.0035 << QByteArray("-0.0035");
    }

    void numbers()
    {
        QFETCH(QByteArray, text);
        QFETCH(double, number);
        QFETCH(QByteArray, written);
        const JSONValue value = read(text);
        QCOMPARE(value.numberValue(), std::optional<double>(number));
        QCOMPARE(json::encode(value), written);
        QCOMPARE(read(written), value);
    }

    void floatingPointEquality()
    {
        QCOMPARE(JSONValue(0.0), JSONValue(-0.0));
        const JSONValue notANumber(notANumberValue);
        const JSONValue copy = notANumber;
        QVERIFY(notANumber != copy);
        // Both operands are the same object, so an equality that first checked for identity would
        // fail here.
        QVERIFY(!(notANumber == notANumber));

        // Shared payloads must not make a NaN equal to itself one level down.
        const JSONValue::Array elements{notANumberValue};
        QVERIFY(JSONValue(elements) != JSONValue(elements));
        // Places the NaN two levels down, inside an array inside an object, and compares the value
        // with its copy.
        const JSONValue nested(JSONValue::Object{{u"x"_s, JSONValue(elements)}});
        const JSONValue nestedCopy = nested;
        QVERIFY(nested != nestedCopy);

        // The counterpart without NaN: a copied array does equal its source, so the inequalities
        // above come from the NaN and not from copying.
        const JSONValue plain(JSONValue::Array{1, 2});
        const JSONValue plainCopy = plain;
        QCOMPARE(plain, plainCopy);
    }

    void objectKeysAndLengthsMatter()
    {
        // A member holding null is not the same as no member.
        QVERIFY(read(j("{'a':null}")) != read("{}"));
        QVERIFY(read(j("{'a':1}")) != read(j("{'b':1}")));
        QVERIFY(read("[1,2]") != read("[2,1]"));
        QVERIFY(read("[1]") != read("[1,1]"));
        QCOMPARE(read(j("{'a':[1,{'b':null}],'c':'d'}")), read(j("{'c':'d','a':[1,{'b':null}]}")));
    }

    void nonFiniteNumberFailsTheWholeWrite_data()
    {
        QTest::addColumn<double>("number");
        QTest::newRow("infinity") << infinity;
        QTest::newRow("minus infinity") << -infinity;
        QTest::newRow("nan") << notANumberValue;
    }

    void nonFiniteNumberFailsTheWholeWrite()
    {
        QFETCH(double, number);
        // The bad number sits behind a valid element and inside a nested object, so the writer
        // meets it after it has already handled part of the value.
        const JSONValue value(JSONValue::Array{1, JSONValue(JSONValue::Object{{u"x"_s, number}})});
        QByteArray produced;
        try {
            produced = json::encode(value);
            QFAIL("writing should have failed");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.kind(), json::JsonCodingError::Kind::invalidValue);
        }
        // The exception leaves encode before the assignment happens, so no partial text reaches
        // the caller.
        QVERIFY(produced.isEmpty());
    }

    void unsupportedValueFails()
    {
        try {
            // No JSON text parses to Undefined, so the node is built directly from a QJsonValue.
            json::JsonCoding<JSONValue>::read(json::JsonNode(QJsonValue(QJsonValue::Undefined)));
            QFAIL("reading should have failed");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.kind(), json::JsonCodingError::Kind::dataCorrupted);
            QCOMPARE(error.description(), u"Unsupported JSON value"_s);
        }
    }

    void accessorsAnswerOnlyForTheirCase()
    {
        const JSONValue text(u"x"_s);
        QVERIFY(text.stringValue() && *text.stringValue() == u"x"_s);
        // An accessor asked for another kind answers with an empty result instead of converting or
        // throwing.
        QVERIFY(!text.objectValue() && !text.arrayValue() && !text.numberValue() && !text.boolValue());
        QVERIFY(JSONValue().isNull());
        QVERIFY(JSONValue(nullptr).isNull());
        QCOMPARE(json::encode(JSONValue()), QByteArray("null"));
    }
};

// Runs the tests with a core application and no GUI. The moc output is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_JSONValue)
#include "tst_JSONValue.moc"
