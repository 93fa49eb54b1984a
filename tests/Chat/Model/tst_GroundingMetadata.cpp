#include "GroundingLinkSanitizer.h"
#include "GroundingMetadata.h"

#include "SingleQuotedJSON.h"

#include <QtTest>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

using tessary::test::j;

QString linkOfBytes(qsizetype bytes)
{
    const QString prefix = u"https://example.com/"_s;
    return prefix + QString(bytes - prefix.size(), u'a');
}

} // namespace

class tst_GroundingMetadata : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sanitizedLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("result");

        const auto keep = [](const char *name, const QString &link, const QString &result) {
            QTest::newRow(name) << link << true << result;
        };
        const auto refuse = [](const char *name, const QString &link) {
            QTest::newRow(name) << link << false << QString();
        };

        keep("plain https", u"https://example.com/a/b?q=1&r=a/b#top"_s, u"https://example.com/a/b?q=1&r=a/b#top"_s);
        keep("plain http", u"http://example.com"_s, u"http://example.com"_s);
        keep("scheme in capitals", u"HTTPS://Example.COM/x"_s, u"HTTPS://Example.COM/x"_s);
        keep("encoded slash", u"https://example.com/a%2Fb"_s, u"https://example.com/a%2Fb"_s);
        keep("lone percent at the end", u"https://example.com/a%"_s, u"https://example.com/a%25"_s);
        keep("stray percent inside", u"https://example.com/100%sure"_s, u"https://example.com/100%25sure"_s);
        keep("escaped percent before non-hex", u"https://example.com/%25zz"_s, u"https://example.com/%25zz"_s);
        keep("numeric port", u"https://example.com:8443/x"_s, u"https://example.com:8443/x"_s);
        keep("ipv4 host", u"http://192.0.2.1:80/"_s, u"http://192.0.2.1:80/"_s);
        keep("ipv6 loopback with port", u"https://[::1]:8080/x"_s, u"https://[::1]:8080/x"_s);
        keep("ipv6 without port", u"https://[2001:db8::1]"_s, u"https://[2001:db8::1]"_s);
        keep("four-fold encoding", u"https://example.com/%25252561"_s, u"https://example.com/%25252561"_s);
        keep("2048 bytes", linkOfBytes(2048), linkOfBytes(2048));
        // Escaping makes a link longer; the result is held to the same limit.
        keep("escaped to exactly 2048 bytes", u"http://a.b/"_s + QString(679, u'%'),
             u"http://a.b/"_s + u"%25"_s.repeated(679));

        refuse("empty", QString());
        refuse("2049 bytes", linkOfBytes(2049));
        refuse("escaped past 2048 bytes", u"http://a.b/"_s + QString(680, u'%'));
        refuse("700 stray percents", u"http://a.b/"_s + QString(700, u'%'));
        refuse("encoded space", u"https://example.com/a%20b"_s);
        refuse("raw space", u"https://example.com/a b"_s);
        refuse("encoded line feed", u"https://example.com/a%0Ab"_s);
        refuse("raw line feed", u"https://example.com/a\nb"_s);
        refuse("format character", u"https://example.com/\u202Egnp.exe"_s);
        refuse("five-fold encoding", u"https://example.com/%2525252561"_s);
        refuse("five-fold encoded line feed", u"https://example.com/%252525250A"_s);
        refuse("user and password", u"https://user:secret@example.com/"_s);
        refuse("at sign before host", u"https://example.com@evil.example/"_s);
        refuse("empty user", u"https://@example.com/"_s);
        refuse("ftp", u"ftp://example.com/file"_s);
        refuse("file", u"file:///etc/passwd"_s);
        refuse("no scheme", u"//example.com/x"_s);
        refuse("bare host", u"example.com/x"_s);
        refuse("javascript", u"javascript:alert(1)"_s);
        refuse("no host", u"https:///path"_s);
        refuse("empty port", u"https://example.com:/x"_s);
        refuse("letter in port", u"https://example.com:8a/x"_s);
        refuse("two ports", u"https://example.com:1:2/x"_s);
        refuse("bracket followed by text", u"https://[::1]x/"_s);
        refuse("bracket with empty port", u"https://[::1]:/"_s);
        refuse("unclosed bracket", u"https://[::1/"_s);
        refuse("not an ipv6 address", u"https://[::g]/"_s);
        refuse("non-ascii host", u"https://exämple.com/"_s);
        refuse("encoded non-ascii", u"https://example.com/caf%C3%A9"_s);
        refuse("encoded invalid utf-8", u"https://example.com/%FF"_s);
        refuse("stray percent beside an escape", u"https://example.com/%41%"_s);
        refuse("fullwidth hex escape", u"https://example.com/%\uFF14\uFF11"_s);
        refuse("percent with combining mark", u"https://example.com/%\u030141"_s);
    }

    void sanitizedLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, kept);
        QFETCH(QString, result);
        const auto sanitized = sanitizedGroundingURL(link);
        QCOMPARE(sanitized.has_value(), kept);
        if (kept) {
            QCOMPARE(*sanitized, result);
            QCOMPARE(sanitizedGroundingURL(*sanitized), sanitized);
        }
    }

    void validHosts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::newRow("host") << u"https://example.com/x"_s << true;
        QTest::newRow("host and port") << u"https://example.com:80?q"_s << true;
        QTest::newRow("non-ascii numeric port") << u"https://example.com:\u0668\u0660"_s << true;
        QTest::newRow("empty port") << u"https://example.com:"_s << false;
        QTest::newRow("port with letter") << u"https://example.com:8x"_s << false;
        QTest::newRow("three pieces") << u"https://a:1:2"_s << false;
        QTest::newRow("bracketed") << u"https://[::1]#f"_s << true;
        QTest::newRow("bracketed with port") << u"https://[::1]:443/"_s << true;
        QTest::newRow("bracketed empty port") << u"https://[::1]:"_s << false;
        QTest::newRow("bracketed then text") << u"https://[::1]z"_s << false;
        QTest::newRow("no closing bracket") << u"https://[::1"_s << false;
        QTest::newRow("at sign") << u"https://u@example.com"_s << false;
        QTest::newRow("empty authority") << u"https:///x"_s << false;
        QTest::newRow("no scheme separator") << u"example.com"_s << false;
    }

    void validHosts()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        QCOMPARE(isValidGroundingHost(url), valid);
    }

    void percentHelpers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::addColumn<bool>("hasEscape");
        QTest::newRow("empty") << QString() << QString() << false;
        QTest::newRow("lone percent") << u"%"_s << u"%25"_s << false;
        QTest::newRow("percent among the last two") << u"a%4"_s << u"a%254"_s << false;
        QTest::newRow("escape") << u"%41"_s << u"%41"_s << true;
        QTest::newRow("lower-case escape") << u"x%2fy"_s << u"x%2fy"_s << true;
        QTest::newRow("double percent") << u"%%41"_s << u"%25%41"_s << true;
        QTest::newRow("fullwidth digits") << u"%\uFF21\uFF46"_s << u"%\uFF21\uFF46"_s << true;
        QTest::newRow("digit with combining mark") << u"%41\u0301"_s << u"%2541\u0301"_s << false;
        QTest::newRow("non-hex") << u"50%off"_s << u"50%25off"_s << false;
    }

    void percentHelpers()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QFETCH(bool, hasEscape);
        QCOMPARE(escapingStrayPercents(text), escaped);
        QCOMPARE(hasPercentEscape(text), hasEscape);
    }

    void controlCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain") << u"https://example.com/é😀"_s << false;
        QTest::newRow("tab") << u"a\tb"_s << true;
        QTest::newRow("delete") << u"a\u007Fb"_s << true;
        QTest::newRow("zero width space") << u"a\u200Bb"_s << true;
        QTest::newRow("soft hyphen") << u"a\u00ADb"_s << true;
        QTest::newRow("supplementary format character") << u"a\U000E0001b"_s << true;
    }

    void controlCharacters()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QCOMPARE(hasControlCharacters(text), found);
    }

    void listsAreCutBeforeFiltering()
    {
        QList<QString> citations;
        for (int i = 0; i < 32; ++i)
            citations.append(u"ftp://example.com/%1"_s.arg(i));
        for (int i = 0; i < 8; ++i)
            citations.append(u"https://example.com/%1"_s.arg(i));
        QVERIFY(GroundingMetadata(citations, {}).citations().isEmpty());

        QList<GroundingMetadata::SearchResult> results;
        for (int i = 0; i < 40; ++i)
            results.append({.title = u"T"_s, .url = u"https://example.com/%1"_s.arg(i), .date = std::nullopt});
        const GroundingMetadata metadata({}, results);
        QCOMPARE(metadata.searchResults().size(), 32);
        QCOMPARE(metadata.searchResults().last().url, u"https://example.com/31"_s);
    }

    void resultsAreCleaned()
    {
        const QString longText(2049, u'x');
        const QString longestText(2048, u'y');
        const GroundingMetadata metadata(
            {u"https://example.com/a%"_s, u"https://a%20b.example/"_s},
            {
                {.title = QString(), .url = u"https://example.com/1"_s, .date = u""_s},
                {.title = u"Dropped"_s, .url = u"ftp://example.com/"_s, .date = u"2024-01-01"_s},
                {.title = longText, .url = u"https://example.com/2"_s, .date = longestText},
                {.title = u"Kept"_s, .url = u"https://example.com/3%"_s, .date = u"yesterday"_s},
            });
        QCOMPARE(metadata.citations(), QList<QString>{u"https://example.com/a%25"_s});
        const QList<GroundingMetadata::SearchResult> expected{
            {.title = std::nullopt, .url = u"https://example.com/1"_s, .date = std::nullopt},
            {.title = std::nullopt, .url = u"https://example.com/2"_s, .date = longestText},
            {.title = u"Kept"_s, .url = u"https://example.com/3%25"_s, .date = u"yesterday"_s},
        };
        QCOMPARE(metadata.searchResults(), expected);
    }

    void jsonForm()
    {
        const GroundingMetadata metadata(
            {u"https://example.com/a"_s},
            {{.title = std::nullopt, .url = u"https://example.com/b"_s, .date = u"2024"_s}});
        const QByteArray written = json::encode(metadata);
        QCOMPARE(written, j("{'citations':['https:\\/\\/example.com\\/a'],'searchResults':[{'url':'https:\\/\\/"
                            "example.com\\/b','date':'2024'}]}"));
        QCOMPARE(json::decode<GroundingMetadata>(written), metadata);
        QCOMPARE(json::encode(GroundingMetadata()), j("{'citations':[],'searchResults':[]}"));

        QCOMPARE(json::decode<GroundingMetadata>("{}"), GroundingMetadata());
        QCOMPARE(json::decode<GroundingMetadata>(j("{'citations':null,'searchResults':null}")), GroundingMetadata());
    }

    void storedMetadataIsCleanedAgain()
    {
        const auto metadata = json::decode<GroundingMetadata>(j(
            "{'citations':['https://example.com/ok','https://example.com/%0A'],"
            "'searchResults':[{'url':'javascript:alert(1)','title':'x'},{'url':'https://example.com/r','title':''}]}"));
        QCOMPARE(metadata.citations(), QList<QString>{u"https://example.com/ok"_s});
        QCOMPARE(metadata.searchResults().size(), 1);
        QVERIFY(!metadata.searchResults().first().title);
    }

    void resultWithoutUrlFails()
    {
        try {
            json::decode<GroundingMetadata>(j("{'searchResults':[{'title':'x'}]}"));
            QFAIL("decoding should have failed");
        } catch (const json::JsonCodingError &error) {
            QCOMPARE(error.path(), u"searchResults[0].url"_s);
        }
    }
};

QTEST_GUILESS_MAIN(tst_GroundingMetadata)
#include "tst_GroundingMetadata.moc"
