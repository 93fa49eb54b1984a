#include "GeminiAdapter.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using Detail = GeminiStreamResponse::Detail;
using Details = std::optional<QList<Detail>>;

const ProviderID g = ProviderID::gemini;
const QString key = u"AIza-errors-KEY-7"_s;

Detail retryInfo(const QString &delay)
{
    return Detail{u"type.googleapis.com/google.rpc.RetryInfo"_s, delay};
}

const Detail quotaFailure{u"type.googleapis.com/google.rpc.QuotaFailure"_s, std::nullopt};

GeminiStreamResponse::WireError wireError(std::optional<QString> status, std::optional<std::int64_t> code,
                                          Details details = std::nullopt, QString message = u"Bad thing"_s)
{
    return GeminiStreamResponse::WireError{code, std::move(message), std::move(status), std::move(details)};
}

} // namespace

Q_DECLARE_METATYPE(GeminiStreamResponse::WireError)

class tst_GeminiWireErrors : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusAndCodeTables_data()
    {
        QTest::addColumn<GeminiStreamResponse::WireError>("error");
        QTest::addColumn<ProviderError>("expected");
        const RedactedProviderMessage m(u"Bad thing"_s);
        const auto rate = [](double seconds) { return ProviderError::rateLimit(g, NormalizedRetryAfter{seconds}); };
        QTest::newRow("UNAUTHENTICATED") << wireError(u"UNAUTHENTICATED"_s, 400) << ProviderError::authentication(g);
        QTest::newRow("PERMISSION_DENIED") << wireError(u"PERMISSION_DENIED"_s, 429) << ProviderError::permission(g);
        QTest::newRow("QUOTA_EXCEEDED") << wireError(u"QUOTA_EXCEEDED"_s, {}) << ProviderError::quota(g);
        QTest::newRow("PAYMENT_REQUIRED") << wireError(u"PAYMENT_REQUIRED"_s, {}) << ProviderError::quota(g);
        QTest::newRow("12s") << wireError(u"RESOURCE_EXHAUSTED"_s, 429, QList{retryInfo(u"12s"_s)}) << rate(12);
        QTest::newRow("1.5s") << wireError(u"RESOURCE_EXHAUSTED"_s, 429, QList{retryInfo(u"1.5s"_s)}) << rate(1.5);
        QTest::newRow("90000s is a day") << wireError(u"RESOURCE_EXHAUSTED"_s, {}, QList{retryInfo(u"90000s"_s)})
                                         << rate(86'400);
        QTest::newRow("12 without s") << wireError(u"RESOURCE_EXHAUSTED"_s, {}, QList{retryInfo(u"12"_s)})
                                      << ProviderError::rateLimit(g);
        QTest::newRow("quota failure, no delay")
            << wireError(u"RESOURCE_EXHAUSTED"_s, 429, QList{quotaFailure}) << ProviderError::quota(g);
        QTest::newRow("quota failure and a delay")
            << wireError(u"RESOURCE_EXHAUSTED"_s, 429, QList{quotaFailure, retryInfo(u"3s"_s)}) << rate(3);
        QTest::newRow("only the first delay counts")
            << wireError(u"RESOURCE_EXHAUSTED"_s, {}, QList{retryInfo(u"soons"_s), retryInfo(u"5s"_s), quotaFailure})
            << ProviderError::quota(g);
        QTest::newRow("a negative delay")
            << wireError(u"RESOURCE_EXHAUSTED"_s, {}, QList{retryInfo(u"-1s"_s)}) << ProviderError::rateLimit(g);
        QTest::newRow("an infinite delay")
            << wireError(u"RESOURCE_EXHAUSTED"_s, {}, QList{retryInfo(u"infs"_s)}) << ProviderError::rateLimit(g);
        QTest::newRow("INVALID_ARGUMENT")
            << wireError(u"INVALID_ARGUMENT"_s, 500) << ProviderError::invalidRequest(g, m);
        QTest::newRow("NOT_FOUND with 404") << wireError(u"NOT_FOUND"_s, 404) << ProviderError::invalidRequest(g, m);
        QTest::newRow("FAILED_PRECONDITION")
            << wireError(u"FAILED_PRECONDITION"_s, {}) << ProviderError::invalidRequest(g, m);
        QTest::newRow("UNAVAILABLE") << wireError(u"UNAVAILABLE"_s, 400) << ProviderError::unavailable(g);
        QTest::newRow("INTERNAL") << wireError(u"INTERNAL"_s, {}) << ProviderError::unavailable(g);
        QTest::newRow("DEADLINE_EXCEEDED") << wireError(u"DEADLINE_EXCEEDED"_s, {}) << ProviderError::unavailable(g);
        QTest::newRow("unknown status, 503") << wireError(u"ODD"_s, 503) << ProviderError::unavailable(g);
        QTest::newRow("unknown status, no code") << wireError(u"ODD"_s, {}) << ProviderError::providerMessage(g, m);
        QTest::newRow("nothing but a message") << wireError({}, {}) << ProviderError::providerMessage(g, m);
        QTest::newRow("400") << wireError({}, 400) << ProviderError::invalidRequest(g, m);
        QTest::newRow("409") << wireError({}, 409) << ProviderError::invalidRequest(g, m);
        QTest::newRow("422") << wireError({}, 422) << ProviderError::invalidRequest(g, m);
        QTest::newRow("401") << wireError({}, 401) << ProviderError::authentication(g);
        QTest::newRow("402") << wireError({}, 402) << ProviderError::quota(g);
        QTest::newRow("403") << wireError({}, 403) << ProviderError::permission(g);
        QTest::newRow("429 takes the delay") << wireError({}, 429, QList{retryInfo(u"7s"_s)}) << rate(7);
        QTest::newRow("429 never reads quota")
            << wireError({}, 429, QList{quotaFailure}) << ProviderError::rateLimit(g);
        QTest::newRow("500") << wireError({}, 500) << ProviderError::unavailable(g);
        QTest::newRow("599") << wireError({}, 599) << ProviderError::unavailable(g);
        QTest::newRow("418") << wireError({}, 418) << ProviderError::providerMessage(g, m);
        QTest::newRow("the key in the message")
            << wireError(u"INVALID_ARGUMENT"_s, {}, std::nullopt, u"Key "_s + key + u" is not valid"_s)
            << ProviderError::invalidRequest(g, RedactedProviderMessage(u"Key <redacted> is not valid"_s));
    }

    void statusAndCodeTables()
    {
        QFETCH(GeminiStreamResponse::WireError, error);
        QFETCH(ProviderError, expected);
        const ProviderError mapped = GeminiAdapter::mapStatusError(error, key);
        QCOMPARE(mapped, expected);
        QVERIFY(!mapped.message().contains(key));
    }

    void retryDelayEdges()
    {
        QCOMPARE(GeminiAdapter::retryDelay(std::nullopt), std::nullopt);
        QCOMPARE(GeminiAdapter::retryDelay(QList<Detail>{quotaFailure}), std::nullopt);
        QCOMPARE(GeminiAdapter::retryDelay(QList<Detail>{retryInfo(u"0s"_s)}), std::optional(NormalizedRetryAfter{0}));
        QCOMPARE(GeminiAdapter::retryDelay(QList<Detail>{retryInfo(u"s"_s)}), std::nullopt);
        QCOMPARE(GeminiAdapter::retryDelay(QList<Detail>{retryInfo(u" 2s"_s)}), std::nullopt);
        QCOMPARE(GeminiAdapter::retryDelay(QList<Detail>{retryInfo(u"2.5e1s"_s)}),
                 std::optional(NormalizedRetryAfter{25}));
        QVERIFY(GeminiAdapter::hasQuotaFailure(QList<Detail>{Detail{u"google.rpc.QuotaFailure"_s, {}}}));
        QVERIFY(!GeminiAdapter::hasQuotaFailure(QList<Detail>{Detail{u"google.rpc.QuotaFailureX"_s, {}}}));
        QVERIFY(!GeminiAdapter::hasQuotaFailure(std::nullopt));
    }

    void finishReasons_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<std::optional<ProviderError>>("expected");
        for (const char *normal : {"STOP", "MAX_TOKENS", "OTHER", "FINISH_REASON_UNSPECIFIED", "NEW_REASON", "stop"})
            QTest::newRow(normal) << QString::fromLatin1(normal) << std::optional<ProviderError>();
        for (const char *policy : {"SAFETY", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII", "RECITATION", "LANGUAGE",
                                   "IMAGE_SAFETY", "IMAGE_PROHIBITED_CONTENT", "IMAGE_RECITATION", "MODEL_ARMOR"})
            QTest::newRow(policy) << QString::fromLatin1(policy)
                                  << std::optional(ProviderError::contentPolicy(
                                         g, RedactedProviderMessage(QString::fromLatin1(policy))));
        for (const char *ended : {"MALFORMED_FUNCTION_CALL", "UNEXPECTED_TOOL_CALL", "TOO_MANY_TOOL_CALLS",
                                  "MISSING_THOUGHT_SIGNATURE", "MALFORMED_RESPONSE", "IMAGE_OTHER", "NO_IMAGE"})
            QTest::newRow(ended) << QString::fromLatin1(ended)
                                 << std::optional(ProviderError::providerMessage(
                                        g, RedactedProviderMessage(u"Gemini ended generation: "_s
                                                                   + QString::fromLatin1(ended))));
    }

    void finishReasons()
    {
        QFETCH(QString, reason);
        QFETCH(std::optional<ProviderError>, expected);
        std::optional<ProviderError> thrown;
        try {
            GeminiAdapter::finishReasonMessage(reason);
        } catch (const ProviderError &error) {
            thrown = error;
        }
        QCOMPARE(thrown, expected);
    }
};

QTEST_GUILESS_MAIN(tst_GeminiWireErrors)
#include "tst_GeminiWireErrors.moc"
