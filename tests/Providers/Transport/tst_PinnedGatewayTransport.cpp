#include "AwaitTask.h"
#include "NetworkConnectionError.h"
#include "NetworkPinnedGatewayTransport.h"
#include "UnusedLoopbackPort.h"
#include "StandInNetwork.h"
#include "ToolExecutionError.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// JSON and XML written with ' in place of " so fixtures stay readable as plain literals (moc
// misreads raw string literals).
QByteArray j(const char *text)
{
    QByteArray bytes(text);
    bytes.replace('\'', '"');
    return bytes;
}

const QByteArray fixedHead = "Host: gateway.test\r\nConnection: close\r\nAccept-Encoding: identity\r\n";

PinnedGatewayRequest gatewayRequest(const QString &url = u"https://gateway.test/search"_s)
{
    return PinnedGatewayRequest{QUrl(url), "POST", {{"Content-Type", "application/json"}}, j("{'q':'tea'}")};
}

QString invalidArguments(const char *detail)
{
    return ToolExecutionError::invalidArguments(QString::fromUtf8(detail)).message();
}

// The message of the ToolExecutionError `task` failed with, or what else happened.
template <class T>
QString toolErrorOf(QCoro::Task<T> task)
{
    try {
        test::await(std::move(task));
    } catch (const ToolExecutionError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return u"other error: "_s + QString::fromUtf8(error.what());
    }
    return u"no error"_s;
}

const QString insecureEndpoint = ToolExecutionError::insecureEndpoint().message();
const QString invalidResponse = ToolExecutionError::invalidResponse().message();

// Restores the application proxy and the environment a test changed.
struct ProxyEnvironment {
    ~ProxyEnvironment()
    {
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            qunsetenv(name);
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }
};

} // namespace

Q_DECLARE_METATYPE(PinnedGatewayRequest)

class tst_PinnedGatewayTransport : public QObject {
    Q_OBJECT

private:
    // A TLS stand-in for gateway.test, reached through 127.0.0.1.
    struct Gateway {
        LoopbackServer server{LoopbackServer::Tls::research};
        LoopbackDialer dialer;
        std::shared_ptr<NetworkPinnedGatewayTransport> transport;

        Gateway()
        {
            dialer.route(u"127.0.0.1"_s, server.port());
            transport = dialer.transport();
        }

        QCoro::Task<PinnedGatewayResponse> fetch(PinnedGatewayRequest request, qint64 limit = 524288,
                                                 CancellationToken token = {})
        {
            return transport->fetch(std::move(request), u"127.0.0.1"_s, u"gateway.test"_s, limit, std::move(token));
        }
    };

private Q_SLOTS:
    void requestBytes_data()
    {
        QTest::addColumn<PinnedGatewayRequest>("request");
        QTest::addColumn<QString>("serverName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no method is GET, no body no length")
            << PinnedGatewayRequest{QUrl(u"https://gateway.test"_s), {}, {{"Accept", "application/json"}}, {}}
            << u"gateway.test"_s << "GET / HTTP/1.1\r\n" + fixedHead + "Accept: application/json\r\n\r\n";
        QTest::newRow("the caller's own framing headers are dropped")
            << PinnedGatewayRequest{QUrl(u"https://gateway.test/search?x=1&y"_s),
                                    "POST",
                                    {{"HOST", "evil.test"},
                                     {"connection", "keep-alive"},
                                     {"Accept-Encoding", "gzip"},
                                     {"CONTENT-LENGTH", "999"},
                                     {"Authorization", "Bearer k"},
                                     {"Content-Type", "application/json"}},
                                    "{}"}
            << u"gateway.test"_s
            << "POST /search?x=1&y HTTP/1.1\r\n" + fixedHead
                   + "Authorization: Bearer k\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
        QTest::newRow("encoded path stays encoded")
            << PinnedGatewayRequest{QUrl(u"https://gateway.test/a%0D%0Ab%20c%3F/d?q=%0A"_s), "GET", {}, {}}
            << u"gateway.test"_s << "GET /a%0D%0Ab%20c%3F/d?q=%0A HTTP/1.1\r\n" + fixedHead + "\r\n";
        QTest::newRow("a port other than 443 is in the Host header")
            << PinnedGatewayRequest{QUrl(u"https://gateway.test:8443/"_s), "GET", {}, {}} << u"gateway.test"_s
            << QByteArray("GET / HTTP/1.1\r\nHost: gateway.test:8443\r\nConnection: close\r\nAccept-Encoding: "
                          "identity\r\n\r\n");
        QTest::newRow("an IPv6 server name is bracketed")
            << PinnedGatewayRequest{QUrl(u"https://[2606:4700::1111]/"_s), "GET", {}, {}} << u"2606:4700::1111"_s
            << QByteArray("GET / HTTP/1.1\r\nHost: [2606:4700::1111]\r\nConnection: close\r\nAccept-Encoding: "
                          "identity\r\n\r\n");
    }
    void requestBytes()
    {
        QFETCH(PinnedGatewayRequest, request);
        QFETCH(QString, serverName);
        QFETCH(QByteArray, bytes);
        QCOMPARE(NetworkPinnedGatewayTransport::gatewayRequestData(request, serverName), bytes);
    }

