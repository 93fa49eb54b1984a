#include "ProviderError.h"
#include "RedactedProviderMessage.h"

#include <QtTest>

#include <functional>

using namespace tessary;
using namespace Qt::StringLiterals;

// Compares redacted output without printing it: when redaction fails, the actual text holds
// the credential the test planted.
#define COMPARE_REDACTED(actual, expected)                                                           \
    do {                                                                                             \
        const QString expectedText = (expected);                                                     \
        QVERIFY2((actual) == expectedText, qPrintable(QStringLiteral("expected: ") + expectedText)); \
    } while (false)

using ErrorFactory = std::function<ProviderError()>;
Q_DECLARE_METATYPE(ErrorFactory)

namespace {

RedactedProviderMessage text(const QString &raw)
{
    return RedactedProviderMessage(raw);
}

QByteArray utf8(const QString &s)
{
    return s.toUtf8();
}

} // namespace

class tst_ProviderError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messages_data()
    {
        QTest::addColumn<ErrorFactory>("error");
        QTest::addColumn<QString>("expected");

        const auto openAI = ProviderID::openAI;
        QTest::newRow("authentication") << ErrorFactory([=] { return ProviderError::authentication(openAI); })
                                        << "OpenAI could not authenticate. Check its API key.";
        QTest::newRow("permission") << ErrorFactory([=] { return ProviderError::permission(openAI); })
                                    << "OpenAI denied permission for this request.";
        QTest::newRow("quota") << ErrorFactory([=] { return ProviderError::quota(ProviderID::anthropic); })
                               << "Anthropic reports that this account has no available quota.";
        QTest::newRow("rate limit, no hint") << ErrorFactory([=] { return ProviderError::rateLimit(openAI); })
                                             << "OpenAI is rate limiting requests. Try again shortly.";
        QTest::newRow("rate limit 0.2 s")
            << ErrorFactory([=] { return ProviderError::rateLimit(openAI, NormalizedRetryAfter{0.2}); })
            << "OpenAI is rate limiting requests. Try again in 1 second.";
        QTest::newRow("rate limit 1.0 s")
            << ErrorFactory([=] { return ProviderError::rateLimit(openAI, NormalizedRetryAfter{1.0}); })
            << "OpenAI is rate limiting requests. Try again in 1 second.";
        QTest::newRow("rate limit 1.01 s")
            << ErrorFactory([=] { return ProviderError::rateLimit(openAI, NormalizedRetryAfter{1.01}); })
            << "OpenAI is rate limiting requests. Try again in 2 seconds.";
        QTest::newRow("rate limit 0 s") << ErrorFactory([=] {
            return ProviderError::rateLimit(openAI, NormalizedRetryAfter{0});
        }) << "OpenAI is rate limiting requests. Try again in 0 seconds.";
        QTest::newRow("rate limit a day")
            << ErrorFactory([=] { return ProviderError::rateLimit(openAI, NormalizedRetryAfter{86400}); })
            << "OpenAI is rate limiting requests. Try again in 86400 seconds.";
        QTest::newRow("invalid request, no text")
            << ErrorFactory([=] { return ProviderError::invalidRequest(openAI); }) << "OpenAI rejected the request.";
        QTest::newRow("invalid request, empty text")
            << ErrorFactory([=] { return ProviderError::invalidRequest(openAI, text(QStringLiteral(" \n "))); })
            << "OpenAI rejected the request.";
        QTest::newRow("invalid request, text") << ErrorFactory([=] {
            return ProviderError::invalidRequest(openAI, text(QStringLiteral("Unknown model.")));
        }) << "OpenAI rejected the request: Unknown model.";
        QTest::newRow("unavailable") << ErrorFactory([=] { return ProviderError::unavailable(ProviderID::gemini); })
                                     << "Gemini is currently unavailable.";
        QTest::newRow("network, no text") << ErrorFactory([=] { return ProviderError::network(ProviderID::mistral); })
                                          << "Mistral could not be reached.";
        QTest::newRow("network, text") << ErrorFactory([=] {
            return ProviderError::network(ProviderID::mistral, text(QStringLiteral("URL loading failed with code 3.")));
        }) << "Mistral could not be reached: URL loading failed with code 3.";
        QTest::newRow("malformed response")
            << ErrorFactory([=] { return ProviderError::malformedResponse(ProviderID::openAICompatible); })
            << "Custom OpenAI-compatible returned a response the app could not read.";
        QTest::newRow("content policy, no text")
            << ErrorFactory([=] { return ProviderError::contentPolicy(ProviderID::xAI); })
            << "xAI blocked the request under its content policy.";
        QTest::newRow("content policy, text") << ErrorFactory([=] {
            return ProviderError::contentPolicy(ProviderID::xAI, text(QStringLiteral("Refused.")));
        }) << "xAI blocked the request under its content policy: Refused.";
        QTest::newRow("cancellation") << ErrorFactory([=] {
            return ProviderError::cancellation(ProviderID::huggingFace);
        }) << "The Hugging Face request was cancelled.";
        QTest::newRow("provider message, empty")
            << ErrorFactory([=] { return ProviderError::providerMessage(ProviderID::cohere, text(QString())); })
            << "Cohere reported an error.";
        QTest::newRow("provider message") << ErrorFactory([=] {
            return ProviderError::providerMessage(ProviderID::cohere, text(QStringLiteral("Overloaded,\n try later")));
        }) << "Cohere reported an error: Overloaded, try later";
        QTest::newRow("provider message redacts its text") << ErrorFactory([=] {
            return ProviderError::providerMessage(ProviderID::openRouter,
                                                  text(QStringLiteral("bad key sk-abcdefghijklmnop")));
        }) << "OpenRouter reported an error: bad key <redacted>";
    }

    void messages()
    {
        QFETCH(ErrorFactory, error);
        QFETCH(QString, expected);
        const ProviderError e = error();
        QCOMPARE(e.message(), expected);
        QCOMPARE(e.errorDescription(), expected);
        QCOMPARE(QString::fromUtf8(e.what()), expected);
    }

    void equality()
    {
        const auto p = ProviderID::openAI;
        QVERIFY(ProviderError::quota(p) == ProviderError::quota(p));
        QVERIFY(!(ProviderError::quota(p) == ProviderError::quota(ProviderID::gemini)));
        QVERIFY(!(ProviderError::quota(p) == ProviderError::permission(p)));
        QVERIFY(ProviderError::rateLimit(p, NormalizedRetryAfter{3})
                == ProviderError::rateLimit(p, NormalizedRetryAfter{3}));
        QVERIFY(!(ProviderError::rateLimit(p) == ProviderError::rateLimit(p, NormalizedRetryAfter{0})));
        QVERIFY(!(ProviderError::rateLimit(p, NormalizedRetryAfter{3})
                  == ProviderError::rateLimit(p, NormalizedRetryAfter{4})));
        // An empty text shows like no text, but the values differ.
        QVERIFY(!(ProviderError::invalidRequest(p) == ProviderError::invalidRequest(p, text(QString()))));
        QVERIFY(ProviderError::network(p, text(QStringLiteral("x")))
                == ProviderError::network(p, text(QStringLiteral("x"))));
        QVERIFY(!(ProviderError::network(p, text(QStringLiteral("x")))
                  == ProviderError::contentPolicy(p, text(QStringLiteral("x")))));

        QCOMPARE(ProviderError::rateLimit(p, NormalizedRetryAfter{2}).retryAfter(), NormalizedRetryAfter{2});
        QVERIFY(!ProviderError::quota(p).providerText());
        QCOMPARE(ProviderError::providerMessage(p, text(QStringLiteral("a"))).errorCase(),
                 ProviderError::Case::providerMessage);
    }

    void redaction_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain text passes") << "The model is overloaded."
                                           << "The model is overloaded.";
        QTest::newRow("quoted api_key") << "{\"api_key\": \"abc123\", \"x\": 1}"
                                        << "{\"api_key\": \"<redacted>\", \"x\": 1}";
        QTest::newRow("quoted API-KEY") << "{\"API-KEY\":\"abc\"}"
                                        << "{\"API-KEY\":\"<redacted>\"}";
        QTest::newRow("quoted x-goog-api-key") << "{\"x-goog-api-key\" :  \"AIzaSomething\"}"
                                               << "{\"x-goog-api-key\" : \"<redacted>\"}";
        QTest::newRow("quoted refresh_token") << "{\"refresh_token\":\"r-1\"}"
                                              << "{\"refresh_token\":\"<redacted>\"}";
        QTest::newRow("quoted apikey, no separator") << "{\"apikey\":\"v\"}"
                                                     << "{\"apikey\":\"<redacted>\"}";
        QTest::newRow("quoted empty value") << "{\"password\":\"\"}"
                                            << "{\"password\":\"<redacted>\"}";
        QTest::newRow("authorization basic line") << "Authorization: Basic dXNlcjpwYXNz"
                                                  << "<redacted>";
        QTest::newRow("authorization bearer, lower case") << "sent authorization:bearer abc.def, then"
                                                          << "sent <redacted>, then";
        QTest::newRow("bearer anywhere, any case") << "token was BeArEr xyz-123;rest"
                                                   << "token was <redacted>;rest";
        QTest::newRow("token assignment") << "url?token=abc123&x=1"
                                          << "url?<redacted>&x=1";
        QTest::newRow("password with colon") << "password: hunter2 was wrong"
                                             << "<redacted> was wrong";
        QTest::newRow("api-key up to a brace") << "{api-key=k1}"
                                               << "{<redacted>}";
        QTest::newRow("secret up to a quote") << "secret=s3'x"
                                              << "<redacted>'x";
        QTest::newRow("access_token up to a comma") << "access_token=t1,next"
                                                    << "<redacted>,next";
        QTest::newRow("prefixed OpenAI key") << "key sk-abcdefghij12 used"
                                             << "key <redacted> used";
        QTest::newRow("prefixed project key") << "sk-proj-AbC_def-123456 ok"
                                              << "<redacted> ok";
        QTest::newRow("prefixed token") << "token-abcdefghijklmnop"
                                        << "<redacted>";
        QTest::newRow("short prefix kept") << "sk-abc123"
                                           << "sk-abc123";
        QTest::newRow("prefix is case-sensitive") << "SK-abcdefghijklmnop"
                                                  << "SK-abcdefghijklmnop";
        QTest::newRow("prefix needs a word boundary") << "ask-abcdefghijklmnop"
                                                      << "ask-abcdefghijklmnop";
        QTest::newRow("tabs and line breaks") << "  line one\n\tline two\r\n  "
                                              << "line one line two";
        QTest::newRow("line separator and no-break space")
            << QStringLiteral("a\u2028b\u00A0\u00A0c\u3000d") << "a b c d";
        QTest::newRow("only white space") << " \n\t\u2029 "
                                          << "";
    }

    void redaction()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        COMPARE_REDACTED(RedactedProviderMessage(raw).description(), expected);
    }

    void knownSecrets()
    {
        const QString longer = QStringLiteral("live-KEY-123456");
        const QString shorter = QStringLiteral("KEY-123");
        // The longer secret contains the shorter: it must go whole, leaving no fragment.
        const RedactedProviderMessage message(QStringLiteral("echo live-KEY-123456 and KEY-123 and key-123"),
                                              {shorter, QString(), longer});
        QVERIFY(!message.description().contains(u"live-"));
        COMPARE_REDACTED(message.description(), QStringLiteral("echo <redacted> and <redacted> and key-123"));

        // The known secrets go first, then the patterns run on the result.
        const RedactedProviderMessage both(QStringLiteral("k=%1 Bearer abc").arg(longer), {longer});
        COMPARE_REDACTED(both.description(), QStringLiteral("k=<redacted> <redacted>"));

        // No secrets: only the patterns.
        QCOMPARE(RedactedProviderMessage(QStringLiteral("a  b"), {}).description(), QStringLiteral("a b"));
    }

    // An echo of the key in an encoded form: the text as shown, and a piece of it that only
    // the key can have produced.
    void encodedSecrets_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("trace");

        const QString secret = QStringLiteral("k3y/Te5t+Zx81=Qw~9");
        const QByteArray bytes = secret.toUtf8();
        const auto row = [](const char *name, const QString &echo, qsizetype traceFrom, qsizetype traceSize) {
            QTest::newRow(name) << QStringLiteral("Invalid credential %1 given").arg(echo)
                                << echo.mid(traceFrom, traceSize);
        };
        const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        row("percent-encoded", percent, 0, percent.size());
        row("percent-encoded, lower-case hex", u"k3y%2fTe5t%2bZx81%3dQw~9"_s, 0, 24);
        QString everyCharacter;
        for (const char byte : bytes)
            everyCharacter += QStringLiteral("%%1").arg(int(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
        row("every character percent-encoded", everyCharacter, 0, everyCharacter.size());
        row("part of the characters percent-encoded", u"k3y/Te5t%2BZx81=Qw%7E9"_s, 0, 22);
        const auto base64 = [](const QByteArray &data, QByteArray::Base64Options options = {}) {
            return QString::fromLatin1(data.toBase64(options));
        };
        row("Base64", base64(bytes), 2, 20);
        row("Base64 after one byte", base64("x" + bytes), 3, 20);
        row("Base64 after two bytes (Basic credentials)", base64("u:" + bytes), 4, 20);
        row("URL-safe Base64", base64("ab" + bytes + "c", QByteArray::Base64UrlEncoding), 4, 20);
        const QString encodedBase64 = QString::fromLatin1(QUrl::toPercentEncoding(base64("u:" + bytes)));
        row("percent-encoded Base64", encodedBase64, 4, encodedBase64.size() - 10);
        const QString hex = QString::fromLatin1(bytes.toHex());
        row("hexadecimal", hex, 0, hex.size());
        row("upper-case hexadecimal", hex.toUpper(), 0, hex.size());
        row("hexadecimal inside a dump", u"0x"_s + hex + u"0a"_s, 2, hex.size());
    }

    void encodedSecrets()
    {
        QFETCH(QString, raw);
        QFETCH(QString, trace);
        const QString secret = QStringLiteral("k3y/Te5t+Zx81=Qw~9");
        const QString description = RedactedProviderMessage(raw, {secret}).description();
        QVERIFY2(!description.contains(trace), "an encoded form of the key survived");
        QVERIFY(description.contains(u"<redacted>"_s));
        QVERIFY(description.startsWith(u"Invalid credential "_s) && description.endsWith(u" given"_s));
    }

    void shortSecretsAreNotSoughtInBase64()
    {
        // Four bytes spread over too few Base64 characters to tell them from other text.
        const QString text = QString::fromLatin1(QByteArray("ab12").toBase64());
        COMPARE_REDACTED(RedactedProviderMessage(text, {u"ab12"_s}).description(), text);
    }

    void redactionOrder_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("expected");

        QTest::newRow("longer first") << "abcd"
                                      << "abc" << true;
        QTest::newRow("shorter after") << "abc"
                                       << "abcd" << false;
        QTest::newRow("same length, smaller first") << "abc"
                                                    << "abd" << true;
        QTest::newRow("same length, larger after") << "abd"
                                                   << "abc" << false;
        QTest::newRow("equal texts are not ordered") << "abc"
                                                     << "abc" << false;
        QTest::newRow("bytes, not characters") << QStringLiteral("\u00E9\u00E9") << "abc" << true;
        // Four bytes each: U+FF21 + "a" sorts before U+1F600 by code point, not by UTF-16 unit.
        QTest::newRow("code point order") << QStringLiteral("\uFF21a") << QStringLiteral("\U0001F600") << true;
        QTest::newRow("code point order, reversed")
            << QStringLiteral("\U0001F600") << QStringLiteral("\uFF21a") << false;
    }

    void redactionOrder()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, expected);
        QCOMPARE(tessary::redactionOrder(first, second), expected);
    }

    void byteCap_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");

        const QString ellipsis(QChar(0x2026));
        const QString a508(508, u'a');
        QTest::newRow("512 bytes kept whole") << QString(512, u'x') << QString(512, u'x');
        QTest::newRow("513 bytes cut at 509") << QString(513, u'x') << QString(509, u'x') + ellipsis;
        QTest::newRow("four-byte character across byte 509") << a508 + QStringLiteral("\U0001F600b") << a508 + ellipsis;
        QTest::newRow("four-byte character ending at 509")
            << QString(505, u'a') + QStringLiteral("\U0001F600") + QString(10, u'b')
            << QString(505, u'a') + QStringLiteral("\U0001F600") + ellipsis;
        // "e" plus a combining accent is one character: it goes whole or not at all.
        QTest::newRow("combining sequence across byte 509")
            << QString(507, u'a') + QStringLiteral("e\u0301") + QString(10, u'b') << QString(507, u'a') + ellipsis;
        QTest::newRow("512 bytes after collapsing")
            << QString(300, u'x') + QStringLiteral("\n\n\n") + QString(211, u'y')
            << QString(300, u'x') + u' ' + QString(211, u'y');
    }

    void byteCap()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        const QString description = RedactedProviderMessage(raw).description();
        QVERIFY(utf8(description).size() <= RedactedProviderMessage::maximumBytes);
        QCOMPARE(description, expected);
    }

    // Every way a credential can appear in provider text: none of it may survive.
    void noSecretSurvives_data()
    {
        QTest::addColumn<QString>("raw");
        const QString secret = QStringLiteral("sk-TESTSECRETabcdef0123456789");
        QTest::newRow("json member") << QStringLiteral("{\"api_key\":\"%1\"}").arg(secret);
        QTest::newRow("header line") << QStringLiteral("Authorization: Bearer %1").arg(secret);
        QTest::newRow("query") << QStringLiteral("GET /v1/models?key=%1&x=1").arg(secret);
        QTest::newRow("bare") << QStringLiteral("Incorrect API key provided: %1.").arg(secret);
        QTest::newRow("split by white space") << QStringLiteral("key:\n%1").arg(secret);
        QTest::newRow("past the cap") << QString(500, u'x') + secret;
    }

    void noSecretSurvives()
    {
        QFETCH(QString, raw);
        const QString secret = QStringLiteral("sk-TESTSECRETabcdef0123456789");
        QVERIFY(!RedactedProviderMessage(raw).description().contains(QStringLiteral("TESTSECRET")));
        QVERIFY(!RedactedProviderMessage(raw, {secret}).description().contains(QStringLiteral("TESTSECRET")));
    }
};

QTEST_GUILESS_MAIN(tst_ProviderError)
#include "tst_ProviderError.moc"
