#include "JsonCoding.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tessary;
using namespace tessary::json;

namespace {

enum class Mood { calm, busy };

struct Note {
    QUuid id;
    QString text;
    Timestamp createdAt;
    std::optional<QString> tag;
    QList<Mood> moods;
    QByteArray data;
    std::int64_t count = 0;
    bool pinned = false;

    friend bool operator==(const Note &, const Note &) = default;
};

} // namespace

template <>
struct tessary::RawValueEnum<Mood> {
    static constexpr std::array values{std::pair{Mood::calm, "calm"}, std::pair{Mood::busy, "busy"}};
};

template <>
struct tessary::json::JsonCoding<Note> {
    static void write(JsonWriter &w, const Note &n)
    {
        w.beginObject();
        writeField(w, "id", n.id);
        writeField(w, "text", n.text);
        writeField(w, "createdAt", n.createdAt);
        writeField(w, "tag", n.tag);
        writeField(w, "moods", n.moods);
        writeField(w, "data", n.data);
        writeField(w, "count", n.count);
        writeField(w, "pinned", n.pinned);
        w.endObject();
    }
    static Note read(const JsonNode &node)
    {
        const auto o = node.object();
        Note n;
        n.id = o.required<QUuid>(QLatin1StringView("id"));
        n.text = o.required<QString>(QLatin1StringView("text"));
        n.createdAt = o.required<Timestamp>(QLatin1StringView("createdAt"));
        n.tag = o.optional<QString>(QLatin1StringView("tag"));
        n.moods = o.value<QList<Mood>>(QLatin1StringView("moods"), {});
        n.data = o.value<QByteArray>(QLatin1StringView("data"), {});
        n.count = o.value<std::int64_t>(QLatin1StringView("count"), 0);
        n.pinned = o.value<bool>(QLatin1StringView("pinned"), false);
        return n;
    }
};