    void requestsThatCannotBeSent_data()
    {
        QTest::addColumn<PinnedGatewayRequest>("request");
        QTest::addColumn<QString>("error");
        const QUrl url(u"https://gateway.test/"_s);
        QTest::newRow("PUT") << PinnedGatewayRequest{url, "PUT", {}, {}}
                             << invalidArguments("Unsupported gateway request method.");
        QTest::newRow("lower-case get") << PinnedGatewayRequest{url, "get", {}, {}}
                                        << invalidArguments("Unsupported gateway request method.");
        QTest::newRow("line feed in a value") << PinnedGatewayRequest{url, "GET", {{"X-A", "a\nInjected: 1"}}, {}}
                                              << invalidArguments("Invalid gateway header.");
        QTest::newRow("carriage return in a name")
            << PinnedGatewayRequest{url, "GET", {{"X\r-A", "a"}}, {}} << invalidArguments("Invalid gateway header.");
        QTest::newRow("no URL") << PinnedGatewayRequest{} << insecureEndpoint;
    }
    void requestsThatCannotBeSent()
    {
        QFETCH(PinnedGatewayRequest, request);
        QFETCH(QString, error);
        Gateway gateway;
        QCOMPARE(toolErrorOf(gateway.fetch(request)), error);
        QCOMPARE(gateway.server.connectionCount(), 0); // nothing was sent, not even a handshake
    }

