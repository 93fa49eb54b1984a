#include "AwaitTask.h"
#include "NetworkConnectionError.h"
#include "RemoteResearchTools.h"
#include "StandInNetwork.h"
#include "ToolExecutionError.h"
#include "WeatherServiceStandIn.h"

#include <QTcpServer>
#include "SingleQuotedJSON.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// JSON and XML written with ' in place of " so fixtures stay readable as plain literals (moc
// misreads raw string literals).
using tessary::test::j;
using tessary::test::js;

// The service sends its numbers as text; the expected result below has them as JSON numbers, with
// the keys in alphabetical order. Change the two together.
const QByteArray weatherAnswer =
    j("{'current_condition':[{'temp_C':'12','humidity':'80','weatherDesc':[{'value':'Drizzle'}]}],"
      "'nearest_area':[{'areaName':[{'value':'Paris'}]}]}");
const QString weatherResult =
    js("{'condition':'Drizzle','humidityPercent':80,'location':'Paris','temperatureC':12,'type':'weather'}");
const QByteArray wikipediaAnswer = j(
    "{'query':{'pages':{'7':{'pageid':7,'title':'Tea','extract':'A drink.','fullurl':'https://wiki.test/wiki/Tea'}}}}");

// Only the name and the arguments vary between tests; the arguments are JSON text, as a model
// would supply them.
ToolCall call(const QString &name, const QString &arguments)
{
    return ToolCall{u"call_1"_s, name, arguments, std::nullopt};
}

// The weather service, Wikipedia and arXiv as TLS stand-ins on loopback, reached under their
// own names through the fake resolver and the loopback dialer.
struct ResearchServices {
    LoopbackServer weather{LoopbackServer::Tls::research};
    LoopbackServer wikipedia{LoopbackServer::Tls::research};
    LoopbackServer arxiv{LoopbackServer::Tls::research};
    // Shared, because the tools built from this fixture hold the same resolver. Some tests put a
    // new one in its place before their first call.
    std::shared_ptr<MappedHostResolver> resolver = std::make_shared<MappedHostResolver>();
    LoopbackDialer dialer;
    RemoteToolConfiguration configuration;

    ResearchServices()
    {
        configuration.weatherEndpoint = QUrl(u"https://weather.test"_s);
        configuration.wikipediaEndpoint = QUrl(u"https://wiki.test/w/api.php"_s);
        configuration.arxivEndpoint = QUrl(u"https://arxiv.test/api/query"_s);
        // Answers for one name are used in turn, and the last one stands for all later lookups. A
        // test that calls answer() again for the same name therefore changes the second lookup,
        // not the first.
        resolver->answer(u"weather.test"_s, {weatherAddress});
        resolver->answer(u"wiki.test"_s, {wikipediaAddress});
        resolver->answer(u"arxiv.test"_s, {arxivAddress});
        // A later route for the same address takes the place of this one, which lets a test send a
        // service's traffic to another server.
        dialer.route(weatherAddress, weather.port());
        dialer.route(wikipediaAddress, wikipedia.port());
        dialer.route(arxivAddress, arxiv.port());
        readPlaceFromThePath(weather);
    }

    // Builds a new object from the current members on every call, so a test can change the
    // resolver, the routes or the configuration right up to its call to run().
    std::shared_ptr<RemoteResearchTools> tools() const
    {
        return RemoteResearchTools::make(configuration, resolver, dialer.transport());
    }

    // Blocks until the call has finished and lets its exception through. The temporary tools
    // object lives until the end of the full expression, so it is still there while await() runs.
    QString run(const QString &name, const QString &arguments, CancellationToken token = {}) const
    {
        return test::await(tools()->execute(call(name, arguments), std::move(token)));
    }

    // The message of the ToolExecutionError the call failed with.
    QString failure(const QString &name, const QString &arguments) const
    {
        // Only a ToolExecutionError becomes text. A network error or a cancellation passes on and
        // fails the test, so it cannot be mistaken for a refusal. A call that succeeds yields a
        // text that matches none of the expected messages.
        try {
            run(name, arguments);
        } catch (const ToolExecutionError &error) {
            return error.message();
        }
        return u"no tool error"_s;
    }
};

// Failures are compared by message, so these two are built from the error class and need no change
// when its wording does.
const QString invalidResponse = ToolExecutionError::invalidResponse().message();
const QString insecureEndpoint = ToolExecutionError::insecureEndpoint().message();

} // namespace

