/*
 * Checks which texts OpenAICompatibleEndpoint accepts as a base URL, how it splits them into
 * origin, root path and display form, and which error it raises otherwise. Most of the checks are
 * tables: a slot ending in _data fills named columns, and Qt Test then runs the slot of the same
 * name once per row, fetching those columns. Outcomes travel as text, "ok" or a case name, so one
 * column can express success and failure alike. Further slots pin the byte limit, the user-facing
 * messages, the stored JSON form and the host rule behind plain http.
 */
#include "OpenAICompatibleEndpoint.h"
#include "isLocalNetworkHost.h"

#include <QtTest>

using namespace tessary;

using Case = OpenAICompatibleEndpointError::Case;

namespace {

// "ok" for an accepted text; otherwise the failing case's name.
QString caseName(Case c)
{
    // There is no default label, so compilers that check enum switches can point out a new
    // enumerator. Give it a name here: the expected and the actual outcome both pass through this
    // function, and two unnamed cases would compare as equal empty strings.
    switch (c) {
    case Case::empty:
        return QStringLiteral("empty");
    case Case::tooLong:
        return QStringLiteral("tooLong");
    case Case::invalidURL:
        return QStringLiteral("invalidURL");
    case Case::credentialsInURL:
        return QStringLiteral("credentialsInURL");
    case Case::fragmentNotAllowed:
        return QStringLiteral("fragmentNotAllowed");
    case Case::queryNotAllowed:
        return QStringLiteral("queryNotAllowed");
    case Case::invalidPath:
        return QStringLiteral("invalidPath");
    case Case::publicHTTPNotAllowed:
        return QStringLiteral("publicHTTPNotAllowed");
    }
    return {};
}

// Only the endpoint's own error type becomes text. Another exception leaves this function and
// fails the running test instead of passing for an outcome.
QString outcomeOf(const QString &text)
{
    try {
        const OpenAICompatibleEndpoint endpoint(text);
        return QStringLiteral("ok");
    } catch (const OpenAICompatibleEndpointError &error) {
        return caseName(error.errorCase());
    }
}

} // namespace

