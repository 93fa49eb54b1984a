/*
 * Checks the JSON forms of ToolCall, ToolResult and ChatUsage: the defaults for missing and null
 * keys, the input that is refused, and the exact bytes written. Provider metadata on a call is
 * validated when read but not when written, and separate tests hold each side to that. Token usage
 * fills in a missing total from its two parts and stays within the 64-bit range. Slots ending in
 * _data supply the rows for the slot of the same name.
 */
#include "ChatUsage.h"
#include "ToolCall.h"
#include "ToolResult.h"

#include "SingleQuotedJSON.h"

#include <QtTest>

#include <limits>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using tessary::test::j;

// The signature is joined on after j() has run, so its text is used as it is, and the closing
// quote has to be a real double quote. Nothing is escaped: a signature holding a quote or
// backslash would break the document.
QByteArray callWithMetadata(const QByteArray &provider, const QString &signature)
{
    return j("{'id':'c1','name':'web_search','providerMetadata':{'providerID':'") + provider
           + j("','thoughtSignature':'") + signature.toUtf8() + "\"}}";
}

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

} // namespace

class tst_ToolRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callWithOnlyIdAndName()
    {
        // Missing arguments become the text "{}", an empty JSON object, and are written back that
        // way. Unset metadata leaves no key in the output.
        const auto call = json::decode<ToolCall>(j("{'id':'c1','name':'calculate'}"));
        QCOMPARE(call.arguments, u"{}"_s);
        QVERIFY(!call.providerMetadata);
        QCOMPARE(json::encode(call), j("{'id':'c1','name':'calculate','arguments':'{}'}"));
        QCOMPARE(json::decode<ToolCall>(j("{'id':'c1','name':'calculate','arguments':null,'providerMetadata':null}")),
                 call);
    }

    void argumentsAreKeptUnchecked()
    {
        // Arguments are carried as a plain string, so text that is not JSON passes through
        // decoding unchanged. Empty id and name are accepted too; only their keys are required.
        const auto call = json::decode<ToolCall>(j("{'id':'','name':'','arguments':'not json'}"));
        QCOMPARE(call.arguments, u"not json"_s);
        QVERIFY(call.name.isEmpty());
    }

    void providerMetadataValidation_data()
    {
        QTest::addColumn<QByteArray>("provider");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("gemini") << QByteArray("gemini") << u"sig"_s << true;
        // The longest accepted signature is 65536 bytes, counted in UTF-8. The euro sign takes
        // three bytes, so 65533 + 3 = 65536 still fits.
        QTest::newRow("gemini 65536 bytes") << QByteArray("gemini") << QString(65536, u's') << true;
        QTest::newRow("gemini 65536 bytes with multi-byte")
            << QByteArray("gemini") << QString(65533, u's') + u"€"_s << true;
        QTest::newRow("gemini 65537 bytes") << QByteArray("gemini") << QString(65537, u's') << false;
        // 65534 + 3 = 65537 bytes is one too many, although the string is only 65535 characters
        // long. A limit that counted characters would wrongly let this row through.
        QTest::newRow("gemini 65537 bytes by a multi-byte character")
            << QByteArray("gemini") << QString(65534, u's') + u"€"_s << false;
        QTest::newRow("gemini empty") << QByteArray("gemini") << QString() << false;
        // The same short signature passes for gemini, so in these rows the provider alone causes
        // the refusal.
        QTest::newRow("openAI") << QByteArray("openAI") << u"sig"_s << false;
        QTest::newRow("anthropic") << QByteArray("anthropic") << u"sig"_s << false;
        QTest::newRow("localKelvo") << QByteArray("localKelvo") << u"sig"_s << false;
    }

    void providerMetadataValidation()
    {
        QFETCH(QByteArray, provider);
        QFETCH(QString, signature);
        QFETCH(bool, accepted);
        // One body serves both outcomes: a decode that returns must be a row marked accepted, and
        // one that throws must not be. A failed QVERIFY returns from the slot instead of throwing,
        // so it cannot land in the handler.
        try {
            const auto call = json::decode<ToolCall>(callWithMetadata(provider, signature));
            QVERIFY(accepted);
            QCOMPARE(call.providerMetadata->thoughtSignature, signature);
        } catch (const json::JsonCodingError &error) {
            QVERIFY(!accepted);
            QCOMPARE(error.kind(), json::JsonCodingError::Kind::dataCorrupted);
            // The error points at the signature even when the provider is what was refused, and
            // the kind and description are the same for every refused row.
            QCOMPARE(error.path(), u"providerMetadata.thoughtSignature"_s);
            QCOMPARE(error.description(), u"Invalid provider tool metadata"_s);
        }
    }

    void writingMetadataChecksNothing()
    {
        // Reading refuses openAI metadata, and refuses an empty signature even for gemini, yet
        // writing puts out both as they stand. A call built in code can therefore produce JSON
        // that does not decode again.
        const ToolCall call{.id = u"c"_s,
                            .name = u"n"_s,
                            .arguments = u"{}"_s,
                            .providerMetadata =
                                ToolCallProviderMetadata{.providerID = ProviderID::openAI, .thoughtSignature = {}}};
        QCOMPARE(json::encode(call), j("{'id':'c','name':'n','arguments':'{}','providerMetadata':{'providerID':'openAI'"
                                       ",'thoughtSignature':''}}"));
    }

    void callsDifferingOnlyInMetadataAreUnequal()
    {
        const ToolCall plain{.id = u"c"_s, .name = u"n"_s};
        ToolCall signed_ = plain;
        signed_.providerMetadata =
            ToolCallProviderMetadata{.providerID = ProviderID::gemini, .thoughtSignature = u"s"_s};
        QVERIFY(plain != signed_);
        // Copying the call copies the metadata held in its optional, so changing the signature
        // here leaves signed_ untouched. This covers different metadata, after the case of some
        // against none.
        ToolCall otherSignature = signed_;
        otherSignature.providerMetadata->thoughtSignature = u"t"_s;
        QVERIFY(signed_ != otherSignature);
    }

    void resultWithOnlyRequiredKeys()
    {
        // The id is given in lower case and written in upper case, so reading ignores case while
        // the output has one fixed form. Empty content is still written, but an unset error leaves
        // no key.
        const auto result = json::decode<ToolResult>(
            j("{'id':'16fd2706-8baf-433b-82eb-8c7fada847da','toolCallID':'c1','name':'get_time'}"));
        QCOMPARE(result.id, QUuid(u"16fd2706-8baf-433b-82eb-8c7fada847da"_s));
        QVERIFY(result.content.isEmpty());
        QVERIFY(!result.error);
        QCOMPARE(json::encode(result),
                 j("{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','toolCallID':'c1','name':'get_time','content':''}"));

        // With an error set, the key has to be written and read back, which the result above does
        // not exercise.
        const ToolResult failed{
            .id = result.id, .toolCallID = u"c1"_s, .name = u"get_time"_s, .content = {}, .error = u"Timed out"_s};
        QCOMPARE(json::decode<ToolResult>(json::encode(failed)), failed);
        QVERIFY(ToolResult{}.id != ToolResult{}.id);
    }

    void resultRequiresItsKeys_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("path");
        QTest::newRow("no id") << j("{'toolCallID':'c','name':'n'}") << u"id"_s;
        QTest::newRow("no call id") << j("{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','name':'n'}") << u"toolCallID"_s;
        QTest::newRow("no name") << j("{'id':'16FD2706-8BAF-433B-82EB-8C7FADA847DA','toolCallID':'c'}") << u"name"_s;
        // Here the id is present but cut short. It must be refused at the same path as a missing
        // one, not read as a null id.
        QTest::newRow("short id") << j("{'id':'16FD2706-8BAF-433B-82EB','toolCallID':'c','name':'n'}") << u"id"_s;
    }

    void resultRequiresItsKeys()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, path);
        try {
            json::decode<ToolResult>(document);
            QFAIL("decoding should have failed");
        } catch (const json::JsonCodingError &error) {
            // Only the path is compared, because the rows mix missing keys with a malformed value.
            QCOMPARE(error.path(), path);
        }
    }

    void usageReading_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<ChatUsage>("usage");
        QTest::newRow("empty") << QByteArray("{}") << ChatUsage(0, 0, 0);
        // The missing total is the sum, 10 + 5 = 15. The next row shows that a given total wins
        // even when it disagrees: 20 stays 20.
        QTest::newRow("total filled in") << j("{'promptTokens':10,'completionTokens':5}") << ChatUsage(10, 5, 15);
        QTest::newRow("total kept") << j("{'promptTokens':10,'completionTokens':5,'totalTokens':20}")
                                    << ChatUsage(10, 5, 20);
        // A null count reads as 0 and a null total as missing, so the total becomes 0 + 2 = 2.
        QTest::newRow("nulls") << j("{'promptTokens':null,'completionTokens':2,'totalTokens':null}")
                               << ChatUsage(0, 2, 2);
        QTest::newRow("negative accepted") << j("{'promptTokens':-1}") << ChatUsage(-1, 0, -1);
        // Adding 1 to the largest value would be undefined behaviour in C++, so the sum has to
        // stop at the limit. The row also needs exact integer reading, since a double cannot hold
        // 9223372036854775807.
        QTest::newRow("overflowing total saturates")
            << j("{'promptTokens':9223372036854775807,'completionTokens':1}") << ChatUsage(int64Max, 1, int64Max);
        QTest::newRow("underflowing total saturates")
            << j("{'promptTokens':-9223372036854775808,'completionTokens':-1}") << ChatUsage(int64Min, -1, int64Min);
    }

    void usageReading()
    {
        QFETCH(QByteArray, document);
        QFETCH(ChatUsage, usage);
        QCOMPARE(json::decode<ChatUsage>(document), usage);
    }

    void usageRefusesFractions()
    {
        // Counts must be JSON whole numbers: 1.5 is not rounded, and the text '1' is not
        // converted.
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, json::decode<ChatUsage>(j("{'promptTokens':1.5}")));
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, json::decode<ChatUsage>(j("{'promptTokens':'1'}")));
    }

    void usageWritesAllThree()
    {
        // Built from two counts, the total is worked out as 1 + 2 = 3, and the constructor stops
        // at the same upper limit as the reader.
        QCOMPARE(json::encode(ChatUsage(1, 2)), j("{'promptTokens':1,'completionTokens':2,'totalTokens':3}"));
        QCOMPARE(ChatUsage(int64Max, int64Max).totalTokens, int64Max);
    }
};

QTEST_GUILESS_MAIN(tst_ToolRecords)
#include "tst_ToolRecords.moc"