    void responseReading_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status"); // 0: invalidResponse
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("header"); // "name=value" of one header to expect
        QTest::newRow("close-delimited") << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\n\r\nhello") << 200
                                         << QByteArray("hello") << QByteArray("X-A=1");
        QTest::newRow("a line without a colon is skipped, values are trimmed, names kept")
            << QByteArray("HTTP/1.0 404 Not Found\r\nnonsense\r\nX-Mixed-Case:   spaced value \t\r\n\r\n") << 404
            << QByteArray() << QByteArray("X-Mixed-Case=spaced value");
        QTest::newRow("the later of two equal names wins")
            << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\nX-A: 2\r\n\r\n") << 200 << QByteArray() << QByteArray("X-A=2");
        QTest::newRow("no blank line") << QByteArray("HTTP/1.1 200 OK\r\nX-A: 1\r\n") << 0 << QByteArray()
                                       << QByteArray();
        QTest::newRow("no status") << QByteArray("HTTP/1.1\r\n\r\n") << 0 << QByteArray() << QByteArray();
        QTest::newRow("status not a number") << QByteArray("HTTP/1.1 OK\r\n\r\n") << 0 << QByteArray() << QByteArray();
        QTest::newRow("head not UTF-8") << QByteArray("HTTP/1.1 200 OK\r\nX-A: \xff\r\n\r\n") << 0 << QByteArray()
                                        << QByteArray();
        QTest::newRow("chunked in any letter case")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n") << 200
            << QByteArray("hello") << QByteArray("Transfer-Encoding=Chunked");
        QTest::newRow("chunks with an extension")
            << QByteArray("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n")
            << 200 << QByteArray("hello") << QByteArray();
        QTest::newRow("a chunk without its line end")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX0\r\n\r\n") << 0
            << QByteArray() << QByteArray();
        QTest::newRow("a chunk size with 0x")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\n"
                          "hello\r\n0\r\n\r\n")
            << 0 << QByteArray() << QByteArray();
        QTest::newRow("a negative chunk size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n") << 0
            << QByteArray() << QByteArray();
        QTest::newRow("a chunk size beyond 64 bits")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx\r\n0\r\n\r\n")
            << 0 << QByteArray() << QByteArray();
        QTest::newRow("chunks cut before their end")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n") << 0 << QByteArray()
            << QByteArray();
        QTest::newRow("the stated length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << 200
                                           << QByteArray("hello") << QByteArray();
        QTest::newRow("a body short of its stated length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello") << 0 << QByteArray() << QByteArray();
        QTest::newRow("a stated length that is no number")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello") << 0 << QByteArray() << QByteArray();
        QTest::newRow("an interim answer comes first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nX-A: 1\r\n\r\n{}") << 201
            << QByteArray("{}") << QByteArray("X-A=1");
    }
    void responseReading()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, header);
        const QUrl url(u"https://gateway.test/search"_s);
        if (status == 0) {
            QVERIFY_THROWS_EXCEPTION(ToolExecutionError,
                                     NetworkPinnedGatewayTransport::parseGatewayResponse(bytes, url));
            return;
        }
        const PinnedGatewayResponse response = NetworkPinnedGatewayTransport::parseGatewayResponse(bytes, url);
        QCOMPARE(response.url, url);
        QCOMPARE(response.statusCode, status);
        QCOMPARE(response.body, body);
        if (!header.isEmpty()) {
            const QList<QByteArray> nameValue = header.split('=');
            QVERIFY(std::any_of(response.headers.begin(), response.headers.end(),
                                [&](const auto &h) { return h.first == nameValue[0] && h.second == nameValue[1]; }));
        }
    }

    // The connection goes to 127.0.0.1 while TLS checks the certificate for gateway.test.
    void aPinnedFetchSendsExactlyTheRequest()
    {
        Gateway gateway;
        gateway.server.enqueue(LoopbackReply::json(200, j("{'results':[]}")).header("X-Reply", "yes"));
        const PinnedGatewayResponse response = test::await(gateway.fetch(gatewayRequest()));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.body, QByteArray(j("{'results':[]}")));
        QCOMPARE(response.header("x-reply"), QByteArray("yes"));
        QCOMPARE(response.url, QUrl(u"https://gateway.test/search"_s));
        QCOMPARE(gateway.server.lastRequest().raw, "POST /search HTTP/1.1\r\n" + fixedHead
                                                       + "Content-Type: application/json\r\nContent-Length: 11\r\n\r\n"
                                                       + j("{'q':'tea'}"));
        QCOMPARE(gateway.dialer.dialled(), QStringList{u"127.0.0.1"_s});
        QTRY_COMPARE(NetworkPinnedGatewayTransport::openConnectionCount(), 0);
    }

    void aChunkedAnswerIsJoined()
    {
        Gateway gateway;
        gateway.server.enqueue(LoopbackReply(200).chunked().part("hel").part("lo, ").part("world").splitWrites(7));
        QCOMPARE(test::await(gateway.fetch(gatewayRequest())).body, QByteArray("hello, world"));
    }

    void aConnectionCutShortOfTheStatedLengthFails()
    {
        Gateway gateway;
        gateway.server.enqueue(LoopbackReply::json(200, QByteArray(100, 'x')).dropAfter(40));
        QCOMPARE(toolErrorOf(gateway.fetch(gatewayRequest())), invalidResponse);
    }

    void theLimitCountsHeadAndBody()
    {
        const QByteArray head = "HTTP/1.1 200 OK\r\n\r\n";
        const qint64 limit = 4096;
        {
            Gateway gateway;
            gateway.server.enqueue(LoopbackReply::raw(head + QByteArray(limit - head.size(), 'a')));
            QCOMPARE(test::await(gateway.fetch(gatewayRequest(), limit)).body.size(), limit - head.size());
        }
        {
            Gateway gateway;
            gateway.server.enqueue(LoopbackReply::raw(head + QByteArray(limit - head.size() + 1, 'a')));
            QCOMPARE(toolErrorOf(gateway.fetch(gatewayRequest(), limit)), invalidResponse);
        }
        QTRY_COMPARE(NetworkPinnedGatewayTransport::openConnectionCount(), 0);
    }

    void aCertificateForAnotherNameFails()
    {
        LoopbackServer server(LoopbackServer::Tls::wrongHost);
        LoopbackDialer dialer;
        dialer.route(u"127.0.0.1"_s, server.port());
        QVERIFY_THROWS_EXCEPTION(
            NetworkConnectionError,
            test::await(dialer.transport()->fetch(gatewayRequest(), u"127.0.0.1"_s, u"gateway.test"_s, 524288, {})));
        QVERIFY(server.waitForFailedHandshake());
        QCOMPARE(server.requestCount(), 0);
    }

    void onlyTheConfiguredTrustCounts()
    {
        LoopbackServer server(LoopbackServer::Tls::research);
        LoopbackDialer dialer;
        dialer.route(u"127.0.0.1"_s, server.port());
        NetworkPinnedGatewayTransport transport({QSslConfiguration::defaultConfiguration(), dialer.dialer()});
        try {
            test::await(transport.fetch(gatewayRequest(), u"127.0.0.1"_s, u"gateway.test"_s, 524288, {}));
            QFAIL("a certificate from an unknown authority was accepted");
        } catch (const NetworkConnectionError &error) {
            QVERIFY(error.isSecureChannelFailure());
            QVERIFY(error.reachedServer());
        }
        QCOMPARE(server.requestCount(), 0);
    }

    // Qt never proxies a loopback connection, so this shows only that proxy settings cannot
    // divert or break a pinned fetch, not which setting keeps them out.
    void proxySettingsAreIgnored()
    {
        ProxyEnvironment restore;
        LoopbackServer proxy;
        const QByteArray proxyURL = "http://127.0.0.1:" + QByteArray::number(proxy.port());
        for (const char *name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            qputenv(name, proxyURL);
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port()));

        Gateway gateway;
        gateway.server.enqueue(LoopbackReply::json(200, "{}"));
        QCOMPARE(test::await(gateway.fetch(gatewayRequest())).statusCode, 200);
        QCOMPARE(proxy.connectionCount(), 0);
    }

    void onlyVettedNumericAddressesAreDialled_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("withDialer");
        QTest::newRow("a name") << u"gateway.test"_s << true;
        QTest::newRow("an address the stand-ins do not have") << u"93.184.216.34"_s << true;
        QTest::newRow("loopback without a test dialer") << u"127.0.0.1"_s << false;
        QTest::newRow("private without a test dialer") << u"10.0.0.2"_s << false;
        QTest::newRow("mapped loopback without a test dialer") << u"::ffff:127.0.0.1"_s << false;
    }
    void onlyVettedNumericAddressesAreDialled()
    {
        QFETCH(QString, address);
        QFETCH(bool, withDialer);
        Gateway gateway;
        NetworkPinnedGatewayTransport plain({LoopbackServer::clientConfiguration(), {}});
        PinnedGatewayTransporting &transport =
            withDialer ? static_cast<PinnedGatewayTransporting &>(*gateway.transport) : plain;
        QCOMPARE(toolErrorOf(transport.fetch(gatewayRequest(), address, u"gateway.test"_s, 524288, {})),
                 insecureEndpoint);
        QCOMPARE(gateway.server.connectionCount(), 0);
        QCOMPARE(NetworkPinnedGatewayTransport::openConnectionCount(), 0);
    }

    void aPortOutOfRangeIsRefused()
    {
        Gateway gateway;
        QCOMPARE(toolErrorOf(gateway.fetch(gatewayRequest(u"https://gateway.test:70000/"_s))), insecureEndpoint);
    }

    void cancellingWhileWaitingClosesTheConnection()
    {
        Gateway gateway;
        gateway.server.enqueue(LoopbackReply::stall());
        CancellationSource source;
        auto task = gateway.fetch(gatewayRequest(), 524288, source.token());
        QVERIFY(gateway.server.waitForRequests(1));
        source.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::await(std::move(task)));
        QVERIFY(gateway.server.waitForClientClose(0));
        QTRY_COMPARE(NetworkPinnedGatewayTransport::openConnectionCount(), 0);
    }

    // A peer that accepts the connection but never answers the TLS handshake.
    void cancellingWhileConnectingClosesTheConnection()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QTcpSocket *accepted = nullptr;
        connect(&silent, &QTcpServer::newConnection, this, [&] { accepted = silent.nextPendingConnection(); });
        LoopbackDialer dialer;
        dialer.route(u"127.0.0.1"_s, silent.serverPort());
        CancellationSource source;
        auto task =
            dialer.transport()->fetch(gatewayRequest(), u"127.0.0.1"_s, u"gateway.test"_s, 524288, source.token());
        QTRY_VERIFY(accepted);
        QTRY_VERIFY(accepted->bytesAvailable() > 0); // the client's hello, then nothing from us
        source.cancel();
        QVERIFY_THROWS_EXCEPTION(CancelledError, test::await(std::move(task)));
        QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(NetworkPinnedGatewayTransport::openConnectionCount(), 0);
    }

    // A server that takes the request and never answers, and one that never finishes the
    // handshake, both end as timed out instead of holding the caller.
    void aSilentPeerTimesOut()
    {
        Gateway gateway;
        gateway.server.enqueue(LoopbackReply::stall());
        LoopbackDialer &dialer = gateway.dialer;
        const auto transport = dialer.transport(std::chrono::seconds(2));
        try {
            test::await(transport->fetch(gatewayRequest(), u"127.0.0.1"_s, u"gateway.test"_s, 524288, {}));
            QFAIL("a silent server answered");
        } catch (const NetworkConnectionError &error) {
            QCOMPARE(error.code(), QAbstractSocket::SocketTimeoutError);
            QVERIFY(error.reachedServer());
            QCOMPARE(error.message(), u"The request timed out."_s);
        }
        QVERIFY(gateway.server.waitForClientClose(0));

        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        LoopbackDialer handshakeDialer;
        handshakeDialer.route(u"127.0.0.1"_s, silent.serverPort());
        QVERIFY_THROWS_EXCEPTION(NetworkConnectionError, test::await(handshakeDialer.transport(std::chrono::seconds(2))
                                                                         ->fetch(gatewayRequest(), u"127.0.0.1"_s,
                                                                                 u"gateway.test"_s, 524288, {})));
        QTRY_COMPARE(NetworkPinnedGatewayTransport::openConnectionCount(), 0);
    }

    void aRefusedConnectionSaysNothingWasSent()
    {
        const RefusingLoopbackPort refusing;
        LoopbackDialer dialer;
        dialer.route(u"127.0.0.1"_s, refusing.port());
        try {
            test::await(dialer.transport()->fetch(gatewayRequest(), u"127.0.0.1"_s, u"gateway.test"_s, 524288, {}));
            QFAIL("a closed port answered");
        } catch (const NetworkConnectionError &error) {
            QVERIFY(!error.reachedServer());
            QCOMPARE(error.code(), QAbstractSocket::ConnectionRefusedError);
        }
    }
};

QTEST_GUILESS_MAIN(tst_PinnedGatewayTransport)
#include "tst_PinnedGatewayTransport.moc"