class tst_OpenAICompatibleEndpoint : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Values are streamed in the order of the addColumn calls, and the types must match those that
    // validation() fetches.
    void validation_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("apiRootPath");
        QTest::addColumn<QString>("display");

        // Takes the expected parts separately because they are not a simple echo of the input:
        // case, slashes and defaults change on the way.
        const auto ok = [](const char *name, const QString &input, const char *origin, const char *root,
                           const char *display) {
            QTest::newRow(name) << input << QStringLiteral("ok") << QString::fromUtf8(origin) << QString::fromUtf8(root)
                                << QString::fromUtf8(display);
        };
        // A row has to fill all five columns, so the last three get empty strings. They are not
        // compared, since a rejected input yields no endpoint to look at.
        const auto fails = [](const char *name, const QString &input, Case c) {
            QTest::newRow(name) << input << caseName(c) << QString() << QString() << QString();
        };

        fails("only white space", QStringLiteral(" \n\t \r\n"), Case::empty);
        ok("trimmed", QStringLiteral(" \n http://localhost:11434\n "), "http://localhost:11434", "/v1",
           "http://localhost:11434/v1");
        // Scheme and host are case-insensitive in URLs, but a server may tell /V1 from /v1, so
        // lowering the path could change the target.
        ok("lower-cased scheme and host, path case kept", QStringLiteral("HTTPS://API.Example.COM/V1/Chat"),
           "https://api.example.com", "/V1/Chat", "https://api.example.com/V1/Chat");
        // Once the slashes are stripped no path is left, which gives the same /v1 default as a URL
        // without a path.
        ok("only slashes", QStringLiteral("http://localhost:8080///"), "http://localhost:8080", "/v1",
           "http://localhost:8080/v1");
        // The path //a//b// loses its outer slashes, leaving a//b, and gets a single leading slash
        // back: /a//b.
        ok("outer slashes trimmed, inner kept", QStringLiteral("https://h.example//a//b//"), "https://h.example",
           "/a//b", "https://h.example/a//b");
        // Port 443 is implied by https but is kept, so the origin's text differs from that of the
        // same URL without a port.
        ok("default port as typed", QStringLiteral("https://h.example:443/v1/"), "https://h.example:443", "/v1",
           "https://h.example:443/v1");
        ok("empty port", QStringLiteral("https://h.example:/api"), "https://h.example", "/api",
           "https://h.example/api");
        // A lone question mark is tolerated, whereas a lone # is an error further down.
        ok("empty query dropped", QStringLiteral("http://localhost/v1?"), "http://localhost", "/v1",
           "http://localhost/v1");
        ok("decoded path", QStringLiteral("https://h.example/my%20api"), "https://h.example", "/my api",
           "https://h.example/my api");

        // Hosts over http.
        ok("10/8", QStringLiteral("http://10.1.2.3:8000"), "http://10.1.2.3:8000", "/v1", "http://10.1.2.3:8000/v1");
        ok("127/8", QStringLiteral("http://127.0.0.1:1234/v1"), "http://127.0.0.1:1234", "/v1",
           "http://127.0.0.1:1234/v1");
        ok("172.16/12 low", QStringLiteral("http://172.16.0.1"), "http://172.16.0.1", "/v1", "http://172.16.0.1/v1");
        ok("172.16/12 high", QStringLiteral("http://172.31.255.255"), "http://172.31.255.255", "/v1",
           "http://172.31.255.255/v1");
        ok("192.168/16", QStringLiteral("http://192.168.1.20:5000/api/v1"), "http://192.168.1.20:5000", "/api/v1",
           "http://192.168.1.20:5000/api/v1");
        ok(".local name", QStringLiteral("http://Studio.local:1234"), "http://studio.local:1234", "/v1",
           "http://studio.local:1234/v1");
        ok(".localhost name", QStringLiteral("http://llm.localhost"), "http://llm.localhost", "/v1",
           "http://llm.localhost/v1");
        ok("IPv6 loopback", QStringLiteral("http://[::1]:8080/v1"), "http://[::1]:8080", "/v1", "http://[::1]:8080/v1");
        fails("172.15.255.255", QStringLiteral("http://172.15.255.255"), Case::publicHTTPNotAllowed);
        fails("172.32.0.0", QStringLiteral("http://172.32.0.0"), Case::publicHTTPNotAllowed);
        // Link-local addresses are not in the private ranges. The same host passes over https
        // below, so the refusal depends on scheme and host together.
        fails("metadata address", QStringLiteral("http://169.254.169.254/latest"), Case::publicHTTPNotAllowed);
        fails("0.0.0.0", QStringLiteral("http://0.0.0.0:8080"), Case::publicHTTPNotAllowed);
        fails("public address", QStringLiteral("http://8.8.8.8"), Case::publicHTTPNotAllowed);
        fails("public name", QStringLiteral("http://api.example.com/v1"), Case::publicHTTPNotAllowed);
        fails("localhost with a final dot", QStringLiteral("http://localhost./v1"), Case::publicHTTPNotAllowed);
        // Resolvers read these as other, public addresses.
        fails("leading zero loopback", QStringLiteral("http://0127.0.0.1:8080"), Case::publicHTTPNotAllowed);
        fails("leading zero private", QStringLiteral("http://010.0.0.1"), Case::publicHTTPNotAllowed);
        fails("short form", QStringLiteral("http://127.1"), Case::publicHTTPNotAllowed);
        fails("hexadecimal part", QStringLiteral("http://0x7f.0.0.1"), Case::publicHTTPNotAllowed);
        // The embedded IPv4 address is loopback, but the mapped spelling does not inherit that.
        fails("IPv4-mapped IPv6", QStringLiteral("http://[::ffff:127.0.0.1]"), Case::publicHTTPNotAllowed);
        ok("metadata address over https", QStringLiteral("https://169.254.169.254"), "https://169.254.169.254", "/v1",
           "https://169.254.169.254/v1");
        ok("public name over https", QStringLiteral("https://api.example.com"), "https://api.example.com", "/v1",
           "https://api.example.com/v1");

        // Order of the checks.
        fails("user and fragment", QStringLiteral("http://user@localhost/v1#top"), Case::credentialsInURL);
        fails("user and password", QStringLiteral("https://u:p@h.example"), Case::credentialsInURL);
        // The user info is an empty string here, so testing it for emptiness would miss this row;
        // the @ itself is what counts.
        fails("empty user info", QStringLiteral("https://@h.example"), Case::credentialsInURL);
        fails("empty fragment", QStringLiteral("http://localhost/v1#"), Case::fragmentNotAllowed);
        fails("query", QStringLiteral("http://localhost/v1?a=b"), Case::queryNotAllowed);
        // Both parts are present and either would be an error; the row fixes which one is
        // reported.
        fails("fragment before query check", QStringLiteral("http://localhost/v1?a=b#x"), Case::fragmentNotAllowed);
        // The host alone would give publicHTTPNotAllowed, so this shows that the path is judged
        // first.
        fails("path before public http", QStringLiteral("http://example.com/../v1"), Case::invalidPath);

        // Paths.
        fails("dot-dot segment", QStringLiteral("https://h.example/v1/../admin"), Case::invalidPath);
        // Two dots in a row are refused anywhere in the path, not just as a whole segment.
        fails("dots inside a segment", QStringLiteral("https://h.example/v1..2"), Case::invalidPath);
        fails("encoded dots", QStringLiteral("https://h.example/%2E%2E/admin"), Case::invalidPath);
        fails("half-encoded dots", QStringLiteral("https://h.example/.%2e/admin"), Case::invalidPath);
        fails("other half-encoded dots", QStringLiteral("https://h.example/%2e./admin"), Case::invalidPath);
        // Decoding once turns %252e into %2e, and only a second pass yields a dot, so a single
        // decoding would let this through.
        fails("doubly encoded dots", QStringLiteral("https://h.example/%252e%252e/admin"), Case::invalidPath);
        fails("encoded backslash", QStringLiteral("https://h.example/a%5Cb"), Case::invalidPath);

        // Not an absolute http(s) URL.
        fails("bare host and port", QStringLiteral("localhost:8080"), Case::invalidURL);
        fails("no scheme", QStringLiteral("//localhost/v1"), Case::invalidURL);
        fails("other scheme", QStringLiteral("ftp://h.example/"), Case::invalidURL);
        fails("file scheme", QStringLiteral("file:///etc/passwd"), Case::invalidURL);
        fails("no host", QStringLiteral("http:///v1"), Case::invalidURL);
        // Without the two slashes h.example belongs to the path, and there is no host.
        fails("no authority", QStringLiteral("https:h.example/v1"), Case::invalidURL);
        fails("blank inside", QStringLiteral("https://exa mple.com"), Case::invalidURL);
        fails("bad percent escape", QStringLiteral("https://h.example/%zz"), Case::invalidURL);
        fails("port not a number", QStringLiteral("https://h.example:80a"), Case::invalidURL);
        // Ports are 16-bit, so 65535 is the highest.
        fails("port out of range", QStringLiteral("https://h.example:99999"), Case::invalidURL);
        fails("unclosed IPv6 literal", QStringLiteral("http://[::1/v1"), Case::invalidURL);
    }

    void validation()
    {
        QFETCH(QString, input);
        QFETCH(QString, outcome);
        QFETCH(QString, origin);
        QFETCH(QString, apiRootPath);
        QFETCH(QString, display);

        try {
            const OpenAICompatibleEndpoint endpoint(input);
            // Reached only if the constructor accepted the input. For a row that expects an error
            // this comparison fails and prints the missing case.
            QCOMPARE(QStringLiteral("ok"), outcome);
            QCOMPARE(endpoint.origin().toString(QUrl::FullyEncoded), origin);
            QCOMPARE(endpoint.apiRootPath(), apiRootPath);
            QCOMPARE(endpoint.displayBaseURL(), display);
            // The origin holds scheme, host and port alone; the path is kept apart in apiRootPath.
            QVERIFY(endpoint.origin().path().isEmpty());
            QVERIFY(endpoint.origin().userInfo().isEmpty());
            // The display form validates to the same endpoint, unless its path needs encoding.
            if (!display.contains(u' '))
                QVERIFY(OpenAICompatibleEndpoint(display) == endpoint);
        } catch (const OpenAICompatibleEndpointError &error) {
            // Also reached when the display form is rejected on its second pass. The outcome is
            // then "ok", so the comparison fails and shows the case raised.
            QCOMPARE(caseName(error.errorCase()), outcome);
        }
    }

    void lengthLimit()
    {
        const QString prefix = QStringLiteral("https://h.example/");
        // The prefix has 18 characters, so 2030 letters are added to reach exactly 2048, the
        // longest accepted length.
        const QString exact = prefix + QString(2048 - prefix.size(), u'a');
        QCOMPARE(outcomeOf(exact), QStringLiteral("ok"));
        QCOMPARE(outcomeOf(exact + u'a'), QStringLiteral("tooLong"));
        // Measured after trimming.
        QCOMPARE(outcomeOf(QStringLiteral("  ") + exact + QStringLiteral("\n")), QStringLiteral("ok"));
        // Bytes, not characters: 2048 bytes are judged on their content (characters outside
        // ASCII have no place in a URL), 2050 bytes in 1034 characters are too long.
        QCOMPARE(outcomeOf(prefix + QString(1015, QChar(0x00E9))), QStringLiteral("invalidURL"));
        QCOMPARE(outcomeOf(prefix + QString(1016, QChar(0x00E9))), QStringLiteral("tooLong"));
    }

    void messages_data()
    {
        // The column type must be exactly the one messages() fetches. The plain literals streamed
        // below are stored as QString, which fits the second column.
        QTest::addColumn<Case>("errorCase");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << Case::empty << "Enter a base URL.";
        QTest::newRow("tooLong") << Case::tooLong << "That base URL is too long.";
        QTest::newRow("invalidURL") << Case::invalidURL << "Enter an absolute http or https URL.";
        QTest::newRow("credentialsInURL")
            << Case::credentialsInURL << "Do not put credentials in the URL. Use the optional API key field.";
        QTest::newRow("fragmentNotAllowed") << Case::fragmentNotAllowed << "Remove the fragment from the base URL.";
        QTest::newRow("queryNotAllowed") << Case::queryNotAllowed << "Remove query parameters from the base URL.";
        QTest::newRow("invalidPath") << Case::invalidPath << "That API path is not allowed.";
        QTest::newRow("publicHTTPNotAllowed")
            << Case::publicHTTPNotAllowed
            << "HTTP is only allowed for this computer or a private LAN address (RFC1918). Use HTTPS for public hosts "
               "and never target link-local/metadata addresses over HTTP.";
    }

    void messages()
    {
        QFETCH(Case, errorCase);
        QFETCH(QString, message);
        const OpenAICompatibleEndpointError error(errorCase);
        QCOMPARE(error.errorDescription(), message);
        QVERIFY(error == OpenAICompatibleEndpointError(errorCase));
        // Equal errors must have equal hashes, or lookups in a QHash or QSet would miss them.
        QCOMPARE(qHash(error), qHash(OpenAICompatibleEndpointError(errorCase)));
    }

    void jsonRoundTrip()
    {
        const OpenAICompatibleEndpoint endpoint(QStringLiteral("http://localhost:8080/api"));
        const QByteArray encoded = json::encode(endpoint);
        // Pins key order and the escaping of slashes as well as the values, so a change in the
        // written form shows up here even if decoding still works.
        QCOMPARE(encoded, QByteArray("{\"origin\":\"http:\\/\\/localhost:8080\",\"apiRootPath\":\"\\/api\","
                                     "\"displayBaseURL\":\"http:\\/\\/localhost:8080\\/api\"}"));
        QVERIFY(json::decode<OpenAICompatibleEndpoint>(encoded) == endpoint);

        // Stored values are taken as they stand, without validating again.
        const auto stored = json::decode<OpenAICompatibleEndpoint>(
            "{\"origin\":\"http://example.com\",\"apiRootPath\":\"/x\",\"displayBaseURL\":\"http://example.com/x\"}");
        // The constructor would refuse this public host over http, so getting it back shows that
        // decoding bypasses that rule.
        QCOMPARE(stored.origin(), QUrl(QStringLiteral("http://example.com")));
        // Decoding still has limits: an empty origin is an error, and so is the absent
        // displayBaseURL in the next check.
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError,
                                 json::decode<OpenAICompatibleEndpoint>("{\"origin\":\"\",\"apiRootPath\":\"/x\","
                                                                        "\"displayBaseURL\":\"x\"}"));
        QVERIFY_THROWS_EXCEPTION(json::JsonCodingError, json::decode<OpenAICompatibleEndpoint>(
                                                            "{\"origin\":\"http://h\",\"apiRootPath\":\"/x\"}"));
    }

    // Calls the host rule directly, which allows forms that would not reach it through a URL, such
    // as an empty host or a bare ::1.
    void localHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("local");

        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("upper case") << "LOCALHOST" << true;
        QTest::newRow(".localhost") << "api.localhost" << true;
        QTest::newRow(".local") << "Printer.LOCAL" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("[::1]") << "[::1]" << true;
        QTest::newRow("10.0.0.0") << "10.0.0.0" << true;
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("127.255.255.255") << "127.255.255.255" << true;
        QTest::newRow("172.16.0.0") << "172.16.0.0" << true;
        QTest::newRow("172.31.255.255") << "172.31.255.255" << true;
        QTest::newRow("192.168.0.1") << "192.168.0.1" << true;

        QTest::newRow("localhost with final dot") << "localhost." << false;
        QTest::newRow(".local with final dot") << "printer.local." << false;
        // The name ends in "local" but lacks the dot, so a suffix test has to include it.
        QTest::newRow("suffix without dot") << "notlocal" << false;
        QTest::newRow("172.15.255.255") << "172.15.255.255" << false;
        QTest::newRow("172.32.0.0") << "172.32.0.0" << false;
        QTest::newRow("192.169.0.1") << "192.169.0.1" << false;
        QTest::newRow("link-local") << "169.254.169.254" << false;
        QTest::newRow("unspecified") << "0.0.0.0" << false;
        // Carrier-shared addresses (100.64/10) are not public, yet they are not RFC1918 either and
        // do not count as local.
        QTest::newRow("shared address space") << "100.64.0.1" << false;
        QTest::newRow("public") << "8.8.8.8" << false;
        QTest::newRow("five parts") << "10.0.0.0.1" << false;
        QTest::newRow("three parts") << "10.0.1" << false;
        QTest::newRow("empty part") << "10..0.1" << false;
        QTest::newRow("part above 255") << "10.0.0.256" << false;
        // Octal, short and hexadecimal forms name other (public) addresses to a resolver.
        QTest::newRow("leading zero 0127") << "0127.0.0.1" << false;
        QTest::newRow("leading zero 010") << "010.0.0.1" << false;
        // As octal, 01 is still 1, so the address would be the same; the leading zero alone rules
        // it out.
        QTest::newRow("leading zero in a later part") << "10.0.0.01" << false;
        QTest::newRow("short form 127.1") << "127.1" << false;
        QTest::newRow("hexadecimal") << "0x7f.0.0.1" << false;
        // QString::toInt reads "+10" as 10 and "-0" as 0, so converting the parts and checking
        // their range would not be enough to refuse this row and the next.
        QTest::newRow("plus sign") << "+10.0.0.1" << false;
        QTest::newRow("minus zero") << "127.-0.0.1" << false;
        QTest::newRow("other IPv6") << "fe80::1" << false;
        QTest::newRow("IPv4-mapped loopback") << "::ffff:127.0.0.1" << false;
        QTest::newRow("name") << "example.com" << false;
        QTest::newRow("empty") << "" << false;
    }

    void localHosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, local);
        QCOMPARE(isLocalNetworkHost(host), local);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(tst_OpenAICompatibleEndpoint)
#include "tst_OpenAICompatibleEndpoint.moc"
