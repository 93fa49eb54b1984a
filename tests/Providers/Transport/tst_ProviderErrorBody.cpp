#include "SafeProviderErrorBody.h"

#include <QNetworkRequest>
#include <QtTest>

using namespace tessary;

// Compares redacted output without printing it: when redaction fails, the actual text holds
// the credential the test planted.
#define COMPARE_REDACTED(actual, expected)                                                           \
    do {                                                                                             \
        const QString expectedText = (expected);                                                     \
        QVERIFY2((actual) == expectedText, qPrintable(QStringLiteral("expected: ") + expectedText)); \
    } while (false)

namespace {

QString body(const QByteArray &bytes, const QStringList &secrets = {}, qsizetype limit = 512)
{
    return SafeProviderErrorBody::redactedBody(bytes, limit, secrets).description();
}

QString ellipsis()
{
    return QString(QChar(0x2026));
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

QByteArray repeated(char c, int count)
{
    return QByteArray(count, c);
}

} // namespace

class tst_ProviderErrorBody : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sensitiveMembers_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("api_key") << QByteArray("{\"api_key\":\"abc\",\"error\":\"bad\"}")
                                 << "{\"api_key\":\"<redacted>\",\"error\":\"bad\"}";
        QTest::newRow("X-Api-Key holding an object")
            << QByteArray("{\"X-Api-Key\":{\"value\":\"abc\",\"n\":1}}") << "{\"X-Api-Key\":\"<redacted>\"}";
        QTest::newRow("refreshToken holding a number")
            << QByteArray("{\"refreshToken\":12345}") << "{\"refreshToken\":\"<redacted>\"}";
        QTest::newRow("client_secret holding an array")
            << QByteArray("{\"client_secret\":[\"a\",\"b\"]}") << "{\"client_secret\":\"<redacted>\"}";
        QTest::newRow("Authorization") << QByteArray("{\"Authorization\":\"Basic Zm9v\"}")
                                       << "{\"Authorization\":\"<redacted>\"}";
        QTest::newRow("credentials, nested") << QByteArray("{\"error\":{\"credentials\":null,\"code\":401}}")
                                             << "{\"error\":{\"code\":401,\"credentials\":\"<redacted>\"}}";
        QTest::newRow("keyboard contains a marker")
            << QByteArray("{\"keyboard\":\"qwerty\"}") << "{\"keyboard\":\"<redacted>\"}";
        QTest::newRow("passwordHint contains a marker")
            << QByteArray("{\"passwordHint\":\"dog\"}") << "{\"passwordHint\":\"<redacted>\"}";
        QTest::newRow("harmless members kept, sorted")
            << QByteArray("{\"type\":\"invalid_request_error\",\"message\":\"No such "
                          "model\",\"code\":\"model_not_found\",\"param\":null,\"ok\":false,\"n\":1.5}")
            << "{\"code\":\"model_not_found\",\"message\":\"No such "
               "model\",\"n\":1.5,\"ok\":false,\"param\":null,\"type\":\"invalid_request_error\"}";
        QTest::newRow("slash escaped, white space collapsed")
            << QByteArray("{\"error\":{\"message\":\"see  https://x.test/docs\\n\\tnow\"}}")
            << "{\"error\":{\"message\":\"see https:\\/\\/x.test\\/docs now\"}}";
        QTest::newRow("large integer kept exactly")
            << QByteArray("{\"code\":9007199254740993}") << "{\"code\":9007199254740993}";
        QTest::newRow("bare string") << QByteArray("\"Bearer abc123 expired\"") << "\"<redacted> expired\"";
        QTest::newRow("bare number") << QByteArray("  429 ") << "429";
        QTest::newRow("bare null") << QByteArray("null") << "null";
    }

    void sensitiveMembers()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        COMPARE_REDACTED(body(input), expected);
    }

    void echoedSecretInAHarmlessMember()
    {
        const QString secret = QStringLiteral("live-Zx81Kq-TESTKEY");
        const QByteArray input =
            QStringLiteral("{\"error\":{\"message\":\"Incorrect API key provided: %1. Find yours.\",\"x\":\"%1\"}}")
                .arg(secret)
                .toUtf8();
        const QString out = body(input, {secret});
        QVERIFY(!out.contains(secret));
        COMPARE_REDACTED(out, QStringLiteral("{\"error\":{\"message\":\"Incorrect API key provided: <redacted>. Find "
                                             "yours.\",\"x\":\"<redacted>\"}}"));
    }

    // The body echoes the key in every place JSON allows; none of it may be shown.
    void noSecretInAnyOutput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("member name") << QByteArray("{\"live-Zx81Kq-TESTKEY\":1}");
        QTest::newRow("escaped in a string") << QByteArray("{\"m\":\"live-Zx81Kq-\\u0054ESTKEY\"}");
        QTest::newRow("escaped in a member name") << QByteArray("{\"live-Zx81Kq-\\u0054ESTKEY\":{\"a\":1}}");
        QTest::newRow("inside an array") << QByteArray("[[\"live-Zx81Kq-TESTKEY\"]]");
        QTest::newRow("text body") << QByteArray("<p>key live-Zx81Kq-TESTKEY</p>");
        QTest::newRow("bare string") << QByteArray("\"live-Zx81Kq-TESTKEY\"");
        QTest::newRow("percent-encoded in a string")
            << QByteArray("{\"url\":\"https://x.test/?k=%6C%69%76%65-Zx81Kq-TESTKEY\"}");
        QTest::newRow("percent-encoded in a text body") << QByteArray("key=%6c%69ve%2DZx81Kq%2DTESTKEY");
    }

    void noSecretInAnyOutput()
    {
        QFETCH(QByteArray, input);
        QVERIFY(!body(input, {QStringLiteral("live-Zx81Kq-TESTKEY")}).contains(QStringLiteral("TESTKEY")));
    }

    void fortyMembersKeepSixteen()
    {
        QJsonObject object;
        for (int i = 0; i < 34; ++i)
            object.insert(QStringLiteral("m%1").arg(i, 2, 10, QLatin1Char('0')), i);
        for (const char *name : {"Error", "CODE", "message", "Type", "detail", "REASON"})
            object.insert(QLatin1StringView(name), 1);
        QCOMPARE(object.size(), 40);

        const QString out = body(QJsonDocument(object).toJson(QJsonDocument::Compact));
        // The six telling members (any case) and the ten first others, in plain name order.
        QString expected = QStringLiteral("{\"CODE\":1,\"Error\":1,\"REASON\":1,\"Type\":1,\"detail\":1");
        for (int i = 0; i < 10; ++i)
            expected += QStringLiteral(",\"m%1\":%2").arg(i, 2, 10, QLatin1Char('0')).arg(i);
        expected += QStringLiteral(",\"message\":1}");
        QCOMPARE(out, expected);
    }

    void longStringsShrinkStepByStep()
    {
        // One long message fits after step 1: 189 bytes and the ellipsis.
        const QByteArray one = "{\"error\":\"" + repeated('a', 1000) + "\"}";
        QCOMPARE(body(one), QStringLiteral("{\"error\":\"") + QString(189, u'a') + ellipsis() + QStringLiteral("\"}"));

        // Three of them exceed 512 bytes at step 1; step 2 cuts each to 125 bytes.
        const QByteArray three = "{\"error\":\"" + repeated('a', 1000) + "\",\"message\":\"" + repeated('b', 1000)
                                 + "\",\"detail\":\"" + repeated('c', 1000) + "\"}";
        QCOMPARE(body(three), QStringLiteral("{\"detail\":\"") + QString(125, u'c') + ellipsis()
                                  + QStringLiteral("\",\"error\":\"") + QString(125, u'a') + ellipsis()
                                  + QStringLiteral("\",\"message\":\"") + QString(125, u'b') + ellipsis()
                                  + QStringLiteral("\"}"));

        // Whole characters only: a four-byte character across the cut goes whole.
        const QByteArray emoji = "{\"error\":\"" + repeated('a', 188) + "\xF0\x9F\x98\x80" + repeated('b', 50) + "\"}";
        QCOMPARE(body(emoji),
                 QStringLiteral("{\"error\":\"") + QString(188, u'a') + ellipsis() + QStringLiteral("\"}"));
    }

    void arraysShrink()
    {
        QByteArray twenty = "[";
        for (int i = 0; i < 20; ++i)
            twenty += (i ? "," : "") + QByteArray("{\"code\":") + QByteArray::number(i) + "}";
        twenty += "]";
        QString eight = QStringLiteral("[");
        for (int i = 0; i < 8; ++i)
            eight += (i ? QStringLiteral(",") : QString()) + QStringLiteral("{\"code\":%1}").arg(i);
        eight += u']';
        QCOMPARE(body(twenty), eight);

        // Every element is too deep for any step that keeps one: only step 8, which keeps
        // none, fits.
        const QByteArray deep = repeated('[', 300) + repeated(']', 300);
        QByteArray manyDeep = "[";
        for (int i = 0; i < 20; ++i)
            manyDeep += (i ? "," : "") + QByteArray("{\"e\":") + deep + "}";
        manyDeep += "]";
        QCOMPARE(body(manyDeep), QStringLiteral("[]"));
    }

    void truncatedFallback()
    {
        const QByteArray deep = repeated('{', 0) + [] {
            QByteArray nested;
            for (int i = 0; i < 200; ++i)
                nested += "{\"a\":";
            nested += "1";
            nested += QByteArray(200, '}');
            return nested;
        }();
        QCOMPARE(body(deep), QStringLiteral("{\"error\":{\"code\":\"truncated\"}}"));
        // A smaller byte limit reaches the fallback sooner.
        QCOMPARE(body("{\"error\":\"a longer message than ten bytes\"}", {}, 10),
                 QStringLiteral("{\"error\":{\"code\":\"truncated\"}}"));
    }

    void textFallback()
    {
        const QByteArray html = "<html>\n<body>\n  <h1>401</h1>\n  <p>Bad token=abc123</p>\n</body>\n</html>";
        COMPARE_REDACTED(body(html), QStringLiteral("<html> <body> <h1>401</h1> <p>Bad <redacted> </body> </html>"));

        const QByteArray longPage = "<html><body>" + repeated('x', 2000) + "</body></html>";
        const QString cut = body(longPage);
        QVERIFY(cut.toUtf8().size() <= 512);
        QVERIFY(cut.startsWith(QStringLiteral("<html><body>xxx")));
        QVERIFY(cut.endsWith(ellipsis()));

        // Text that is not JSON still loses known secrets.
        COMPARE_REDACTED(body("upstream said: k-abc", {QStringLiteral("k-abc")}),
                         QStringLiteral("upstream said: <redacted>"));
        // Two values are not one JSON document: they read as text.
        QCOMPARE(body("1 2"), QStringLiteral("1 2"));
    }

    void nonText()
    {
        QCOMPARE(body(repeated('\xFF', 1000)), QStringLiteral("Provider returned 1000 bytes of non-text error data."));
        // An overlong encoding of "/" is not UTF-8 either.
        QCOMPARE(body("ab\xC0\xAF"), QStringLiteral("Provider returned 4 bytes of non-text error data."));
    }

    void sensitiveNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sensitive");
        QTest::newRow("api_key") << "api_key" << true;
        QTest::newRow("X-Goog-Api-Key") << "X-Goog-Api-Key" << true;
        QTest::newRow("separators stripped") << "to-ken" << true;
        QTest::newRow("PASS_WORD") << "PASS_WORD" << true;
        QTest::newRow("Proxy-Authorization") << "Proxy-Authorization" << true;
        QTest::newRow("credential") << "credential" << true;
        QTest::newRow("monkey") << "monkey" << true;
        QTest::newRow("error") << "error" << false;
        QTest::newRow("Content-Type") << "Content-Type" << false;
        QTest::newRow("empty") << "" << false;
    }

    void sensitiveNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, sensitive);
        QCOMPARE(isSensitiveFieldName(name), sensitive);
    }

    void requestSecrets_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QStringList>("expected");

        const QUrl plain(QStringLiteral("https://api.example.test/v1/chat"));
        QTest::newRow("scheme and credential")
            << plain << Headers{{"Authorization", "Bearer cred-1"}} << QStringList{QStringLiteral("cred-1")};
        QTest::newRow("lower-case name, one word")
            << plain << Headers{{"authorization", "single"}} << QStringList{QStringLiteral("single")};
        QTest::newRow("extra blanks around the credential")
            << plain << Headers{{"Authorization", "  Bearer   cred-2 "}} << QStringList{QStringLiteral("cred-2")};
        QTest::newRow("credential with inner blank")
            << plain << Headers{{"Authorization", "Custom a b"}} << QStringList{QStringLiteral("a b")};
        QTest::newRow("empty header value") << plain << Headers{{"Authorization", ""}} << QStringList{};
        QTest::newRow("blank header value") << plain << Headers{{"X-Api-Key", "   "}} << QStringList{};
        QTest::newRow("other sensitive headers whole")
            << plain << Headers{{"x-api-key", "k1"}, {"X-Goog-Api-Key", "k2"}, {"Content-Type", "application/json"}}
            << QStringList{QStringLiteral("k1"), QStringLiteral("k2")};
        QTest::newRow("query item key") << QUrl(QStringLiteral("https://h.test/v1/models?key=q-1&alt=sse")) << Headers{}
                                        << QStringList{QStringLiteral("q-1")};
        QTest::newRow("query item decoded") << QUrl(QStringLiteral("https://h.test/?access_token=a%2Bb")) << Headers{}
                                            << QStringList{QStringLiteral("a+b")};
        QTest::newRow("query item without value")
            << QUrl(QStringLiteral("https://h.test/?token")) << Headers{} << QStringList{};
        QTest::newRow("duplicates once") << QUrl(QStringLiteral("https://h.test/?api_key=same"))
                                         << Headers{{"Authorization", "Bearer same"}, {"X-Api-Key", "same"}}
                                         << QStringList{QStringLiteral("same")};
    }

    void requestSecrets()
    {
        QFETCH(QUrl, url);
        QFETCH(Headers, headers);
        QFETCH(QStringList, expected);

        QNetworkRequest request(url);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        QStringList secrets = tessary::requestSecrets(request);
        secrets.sort();
        expected.sort();
        // Compared without printing: the values stand for credentials.
        QVERIFY2(secrets == expected, qPrintable(QStringLiteral("%1 secrets").arg(secrets.size())));
    }

    void noRequestNoSecrets() { QVERIFY(tessary::requestSecrets(std::optional<QNetworkRequest>()).isEmpty()); }
};

QTEST_GUILESS_MAIN(tst_ProviderErrorBody)
#include "tst_ProviderErrorBody.moc"