class tst_RemoteResearchTools : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void weatherGoesToTheVettedAddressUnderItsName()
    {
        ResearchServices services;
        services.weather.enqueue(LoopbackReply::json(200, weatherAnswer));
        // The leading space belongs to the argument and has to survive: it shows up as %20 at the
        // start of the path below.
        QCOMPARE(services.run(u"weather"_s, js("{'location':' Paris la Défense'}")), weatherResult);

        const ReceivedRequest request = services.weather.lastRequest();
        // The place is one path segment, every reserved character escaped.
        QCOMPARE(request.requestLine(), QByteArray("GET /%20Paris%20la%20D%C3%A9fense?format=j1 HTTP/1.1"));
        // The connection goes to an address, but the service must still see its own name.
        QCOMPARE(request.header("Host"), QByteArray("weather.test"));
        QCOMPARE(request.header("Accept"), QByteArray("application/json, application/atom+xml;q=0.9"));
        QVERIFY(request.header("User-Agent").startsWith("Tessary/"));
        QCOMPARE(request.header("Connection"), QByteArray("close"));
        // One address dialled once: nothing else was contacted on the way.
        QCOMPARE(services.dialer.dialled(), QStringList{weatherAddress});
        QVERIFY(services.dialer.refused().isEmpty());
    }

    void theModelsTextStaysOneQueryValue()
    {
        ResearchServices services;
        services.wikipedia.enqueue(LoopbackReply::json(200, wikipediaAnswer));
        // The text contains a complete "&gsrlimit=500". If it were joined to the URL without
        // escaping, it would become a parameter of its own.
        const QString query = u"C++ & co = #1 %&gsrlimit=500"_s;
        services.run(u"wikipedia_search"_s, js("{'query':'C++ & co = #1 %&gsrlimit=500'}"));
        const QUrlQuery received = services.wikipedia.lastRequest().query();
        QCOMPARE(received.queryItemValue(u"gsrsearch"_s, QUrl::FullyDecoded), query);
        // A list, not a single value, because a smuggled second gsrlimit might otherwise go
        // unnoticed behind the first.
        QCOMPARE(received.allQueryItemValues(u"gsrlimit"_s), QStringList{u"5"_s});
        // Nine is what the tool sends by itself, the search text included. A text that split into
        // more parameters would raise the count.
        QCOMPARE(received.queryItems().size(), 9);
        QCOMPARE(services.wikipedia.lastRequest().path(), u"/w/api.php"_s);
    }

    void arxivAnswersInChunks()
    {
        ResearchServices services;
        // The chunks break in the middle of the title, "Qu" and "bits", and between tags. Parsing
        // a chunk by itself would fail, so the body has to be joined first.
        services.arxiv.enqueue(LoopbackReply(200)
                                   .header("Content-Type", "application/atom+xml")
                                   .chunked()
                                   .part(j("<feed xmlns='http://www.w3.org/2005/Atom'><entry><title>Qu"))
                                   .part(j("bits</title><link rel='alternate' href='https://arxiv.test/abs/1'/>"))
                                   .part("</entry></feed>"));
        // The entry names no author, and the result says so with an empty list; the missing
        // summary and date simply have no key.
        QCOMPARE(services.run(u"arxiv_search"_s, js("{'query':'quantum bits'}")),
                 js("{'papers':[{'authors':[],'title':'Qubits','url':'https://arxiv.test/abs/"
                    "1'}],'provider':'arxiv','type':'papers'}"));
        // The tool puts "all:" in front of the words, which makes it part of the value, not of the
        // parameter's name.
        QCOMPARE(services.arxiv.lastRequest().query().queryItemValue(u"search_query"_s, QUrl::FullyDecoded),
                 u"all:quantum bits"_s);
    }

    void theBodyLimitIsExact()
    {
        const qsizetype limit = RemoteResearchTools::maximumResponseBytes;
        ResearchServices services;
        // JSON allows trailing white space: both bodies are valid answers.
        services.weather.enqueue(
            LoopbackReply::json(200, weatherAnswer + QByteArray(limit - weatherAnswer.size(), ' ')));
        // Exactly one byte more than the reply before, which is padded to the limit itself. The
        // replies are used in order, so the first call must succeed and the second must fail.
        services.weather.enqueue(
            LoopbackReply::json(200, weatherAnswer + QByteArray(limit - weatherAnswer.size() + 1, ' ')));
        // Trailing spaces do not change the result, so a body at the limit gives the same payload
        // as a short one.
        QCOMPARE(services.run(u"weather"_s, js("{'location':'Paris'}")), weatherResult);
        QCOMPARE(services.failure(u"weather"_s, js("{'location':'Paris'}")), invalidResponse);
    }

    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // 401 and 403 share this message, with or without a body. All other rows end as an invalid
        // response.
        const QString refused = ToolExecutionError::authenticationFailed().message();
        QTest::newRow("401") << 401 << QByteArray(j("{'error':'no'}")) << refused;
        QTest::newRow("403") << 403 << QByteArray() << refused;
        // The body would make a good answer under 200, so only the status can be the reason for
        // the failure.
        QTest::newRow("500 with a readable body") << 500 << wikipediaAnswer << invalidResponse;
        QTest::newRow("204") << 204 << QByteArray() << invalidResponse;
        QTest::newRow("200 without a body") << 200 << QByteArray() << invalidResponse;
    }
    void statuses()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        ResearchServices services;
        // An empty body is sent without a content type, so these rows test the bare status.
        services.wikipedia.enqueue(body.isEmpty() ? LoopbackReply(status) : LoopbackReply::json(status, body));
        QCOMPARE(services.failure(u"wikipedia_search"_s, js("{'query':'tea'}")), message);
    }

    void redirectsOffTheOriginAreNotFollowed_data()
    {
        // The endpoint's origin is scheme, host and port together. Most rows change the host; the
        // last two keep it and change only the scheme or the port, which must be enough.
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("another host") << QByteArray("https://elsewhere.test/w/api.php");
        QTest::newRow("a private address") << QByteArray("https://10.0.0.7/w/api.php");
        QTest::newRow("loopback") << QByteArray("https://127.0.0.1/w/api.php");
        QTest::newRow("plain http") << QByteArray("http://wiki.test/w/api.php");
        QTest::newRow("another port") << QByteArray("https://wiki.test:8443/w/api.php");
    }
    void redirectsOffTheOriginAreNotFollowed()
    {
        QFETCH(QByteArray, location);
        ResearchServices services;
        // This name resolves to a public address, so a redirect to it would get past the address
        // check. What stops it has to be the rule about the origin.
        services.resolver->answer(u"elsewhere.test"_s, {u"93.184.216.34"_s});
        services.wikipedia.enqueue(LoopbackReply::redirect(302, location));
        // The redirect answer itself comes back, and a 3xx is no result.
        QCOMPARE(services.failure(u"wikipedia_search"_s, js("{'query':'tea'}")), invalidResponse);
        QCOMPARE(services.wikipedia.requestCount(), 1);
        // Refused before any lookup: not even a name query leaves for the other host.
        QCOMPARE(services.resolver->lookups(u"elsewhere.test"_s), 0);
        QCOMPARE(services.dialer.dialled(), QStringList{wikipediaAddress});
        QVERIFY(services.dialer.refused().isEmpty());
    }

    void aSameOriginRedirectIsFollowedAndVettedAgain()
    {
        ResearchServices services;
        // Routes rather than the queue, so a reply depends on the path asked for: had the redirect
        // not been followed to the new path, the second reply would never be sent.
        services.wikipedia.on("GET", u"/w/api.php"_s, LoopbackReply::redirect(301, "/w/moved.php?x=1"));
        services.wikipedia.on("GET", u"/w/moved.php"_s, LoopbackReply::json(200, wikipediaAnswer));
        QVERIFY(services.run(u"wikipedia_search"_s, js("{'query':'tea'}")).contains(u"\"title\":\"Tea\""_s));
        QCOMPARE(services.wikipedia.requestCount(), 2);
        // The redirect gave only a path and a query. Both are resolved against the endpoint and
        // arrive unchanged.
        QCOMPARE(services.wikipedia.lastRequest().target, QByteArray("/w/moved.php?x=1"));
        QCOMPARE(services.wikipedia.lastRequest().header("Host"), QByteArray("wiki.test"));
        // The endpoint, the redirect's target and the final URL: each looked up afresh.
        QCOMPARE(services.resolver->lookups(u"wiki.test"_s), 3);
    }

    void anEndlessRedirectStops()
    {
        ResearchServices services;
        // A single reply for a route stands for every request, and the query is ignored in
        // matching, so the target leads straight back to this redirect.
        services.wikipedia.on("GET", u"/w/api.php"_s, LoopbackReply::redirect(302, "/w/api.php?again=1"));
        QCOMPARE(services.failure(u"wikipedia_search"_s, js("{'query':'tea'}")), invalidResponse);
        // The first request is no redirect, hence the + 1. The redirect that would go over the
        // limit is not followed and becomes the final answer, which a 3xx status makes invalid.
        QCOMPARE(services.wikipedia.requestCount(), SafeURLSession::maximumRedirects + 1);
    }

    void aRedirectToANameNowResolvingPrivatelyIsRefused()
    {
        ResearchServices services;
        // Used from the second lookup on. One of its addresses is public and one private: a single
        // private address is enough to refuse the name.
        services.resolver->answer(u"wiki.test"_s, {wikipediaAddress, u"192.168.1.20"_s});
        services.wikipedia.enqueue(LoopbackReply::redirect(307, "https://wiki.test/other"));
        // The hop is not followed; the answer's own URL, checked again, now fails too.
        QCOMPARE(services.failure(u"wikipedia_search"_s, js("{'query':'tea'}")), insecureEndpoint);
        QCOMPARE(services.wikipedia.requestCount(), 1);
        QCOMPARE(services.dialer.dialled(), QStringList{wikipediaAddress});
    }

    void aFinalURLResolvingPrivatelyIsRefusedAfterTheBody()
    {
        ResearchServices services;
        // The first lookup still gets the good address from the constructor, so the request goes
        // out and the body arrives. Only the check of the final URL sees this private one.
        services.resolver->answer(u"weather.test"_s, {u"10.20.30.40"_s});
        services.weather.enqueue(LoopbackReply::json(200, weatherAnswer));
        QCOMPARE(services.failure(u"weather"_s, js("{'location':'Paris'}")), insecureEndpoint);
        // Shows that the refusal came after the exchange, not in place of it.
        QCOMPARE(services.weather.requestCount(), 1);
        QCOMPARE(services.resolver->lookups(u"weather.test"_s), 2);
    }

    void anAddressWithoutAStandInIsNeverDialled()
    {
        ResearchServices services;
        // A new resolver, since an answer added to the old one would come second, after the one
        // the constructor gave. All names used by this test must be set again.
        services.resolver = std::make_shared<MappedHostResolver>();
        // A public address, so it passes the address check, but no route leads from it. The dialer
        // refuses it, and the caller sees an insecure endpoint.
        services.resolver->answer(u"arxiv.test"_s, {u"93.184.216.34"_s});
        QCOMPARE(services.failure(u"arxiv_search"_s, js("{'query':'x'}")), insecureEndpoint);
        QCOMPARE(services.dialer.refused(), QStringList{u"93.184.216.34"_s});
        QCOMPARE(services.arxiv.connectionCount(), 0);
    }

    void theNextVettedAddressIsTriedWhenOneCannotBeReached()
    {
        // Listening and closing again yields a port on which nothing answers, so a connection to
        // it is refused at once and needs no timeout.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 deadPort = closed.serverPort();
        closed.close();
        ResearchServices services;
        services.resolver = std::make_shared<MappedHostResolver>();
        // Sorted as text, the unreachable address comes first.
        services.resolver->answer(u"weather.test"_s, {weatherAddress, u"192.88.99.1"_s});
        services.dialer.route(u"192.88.99.1"_s, deadPort);
        services.weather.enqueue(LoopbackReply::json(200, weatherAnswer));
        QCOMPARE(services.run(u"weather"_s, js("{'location':'Paris'}")), weatherResult);
        // The answer listed the good address first, yet it was dialled second: the order comes
        // from sorting, not from the resolver.
        QCOMPARE(services.dialer.dialled(), (QStringList{u"192.88.99.1"_s, weatherAddress}));
    }

    void aCertificateForAnotherNameFails()
    {
        ResearchServices services;
        LoopbackServer impostor(LoopbackServer::Tls::wrongHost);
        // Replaces the route of the weather address, so a call for the weather name now meets a
        // certificate made out for another host.
        services.dialer.route(weatherAddress, impostor.port());
        // A failed handshake is a connection error, not a tool error, so failure() would not catch
        // it.
        QVERIFY_THROWS_EXCEPTION(NetworkConnectionError, services.run(u"weather"_s, js("{'location':'Paris'}")));
        // The handshake fails before any HTTP is sent, so the impostor never sees the request or
        // the place in it.
        QCOMPARE(impostor.requestCount(), 0);
    }

    void cancellingMidBodyClosesTheConnection()
    {
        ResearchServices services;
        // The head is complete and 20 bytes of the body follow, then nothing, so the call is
        // waiting for the rest when it is cancelled.
        services.weather.enqueue(LoopbackReply::json(200, weatherAnswer).stallAfter(20));
        CancellationSource source;
        // Not awaited yet: the test has to go on while the call is under way. The tools object is
        // a temporary of this statement, so a running call has to keep alive whatever it needs.
        auto task = services.tools()->execute(call(u"weather"_s, js("{'location':'Paris'}")), source.token());
        // Without this wait, the cancellation might come before the request and test something
        // else.
        QVERIFY(services.weather.waitForRequests(1));
        source.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::await(std::move(task)));
        QVERIFY(services.weather.waitForClientClose(0));
        // The count belongs to the transport class, not to one object, and may drop a little later
        // than the exception arrives, so it is polled.
        QTRY_COMPARE(NetworkPinnedGatewayTransport::openConnectionCount(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_RemoteResearchTools)
#include "tst_RemoteResearchTools.moc"
