/*
 * Checks how the chunk and model list decoders treat provider JSON: which payloads they refuse,
 * and what they read out of those they accept. The first test asks only whether a payload decodes,
 * through a helper that turns a coding error into an empty optional. The tests of single fields
 * decode directly and compare values, so an unexpected throw there fails the test. QtTest runs a
 * test function once for each row of the matching _data slot.
 */
#include "JsonCodingError.h"
#include "ProviderChatChunk.h"
#include "ProviderModelList.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using Chunk = ProviderChatChunk;

// Only JsonCodingError counts as a refusal. An exception of another type passes through and fails
// the test instead of being taken for an invalid payload.
std::optional<Chunk> decoded(const QByteArray &payload)
{
    try {
        return Chunk::decode(payload);
    } catch (const json::JsonCodingError &) {
        return std::nullopt;
    }
}

} // namespace

class tst_EngineWireTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesChunks_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("valid");

        QTest::newRow("usage only") << QByteArray(R"({"usage":{"prompt_tokens":3}})") << true;
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("choice without index") << QByteArray(R"({"choices":[{"delta":{}}]})") << true;
        // Later pieces of a streamed call may carry arguments alone, so id and name are optional.
        // The text here is a lone brace, which shows that the decoder does not parse arguments as
        // JSON.
        QTest::newRow("fragment with only arguments") << QByteArray(
            "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\"}}]}}]}")
                                                      << true;
        QTest::newRow("reasoning text is not read, whatever its type")
            << QByteArray(R"({"choices":[{"delta":{"reasoning_content":[1]}}]})") << true;
        // Inside a choice the delta is required, while the index may be absent, as an earlier row
        // shows.
        QTest::newRow("choice without delta")
            << QByteArray(R"({"choices":[{"index":0,"finish_reason":"stop"}]})") << false;
        // A fragment needs its index, since that ties the pieces of one call together.
        QTest::newRow("fragment without index")
            << QByteArray(R"({"choices":[{"delta":{"tool_calls":[{"id":"a"}]}}]})") << false;
        QTest::newRow("content as parts")
            << QByteArray(R"({"choices":[{"delta":{"content":[{"text":"a"}]}}]})") << false;
        QTest::newRow("arguments as an object")
            << QByteArray(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":{}}}]}}]})")
            << false;
        // A present value of the wrong type is an error and is not treated as absent; the text 0
        // is not converted to a number.
        QTest::newRow("index as text") << QByteArray(R"({"choices":[{"index":"0","delta":{}}]})") << false;
        QTest::newRow("error message as a number") << QByteArray(R"({"error":{"message":5}})") << false;
        QTest::newRow("error as a number") << QByteArray(R"({"error":5})") << false;
        QTest::newRow("search result without url") << QByteArray(R"({"search_results":[{"title":"t"}]})") << false;
        // The \/ is JSON's escape for a slash, so the decoder sees an ordinary link while the
        // source holds no double slash.
        QTest::newRow("citations holding objects")
            << QByteArray("{\"citations\":[{\"url\":\"https:\\/\\/a.test\"}]}") << false;
        QTest::newRow("not JSON") << QByteArray("data") << false;
        QTest::newRow("sentinel") << QByteArray("[DONE]") << false;
    }

    void decodesChunks()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, valid);
        QCOMPARE(decoded(payload).has_value(), valid);
    }

    void readsTheFieldsOfAChunk()
    {
        const Chunk chunk = Chunk::decode(
            R"({"id":"x","choices":[{"index":1,"delta":{"content":"Hi","tool_calls":[{"index":0,"id":"c","function":{"name":"f"}}]},)"
            R"("finish_reason":"tool_calls"},{"delta":{"content":null}}],"usage":{"prompt_tokens":-2,"total_tokens":7},)"
            // moc reads "//" inside a raw string as a comment: plain literals for links.
            "\"citations\":[\"https://a.test\"],\"search_results\":[{\"url\":\"https://"
            "b.test\",\"title\":\"B\",\"date\":null}]}");
        QVERIFY(chunk.choices);
        QCOMPARE(chunk.choices->size(), 2);
        const auto &first = chunk.choices->at(0);
        QCOMPARE(first.index, 1);
        QCOMPARE(first.delta.content, u"Hi"_s);
        // The braces stand for index 0, id c and a function with name f whose arguments were not
        // sent.
        QCOMPARE(first.delta.toolCalls->at(0),
                 (Chunk::Choice::Delta::ToolFragment{0, u"c"_s, {{u"f"_s, std::nullopt}}}));
        QCOMPARE(first.finishReason, u"tool_calls"_s);
        QCOMPARE(chunk.choices->at(1).index, std::nullopt);
        QCOMPARE(chunk.choices->at(1).delta.content, std::nullopt);
        // Counts are kept as sent: the negative prompt count is not clamped, and the missing
        // completion count stays empty instead of being worked out from the total of 7.
        QCOMPARE(chunk.usage, (Chunk::Usage{-2, std::nullopt, 7}));
        QCOMPARE(chunk.citations, QList<QString>{u"https://a.test"_s});
        // The wire type takes title before url, unlike the payload. A null date becomes an empty
        // optional.
        QCOMPARE(chunk.searchResults, (QList<Chunk::SearchResultWire>{{u"B"_s, u"https://b.test"_s, std::nullopt}}));
        QVERIFY(chunk.hasGroundingFields);
    }

    // The flag tells whether a grounding key is present, which the optional list alone cannot
    // show: with a null value citations is empty, just as if the key were absent, yet the flag is
    // set.
    void marksGroundingKeysWhateverTheirValue()
    {
        QVERIFY(!Chunk::decode("{}").hasGroundingFields);
        const Chunk nullCitations = Chunk::decode(R"({"citations":null})");
        QVERIFY(nullCitations.hasGroundingFields);
        QVERIFY(!nullCitations.citations);
        QVERIFY(Chunk::decode(R"({"search_results":null})").hasGroundingFields);
    }

    void readsInBandErrors_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("code");

        const std::optional<QString> none;
        QTest::newRow("bare string") << QByteArray(R"({"error":"boom"})") << u"boom"_s << none;
        QTest::newRow("numeric code") << QByteArray(R"({"error":{"message":"slow","code":429}})") << u"slow"_s
                                      << std::optional(u"429"_s);
        QTest::newRow("text code") << QByteArray(R"({"error":{"message":"m","code":"Unauthorized","type":"t"}})")
                                   << u"m"_s << std::optional(u"Unauthorized"_s);
        QTest::newRow("code from type") << QByteArray(R"({"error":{"message":"m","type":"server_error"}})") << u"m"_s
                                        << std::optional(u"server_error"_s);
        // 1.5 is neither text nor an integer, so the code is taken from type.
        QTest::newRow("code of another kind falls back to type")
            << QByteArray(R"({"error":{"message":"m","code":1.5,"type":"overloaded"}})") << u"m"_s
            << std::optional(u"overloaded"_s);
        // Type counts only as text: the 5 is not converted, unlike an integer code, so the code
        // stays empty.
        QTest::newRow("null code, numeric type")
            << QByteArray(R"({"error":{"message":"m","code":null,"type":5}})") << u"m"_s << none;
        QTest::newRow("empty object") << QByteArray(R"({"error":{}})") << u"Provider error"_s << none;
    }

    void readsInBandErrors()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, code);
        const Chunk chunk = Chunk::decode(payload);
        QVERIFY(chunk.error);
        QCOMPARE(chunk.error->message, message);
        QCOMPARE(chunk.error->code, code);
    }

    void decodesModelLists()
    {
        // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. Reading it through
        // a double would round it to 2^64, so this pins exact integer decoding.
        const ProviderModelList list = ProviderModelList::decode(
            R"({"data":[{"id":"llama3:8b","memory_requirement_bytes":18446744073709551615},{"id":"b","memory_requirement_bytes":null}]})");
        QCOMPARE(list.data,
                 (QList<ProviderModelList::Model>{{u"llama3:8b"_s, 18446744073709551615ULL}, {u"b"_s, std::nullopt}}));

        // Each body breaks one rule: data is required, a model needs an id, and a memory
        // requirement may be neither negative nor fractional.
        for (const QByteArray &body :
             {QByteArray(R"({"object":"list"})"), QByteArray(R"({"data":[{"object":"model"}]})"),
              QByteArray(R"({"data":[{"id":"a","memory_requirement_bytes":-1}]})"),
              QByteArray(R"({"data":[{"id":"a","memory_requirement_bytes":1.5}]})")}) {
            QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, ProviderModelList::decode(body));
        }
    }
};

QTEST_APPLESS_MAIN(tst_EngineWireTypes)
#include "tst_EngineWireTypes.moc"