class tst_JsonCodec : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writerGoldenBytes()
    {
        Note note;
        note.id = QUuid(QStringLiteral("8d3f1e2a-0b4c-4d5e-9f60-a1b2c3d4e5f6"));
        note.text = QStringLiteral("a/b \"q\" \\ \n\t\u0001 é 😀");
        note.createdAt = Timestamp{787654321.125};
        note.moods = {Mood::busy, Mood::calm};
        note.data = QByteArrayLiteral("hi");
        note.count = -42;
        note.pinned = true;

        const QByteArray expected = "{\"id\":\"8D3F1E2A-0B4C-4D5E-9F60-A1B2C3D4E5F6\","
                                    "\"text\":\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 \xC3\xA9 \xF0\x9F\x98\x80\","
                                    "\"createdAt\":787654321.125,"
                                    "\"moods\":[\"busy\",\"calm\"],\"data\":\"aGk=\",\"count\":-42,\"pinned\":true}";
        QCOMPARE(encode(note), expected);
        QCOMPARE(decode<Note>(expected), note);
    }

    void numbersRoundTripInShortestForm_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("integral") << 4096.0 << QByteArray("4096");
        QTest::newRow("zero") << 0.0 << QByteArray("0");
        QTest::newRow("negative zero") << -0.0 << QByteArray("-0");
        QTest::newRow("fraction") << 0.1 << QByteArray("0.1");
        QTest::newRow("date") << 787654321.123456 << QByteArray("787654321.123456");
        QTest::newRow("2^53") << 9007199254740992.0 << QByteArray("9007199254740992");
        QTest::newRow("large") << 1e300 << QByteArray("1e+300");
        QTest::newRow("tiny") << 5e-324 << QByteArray("5e-324");
    }

    void numbersRoundTripInShortestForm()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(JsonWriter::encodeDouble(value), text);
        const QList<double> back = decode<QList<double>>("[" + text + "]");
        QCOMPARE(back.value(0), value);
    }

    void nonFiniteNumbersFailTheWholeDocument_data()
    {
        QTest::addColumn<double>("value");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("inf") << std::numeric_limits<double>::infinity();
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity();
    }

    void nonFiniteNumbersFailTheWholeDocument()
    {
        QFETCH(double, value);
        Note note;
        note.createdAt = Timestamp{value};
        try {
            encode(note);
            QFAIL("encoding succeeded");
        } catch (const JsonCodingError &e) {
            QCOMPARE(e.kind(), JsonCodingError::Kind::invalidValue);
            QVERIFY(e.message().contains(QStringLiteral("non-finite")));
        }
    }

    void strictReadingNamesThePath_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");

        const QByteArray id = "\"id\":\"8D3F1E2A-0B4C-4D5E-9F60-A1B2C3D4E5F6\"";
        const auto note = [&](const QByteArray &rest) {
            return "[{" + id + ",\"text\":\"t\",\"createdAt\":1" + rest + "}]";
        };
        using K = JsonCodingError::Kind;
        QTest::newRow("missing key") << QByteArray("[{" + id + ",\"createdAt\":1}]") << int(K::keyNotFound)
                                     << QStringLiteral("[0].text");
        QTest::newRow("null required") << QByteArray("[{" + id + ",\"text\":null,\"createdAt\":1}]")
                                       << int(K::valueNotFound) << QStringLiteral("[0].text");
        QTest::newRow("wrong type") << note(",\"pinned\":1") << int(K::typeMismatch) << QStringLiteral("[0].pinned");
        QTest::newRow("unknown enum") << note(",\"moods\":[\"calm\",\"Busy\"]") << int(K::dataCorrupted)
                                      << QStringLiteral("[0].moods[1]");
        QTest::newRow("fraction for integer")
            << note(",\"count\":1.5") << int(K::dataCorrupted) << QStringLiteral("[0].count");
        QTest::newRow("integer too large")
            << note(",\"count\":1e19") << int(K::dataCorrupted) << QStringLiteral("[0].count");
        QTest::newRow("bad base64") << note(",\"data\":\"a$==\"") << int(K::dataCorrupted)
                                    << QStringLiteral("[0].data");
        QTest::newRow("unpadded base64") << note(",\"data\":\"aGk\"") << int(K::dataCorrupted)
                                         << QStringLiteral("[0].data");
        QTest::newRow("braced uuid") << QByteArray(
            "[{\"id\":\"{8D3F1E2A-0B4C-4D5E-9F60-A1B2C3D4E5F6}\",\"text\":\"t\",\"createdAt\":1}]")
                                     << int(K::dataCorrupted) << QStringLiteral("[0].id");
        QTest::newRow("short uuid") << QByteArray(
            "[{\"id\":\"8D3F1E2A-0B4C-4D5E-9F60-A1B2C3D4E5F\",\"text\":\"t\",\"createdAt\":1}]")
                                    << int(K::dataCorrupted) << QStringLiteral("[0].id");
        QTest::newRow("not json") << QByteArray("[{") << int(K::dataCorrupted) << QString();
        QTest::newRow("not a list") << QByteArray("{}") << int(K::typeMismatch) << QString();
    }

    void strictReadingNamesThePath()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, kind);
        QFETCH(QString, path);
        try {
            decode<QList<Note>>(json);
            QFAIL("decoding succeeded");
        } catch (const JsonCodingError &e) {
            QCOMPARE(int(e.kind()), kind);
            QCOMPARE(e.path(), path);
        }
    }

    void tolerantReading()
    {
        // Unknown keys are ignored, null optionals are absent, lower-case UUIDs are read.
        const Note note =
            decode<Note>("{\"id\":\"8d3f1e2a-0b4c-4d5e-9f60-a1b2c3d4e5f6\",\"text\":\"t\",\"createdAt\":2,"
                         "\"tag\":null,\"future\":{\"x\":1},\"count\":3.0}");
        QVERIFY(!note.tag);
        QCOMPARE(note.count, 3);
        QCOMPARE(note.moods, QList<Mood>());
        QVERIFY(encode(note).contains("\"id\":\"8D3F1E2A-0B4C-4D5E-9F60-A1B2C3D4E5F6\""));
        QVERIFY(!encode(note).contains("\"tag\""));
    }

    void integersKeepAllSixtyFourBits()
    {
        const QByteArray text = "[9223372036854775807,-9223372036854775808,9007199254740993]";
        const auto values = decode<QList<std::int64_t>>(text);
        QCOMPARE(values, (QList<std::int64_t>{std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::min(), 9007199254740993}));
        QCOMPARE(encode(values), text);
        QVERIFY_THROWS_EXCEPTION(JsonCodingError, decode<QList<std::uint64_t>>("[-1]"));
        QCOMPARE(decode<QList<std::uint64_t>>("[18446744073709549568]").value(0), 18446744073709549568ull);
    }

    // The same members, written out of order, through each form.
    void writerForms_data()
    {
        QTest::addColumn<JsonWriter::Options>("options");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("stored record form: as written, slash escaped")
            << JsonWriter::Options()
            << QByteArray("{\"z\":{},\"url\":\"file:\\/\\/a\",\"list\":[{\"b\":1,\"a\":[]},2],\"e\":[]}");
        QTest::newRow("compact sorted: every depth sorted, slash escaped")
            << compactSortedForm
            << QByteArray("{\"e\":[],\"list\":[{\"a\":[],\"b\":1},2],\"url\":\"file:\\/\\/a\",\"z\":{}}");
        const QByteArray pretty = "{\n"
                                  "  \"e\": [],\n"
                                  "  \"list\": [\n"
                                  "    {\n"
                                  "      \"a\": [],\n"
                                  "      \"b\": 1\n"
                                  "    },\n"
                                  "    2\n"
                                  "  ],\n"
                                  "  \"url\": \"file://a\",\n"
                                  "  \"z\": {}\n"
                                  "}";
        QTest::newRow("pretty sorted: indented, slash as it is") << prettySortedForm << pretty;
    }

    void writerForms()
    {
        QFETCH(JsonWriter::Options, options);
        QFETCH(QByteArray, expected);
        JsonWriter w(options);
        w.beginObject();
        w.key("z");
        w.beginObject();
        w.endObject();
        w.key(QStringLiteral("url"));
        w.string(QStringLiteral("file://a"));
        w.key("list");
        w.beginArray();
        w.beginObject();
        w.key("b");
        w.number(1);
        w.key("a");
        w.beginArray();
        w.endArray();
        w.endObject();
        w.number(2);
        w.endArray();
        w.key("e");
        w.beginArray();
        w.endArray();
        w.endObject();
        QCOMPARE(w.take(), expected);
    }

    // By code point, not by UTF-16 unit: U+FF5E comes before U+1F600, whose first unit
    // (0xD83D) is smaller. Escaped names sort by what they stand for.
    void sortedKeysFollowCodePoints()
    {
        const QStringList keys{
            QStringLiteral("\U0001F600"), QStringLiteral("\uFF5E"), QStringLiteral("a"), QStringLiteral("\u00E9"),
            QStringLiteral("Z"),          QStringLiteral("a\n"),    QString(),           QStringLiteral("/")};
        JsonWriter w(compactSortedForm);
        w.beginObject();
        for (qsizetype i = 0; i < keys.size(); ++i) {
            w.key(keys.at(i));
            w.number(std::int64_t(i));
        }
        w.endObject();
        QCOMPARE(w.take(), QByteArray("{\"\":6,\"\\/\":7,\"Z\":4,\"a\":2,\"a\\n\":5,\"\xC3\xA9\":3,\"\xEF\xBD\x9E\":1,"
                                      "\"\xF0\x9F\x98\x80\":0}"));
    }

    // A millisecond time is an integral double: integer digits in every form, never "1.7e+12".
    void integralTimesStayDigitsInEveryForm()
    {
        for (const JsonWriter::Options options : {JsonWriter::Options(), compactSortedForm, prettySortedForm}) {
            JsonWriter w(options);
            w.beginArray();
            w.number(1767225600123.0);
            w.number(1767225600123.25);
            w.endArray();
            QVERIFY(w.data().contains("1767225600123,") || w.data().contains("1767225600123\n"));
            QVERIFY(w.data().contains("1767225600123.25"));
            QVERIFY(!w.data().contains("e+"));
        }
    }

    // A writer with a sink hands the very bytes it would have written, a part at a time: a long
    // string in parts, a surrogate pair and an escape never cut.
    void sinkGetsTheSameBytesInParts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("chunkBytes");
        const QString pairs = QStringLiteral("ab\U0001F600").repeated(3000);
        QTest::newRow("pairs, parts of one unit") << pairs << qsizetype(3);
        QTest::newRow("pairs, odd parts") << pairs << qsizetype(64);
        QTest::newRow("escapes") << QStringLiteral("a\n\"\\/\u0001").repeated(2000) << qsizetype(100);
        QTest::newRow("a lone surrogate at a part's end")
            << (QString(QChar(0xD800)) + QStringLiteral("xyz")).repeated(500) << qsizetype(9);
        QTest::newRow("shorter than a part") << QStringLiteral("short") << qsizetype(1 << 20);
    }
    void sinkGetsTheSameBytesInParts()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, chunkBytes);
        Note note;
        note.text = text;
        note.moods = {Mood::calm};
        const QByteArray whole = encode(note);

        QByteArray parts;
        qsizetype largest = 0;
        JsonWriter writer;
        writer.setSink(
            [&](QByteArrayView part) {
                parts += part;
                largest = std::max(largest, part.size());
            },
            chunkBytes);
        JsonCoding<Note>::write(writer, note);
        writer.flush();
        QCOMPARE(parts, whole);
        QCOMPARE(writer.size(), whole.size());
        QVERIFY(writer.data().isEmpty());
        // Never much more than a part held: at most one part of the string beyond the chunk.
        QVERIFY2(largest <= std::max<qsizetype>(4 * chunkBytes + 200, 400) || whole.size() <= chunkBytes,
                 qPrintable(QString::number(largest)));
    }

    void fragmentsOnlyWhenAsked()
    {
        QCOMPARE(parseJson("\"x\"", true).toString(), QStringLiteral("x"));
        QVERIFY(parseJson("null", true).isNull());
        QVERIFY_THROWS_EXCEPTION(JsonCodingError, parseJson("\"x\""));
        QVERIFY_THROWS_EXCEPTION(JsonCodingError, parseJson("1,2", true));
    }
};

QTEST_GUILESS_MAIN(tst_JsonCodec)
#include "tst_JsonCodec.moc"
