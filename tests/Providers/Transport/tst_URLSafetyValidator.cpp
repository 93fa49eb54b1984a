#include "AwaitTask.h"
#include "RedirectPolicy.h"
#include "SafeRedirectDelegate.h"
#include "StandInNetwork.h"
#include "SystemHostResolver.h"
#include "ToolExecutionError.h"
#include "URLSafetyValidator.h"
#include "isBlockedAddress.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// Whether validating `url` fails with insecureEndpoint; any other failure fails the test.
bool isRefused(const URLSafetyValidator &validator, const QString &url)
{
    try {
        test::await(validator.validate(QUrl(url)));
        return false;
    } catch (const ToolExecutionError &error) {
        return error == ToolExecutionError::insecureEndpoint();
    }
}

} // namespace

class tst_URLSafetyValidator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addressRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("literal");
        QTest::addColumn<bool>("blocked");
        // Every IPv4 range, on both sides of its edges.
        QTest::newRow("this network") << u"0.0.0.0"_s << true << true;
        QTest::newRow("before private 10/8") << u"9.255.255.255"_s << true << false;
        QTest::newRow("private 10/8") << u"10.0.0.0"_s << true << true;
        QTest::newRow("private 10/8 end") << u"10.255.255.255"_s << true << true;
        QTest::newRow("before shared") << u"100.63.255.255"_s << true << false;
        QTest::newRow("shared") << u"100.64.0.1"_s << true << true;
        QTest::newRow("shared end") << u"100.127.255.255"_s << true << true;
        QTest::newRow("after shared") << u"100.128.0.0"_s << true << false;
        QTest::newRow("loopback") << u"127.0.0.1"_s << true << true;
        QTest::newRow("link-local") << u"169.254.1.1"_s << true << true;
        QTest::newRow("before private 172.16/12") << u"172.15.255.255"_s << true << false;
        QTest::newRow("private 172.16/12") << u"172.16.0.1"_s << true << true;
        QTest::newRow("private 172.16/12 end") << u"172.31.255.255"_s << true << true;
        QTest::newRow("after private 172.16/12") << u"172.32.0.0"_s << true << false;
        QTest::newRow("protocol assignments") << u"192.0.0.1"_s << true << true;
        QTest::newRow("between assignments and documentation") << u"192.0.1.1"_s << true << false;
        QTest::newRow("documentation 192.0.2") << u"192.0.2.1"_s << true << true;
        QTest::newRow("private 192.168/16") << u"192.168.1.1"_s << true << true;
        QTest::newRow("before device testing") << u"198.17.255.255"_s << true << false;
        QTest::newRow("device testing") << u"198.18.0.1"_s << true << true;
        QTest::newRow("device testing end") << u"198.19.255.255"_s << true << true;
        QTest::newRow("after device testing") << u"198.20.0.0"_s << true << false;
        QTest::newRow("documentation 198.51.100") << u"198.51.100.1"_s << true << true;
        QTest::newRow("documentation 203.0.113") << u"203.0.113.1"_s << true << true;
        QTest::newRow("last unicast") << u"223.255.255.255"_s << true << false;
        QTest::newRow("multicast") << u"224.0.0.1"_s << true << true;
        QTest::newRow("reserved") << u"240.0.0.1"_s << true << true;
        QTest::newRow("broadcast") << u"255.255.255.255"_s << true << true;
        QTest::newRow("public") << u"8.8.8.8"_s << true << false;
        // The forms the classic parser reads as addresses.
        QTest::newRow("single decimal number") << u"2130706433"_s << true << true;
        QTest::newRow("shortened hexadecimal") << u"0x7f.1"_s << true << true;
        QTest::newRow("shortened") << u"127.1"_s << true << true;
        QTest::newRow("octal") << u"0177.0.0.1"_s << true << true;
        QTest::newRow("octal of a public address") << u"010.8.8.8"_s << true << false;
        QTest::newRow("hexadecimal public") << u"0x08.8.8.8"_s << true << false;
        // IPv6.
        QTest::newRow("unspecified") << u"::"_s << true << true;
        QTest::newRow("loopback v6") << u"::1"_s << true << true;
        QTest::newRow("bracketed loopback") << u"[::1]"_s << true << true;
        QTest::newRow("link-local with zone") << u"fe80::1%eth0"_s << true << true;
        QTest::newRow("bracketed link-local with zone") << u"[fe80::1%25eth0]"_s << true << true;
        QTest::newRow("link-local end") << u"febf::1"_s << true << true;
        QTest::newRow("site-local is allowed") << u"fec0::1"_s << true << false;
        QTest::newRow("unique local fc") << u"fc00::1"_s << true << true;
        QTest::newRow("unique local fd") << u"fdff::1"_s << true << true;
        QTest::newRow("multicast v6") << u"ff02::1"_s << true << true;
        QTest::newRow("documentation v6") << u"2001:db8::1"_s << true << true;
        QTest::newRow("beside documentation") << u"2001:db9::1"_s << true << false;
        QTest::newRow("mapped private") << u"::ffff:10.0.0.1"_s << true << true;
        QTest::newRow("bracketed mapped private") << u"[::ffff:10.0.0.1]"_s << true << true;
        QTest::newRow("mapped public") << u"::ffff:8.8.8.8"_s << true << false;
        QTest::newRow("compatible form is allowed") << u"::10.0.0.1"_s << true << false;
        QTest::newRow("global unicast") << u"2606:4700:4700::1111"_s << true << false;
        // Names.
        QTest::newRow("name") << u"example.com"_s << false << false;
        QTest::newRow("localhost is a name here") << u"localhost"_s << false << false;
        QTest::newRow("empty") << QString() << false << false;
        QTest::newRow("zero byte") << u"127.0.0.1\u0000.example.com"_s << false << false;
    }
    void addressRules()
    {
        QFETCH(QString, text);
        QFETCH(bool, literal);
        QFETCH(bool, blocked);
        QCOMPARE(isIPAddressLiteral(text), literal);
        QCOMPARE(isBlockedAddress(text), blocked);
        QCOMPARE(parsedAddressLiteral(text).has_value(), literal);
    }

    void literalsAreReadAsTheAddressTheyDenote()
    {
        QCOMPARE(parsedAddressLiteral(u"0x08.8.8.8"_s), std::optional(QHostAddress(u"8.8.8.8"_s)));
        QCOMPARE(parsedAddressLiteral(u"[fe80::1%25eth0]"_s), std::optional(QHostAddress(u"fe80::1"_s)));
    }

    void checksThatNeedNoLookup_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("http") << u"http://weather.test/"_s << false;
        QTest::newRow("no scheme") << u"//weather.test/"_s << false;
        QTest::newRow("user name") << u"https://user@weather.test/"_s << false;
        QTest::newRow("password") << u"https://user:secret@weather.test/"_s << false;
        QTest::newRow("empty user information") << u"https://@weather.test/"_s << false;
        QTest::newRow("localhost") << u"https://localhost/"_s << false;
        QTest::newRow("localhost with a dot") << u"https://LocalHost./"_s << false;
        QTest::newRow("name under localhost") << u"https://api.localhost/"_s << false;
        QTest::newRow("local network name") << u"https://printer.local/"_s << false;
        QTest::newRow("no host") << u"https:///path"_s << false;
        QTest::newRow("opaque") << u"https:weather.test"_s << false;
        QTest::newRow("untrusted public host") << u"https://example.com/"_s << false;
        QTest::newRow("trusted") << u"https://weather.test/x?y=1"_s << true;
        QTest::newRow("trusted in capitals") << u"HTTPS://WEATHER.test/"_s << true;
        QTest::newRow("trusted with a trailing dot") << u"https://weather.test./"_s << true;
    }
    void checksThatNeedNoLookup()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        auto resolver = std::make_shared<MappedHostResolver>();
        resolver->answer(u"weather.test"_s, {u"93.184.216.34"_s});
        resolver->answer(u"weather.test."_s, {u"93.184.216.34"_s});
        const URLSafetyValidator validator(resolver, {u"Weather.Test."_s});
        QCOMPARE(validator.trustedHosts(), QSet<QString>{u"weather.test"_s});
        bool passed = true;
        try {
            const QString host = validator.validatedHost(QUrl(url));
            QVERIFY(host == u"weather.test" || host == u"weather.test.");
        } catch (const ToolExecutionError &error) {
            QCOMPARE(error, ToolExecutionError::insecureEndpoint());
            passed = false;
        }
        QCOMPARE(passed, accepted);
        QCOMPARE(!isRefused(validator, url), accepted);
        if (!accepted)
            QCOMPARE(resolver->totalLookups(), 0); // refused before any name is looked up
    }

    void addressLiteralsAreCheckedWithoutLookup_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("addresses"); // empty: refused
        QTest::newRow("loopback") << u"https://127.0.0.1/"_s << QStringList();
        QTest::newRow("private") << u"https://10.1.2.3/"_s << QStringList();
        QTest::newRow("link-local") << u"https://169.254.1.1/"_s << QStringList();
        QTest::newRow("shared") << u"https://100.64.0.1/"_s << QStringList();
        QTest::newRow("documentation") << u"https://192.0.2.1/"_s << QStringList();
        QTest::newRow("reserved") << u"https://240.0.0.1/"_s << QStringList();
        QTest::newRow("decimal number of loopback") << u"https://2130706433/"_s << QStringList();
        QTest::newRow("hexadecimal loopback") << u"https://0x7f.1/"_s << QStringList();
        QTest::newRow("IPv6 loopback") << u"https://[::1]/"_s << QStringList();
        QTest::newRow("link-local with zone") << u"https://[fe80::1%25eth0]/"_s << QStringList();
        QTest::newRow("mapped private") << u"https://[::ffff:10.0.0.1]/"_s << QStringList();
        QTest::newRow("public IPv4") << u"https://8.8.4.4:8443/x"_s << QStringList{u"8.8.4.4"_s};
        QTest::newRow("global IPv6") << u"https://[2606:4700::1111]/"_s << QStringList{u"2606:4700::1111"_s};
    }
    void addressLiteralsAreCheckedWithoutLookup()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, addresses);
        auto resolver = std::make_shared<MappedHostResolver>();
        const URLSafetyValidator validator(resolver);
        if (addresses.isEmpty())
            QVERIFY(isRefused(validator, url));
        else
            QCOMPARE(test::await(validator.validate(QUrl(url))), addresses);
        QCOMPARE(resolver->totalLookups(), 0);
    }

    void namesMustResolveToPublicAddressesOnly_data()
    {
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QStringList>("addresses"); // empty: refused
        QTest::newRow("public, sorted as text") << QStringList{u"93.184.216.34"_s, u"2606:2800::1"_s, u"151.101.1.1"_s}
                                                << QStringList{u"151.101.1.1"_s, u"2606:2800::1"_s, u"93.184.216.34"_s};
        QTest::newRow("one public, one private") << QStringList{u"93.184.216.34"_s, u"10.0.0.1"_s} << QStringList();
        QTest::newRow("loopback") << QStringList{u"127.0.0.1"_s} << QStringList();
        QTest::newRow("mapped loopback") << QStringList{u"::ffff:127.0.0.1"_s} << QStringList();
        QTest::newRow("a name instead of an address") << QStringList{u"mirror.example"_s} << QStringList();
    }
    void namesMustResolveToPublicAddressesOnly()
    {
        QFETCH(QStringList, answer);
        QFETCH(QStringList, addresses);
        auto resolver = std::make_shared<MappedHostResolver>();
        resolver->answer(u"wiki.test"_s, answer);
        const URLSafetyValidator validator(resolver);
        if (addresses.isEmpty())
            QVERIFY(isRefused(validator, u"https://wiki.test/w/api.php"_s));
        else
            QCOMPARE(test::await(validator.validate(QUrl(u"https://wiki.test/w/api.php"_s))), addresses);
        QCOMPARE(resolver->lookups(u"wiki.test"_s), 1);
    }

    // A name that does not resolve is a wrong address or no network, and says so.
    void aNameThatDoesNotResolveIsNotFound()
    {
        auto resolver = std::make_shared<MappedHostResolver>();
        resolver->answer(u"empty.test"_s, {});
        const URLSafetyValidator validator(resolver);
        for (const QString &url : {u"https://nowhere.test/"_s, u"https://empty.test/"_s}) {
            try {
                test::await(validator.validate(QUrl(url)));
                QFAIL("validated");
            } catch (const ToolExecutionError &error) {
                QCOMPARE(error, ToolExecutionError::hostNotFound());
                QCOMPARE(error.message(), u"The remote service's host could not be found. Check its address, or "
                                          u"whether this computer is offline."_s);
            }
        }
    }

    // The system resolver knows only /etc/hosts here.
    void systemResolverRefusesLoopbackAndUnknownNames()
    {
        const URLSafetyValidator validator(std::make_shared<SystemHostResolver>());
        // Refused as loopback where /etc/hosts lists the name, not found where it does not.
        try {
            test::await(validator.validate(QUrl(u"https://localhost.localdomain/"_s)));
            QFAIL("validated");
        } catch (const ToolExecutionError &error) {
            QVERIFY(error == ToolExecutionError::insecureEndpoint() || error == ToolExecutionError::hostNotFound());
        }
        QVERIFY_THROWS_EXCEPTION(ToolExecutionError,
                                 test::await(SystemHostResolver().resolve(u"nothing-here.invalid"_s, {})));
        const std::optional<QStringList> local = SystemHostResolver::lookUp(u"localhost"_s);
        QVERIFY(local && !local->isEmpty());
        for (const QString &address : *local)
            QVERIFY2(isBlockedAddress(address), qPrintable(address));
        QCOMPARE(SystemHostResolver::lookUp(u"nothing-here.invalid"_s), std::nullopt);
    }

    void aCancelledLookupStopsWaiting()
    {
        CancellationSource source;
        source.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 test::await(SystemHostResolver().resolve(u"localhost"_s, source.token())));
        const URLSafetyValidator validator(std::make_shared<SystemHostResolver>());
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 test::await(validator.validate(QUrl(u"https://example.test/"_s), source.token())));
    }

    void redirectsStayOnTheirOrigin_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("another path") << u"https://wiki.test/a"_s << u"https://wiki.test/b?c=1"_s << true;
        QTest::newRow("letter case and a trailing dot")
            << u"https://wiki.test/a"_s << u"https://WIKI.test./b"_s << true;
        QTest::newRow("default port written") << u"https://wiki.test/a"_s << u"https://wiki.test:443/b"_s << true;
        QTest::newRow("plain http") << u"https://wiki.test/a"_s << u"http://wiki.test/b"_s << false;
        QTest::newRow("another host") << u"https://wiki.test/a"_s << u"https://other.test/b"_s << false;
        QTest::newRow("a subdomain") << u"https://wiki.test/a"_s << u"https://en.wiki.test/b"_s << false;
        QTest::newRow("another port") << u"https://wiki.test/a"_s << u"https://wiki.test:8443/b"_s << false;
        QTest::newRow("no source") << QString() << u"https://wiki.test/b"_s << false;
    }
    void redirectsStayOnTheirOrigin()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, allowed);
        QCOMPARE(RedirectPolicy::allows(QUrl(from), QUrl(to)), allowed);
    }

    void theProposedHopIsTheOneABrowserMakes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("target"); // empty: no hop
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<bool>("keepsBody");
        QTest::newRow("303 after POST") << 303 << QByteArray("/next#part") << u"https://wiki.test/next"_s
                                        << QByteArray("GET") << false;
        QTest::newRow("302 after POST") << 302 << QByteArray("../b?x=1") << u"https://wiki.test/b?x=1"_s
                                        << QByteArray("GET") << false;
        QTest::newRow("307 repeats the POST")
            << 307 << QByteArray("https://wiki.test/c") << u"https://wiki.test/c"_s << QByteArray("POST") << true;
        QTest::newRow("308 repeats the POST")
            << 308 << QByteArray("/d") << u"https://wiki.test/d"_s << QByteArray("POST") << true;
        QTest::newRow("no Location") << 302 << QByteArray() << QString() << QByteArray() << false;
        QTest::newRow("a Location that is no URL")
            << 302 << QByteArray("https://[::1") << QString() << QByteArray() << false;
        QTest::newRow("not a redirect") << 300 << QByteArray("/e") << QString() << QByteArray() << false;
    }
    void theProposedHopIsTheOneABrowserMakes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(QString, target);
        QFETCH(QByteArray, method);
        QFETCH(bool, keepsBody);
        const PinnedGatewayRequest request{
            QUrl(u"https://wiki.test/a/search"_s), "POST", {{"Content-Type", "application/json"}, {"X-A", "1"}}, "{}"};
        PinnedGatewayResponse response{QUrl(u"https://wiki.test/a/search"_s), status, {}, {}};
        if (!location.isEmpty())
            response.headers.append({"Location", location});
        const std::optional<PinnedGatewayRequest> next = SafeRedirectDelegate::proposedRequest(request, response);
        QCOMPARE(next.has_value(), !target.isEmpty());
        if (!next)
            return;
        QCOMPARE(next->url.toString(), target);
        QCOMPARE(next->method, method);
        QCOMPARE(next->body.isEmpty(), !keepsBody);
        QCOMPARE(next->headers.size(), keepsBody ? 2 : 1);
    }

    void aRedirectIsFollowedOnlyToAVettedURL()
    {
        auto resolver = std::make_shared<MappedHostResolver>();
        resolver->answer(u"wiki.test"_s, {u"93.184.216.34"_s});
        resolver->answer(u"wiki.test"_s, {u"93.184.216.34"_s, u"192.168.0.9"_s});
        const RedirectPolicy policy{URLSafetyValidator(resolver)};
        const QUrl from(u"https://wiki.test/a"_s);
        PinnedGatewayRequest proposed{QUrl(u"https://wiki.test/b"_s), "GET", {{"Accept", "text/plain"}}, {}};

        const std::optional<VettedRequest> first = test::await(policy.redirectedRequest(proposed, from));
        QVERIFY(first);
        QCOMPARE(first->request, proposed);
        QCOMPARE(first->addresses, QStringList{u"93.184.216.34"_s});
        // The same hop once the name resolves to a private address too.
        QCOMPARE(test::await(policy.redirectedRequest(proposed, from)).has_value(), false);
        // A hop to another host is refused without its name ever being looked up.
        proposed.url = QUrl(u"https://other.test/"_s);
        QCOMPARE(test::await(policy.redirectedRequest(proposed, from)).has_value(), false);
        QCOMPARE(resolver->lookups(u"other.test"_s), 0);
    }
};

QTEST_GUILESS_MAIN(tst_URLSafetyValidator)
#include "tst_URLSafetyValidator.moc"
