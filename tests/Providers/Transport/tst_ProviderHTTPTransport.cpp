#include "CompressedBodies.h"
#include "EndlessHeadServer.h"
#include "LoopbackServer.h"
#include "PeakResidentMemory.h"
#include "ProviderHTTPTransport.h"
#include "OfficialOrigin.h"
#include "ProviderTransportError.h"

#include <QCoro/QCoroTask>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Never printed: tests compare it only with QVERIFY, which shows the expression, not values.
const QByteArray testKey = "sk-loopbacktestkey0123456789abcdef";

enum class Mode { data, stream };

struct Result {
    QByteArray body;
    QList<QByteArray> chunks;
    std::optional<ProviderHTTPResponse> response;
    std::exception_ptr error;

    std::optional<ProviderTransportError> transportError() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const ProviderTransportError &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
    bool cancelled() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const CancelledError &) {
            return true;
        } catch (...) {
        }
        return false;
    }
    std::optional<ProviderTransportError::Case> errorCase() const
    {
        if (auto e = transportError())
            return e->errorCase();
        return std::nullopt;
    }
    QString errorText() const { return errorMessage(error); }
};

ProviderRequest requestTo(const QUrl &url, QByteArray method = "GET", QByteArray body = {})
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + testKey);
    return ProviderRequest{request, std::move(method), std::move(body)};
}

QCoro::Task<Result> fetch(std::shared_ptr<ProviderTransport> transport, ProviderRequest request, ResponsePolicy policy,
                          CancellationToken token)
{
    Result result;
    try {
        ProviderDataResponse response = co_await transport->data(std::move(request), std::move(policy), token);
        result.body = response.body;
        result.response = response.response;
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// Reads the stream to its end; `progress`, when given, sees each chunk as it arrives.
QCoro::Task<Result> collect(AsyncStream<QByteArray> stream, std::shared_ptr<QList<QByteArray>> progress = nullptr)
{
    Result result;
    try {
        while (auto chunk = co_await stream.next()) {
            if (progress)
                progress->append(*chunk);
            result.chunks.append(*chunk);
            result.body += *chunk;
        }
    } catch (...) {
        result.error = std::current_exception();
    }
    co_return result;
}

// Reads `count` chunks, then drops the stream.
QCoro::Task<QList<QByteArray>> readThenDrop(AsyncStream<QByteArray> stream, int count)
{
    QList<QByteArray> chunks;
    while (chunks.size() < count) {
        auto chunk = co_await stream.next();
        if (!chunk)
            break;
        chunks.append(*chunk);
    }
    co_return chunks;
}

struct Target {
    QUrl origin;
    qint64 limit = 1 << 20;
    bool cleartext = true;
};

Target targetOf(const LoopbackServer &server, qint64 limit = 1 << 20)
{
    return Target{server.origin(), limit, !server.isHttps()};
}

ProviderHTTPTransport::Configuration trustingTestCA()
{
    ProviderHTTPTransport::Configuration configuration;
    configuration.sslConfiguration = LoopbackServer::clientConfiguration();
    return configuration;
}

bool waitForSessionsToClose()
{
    return QTest::qWaitFor([] { return ProviderHTTPTransport::openSessionCount() == 0; }, ::tessary::test::tryPatience);
}

// An HTTP proxy that tunnels: it answers CONNECT with 200 and relays the bytes both ways to
// `upstreamPort` on loopback, whatever host the client names, and keeps what it was asked.
class TunnellingProxy : public QObject {
public:
    explicit TunnellingProxy(quint16 upstreamPort)
        : m_upstreamPort(upstreamPort)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                serve(client);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    // The request line of each CONNECT.
    QList<QByteArray> tunnels;

private:
    void serve(QTcpSocket *client)
    {
        client->setParent(this);
        auto *upstream = new QTcpSocket(client);
        auto head = std::make_shared<QByteArray>();
        QObject::connect(client, &QIODevice::readyRead, client, [this, client, upstream, head] {
            if (upstream->state() != QAbstractSocket::UnconnectedState) {
                upstream->write(client->readAll());
                return;
            }
            *head += client->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            tunnels.append(head->left(head->indexOf("\r\n")));
            upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
            upstream->write(head->mid(end + 4));
        });
        QObject::connect(upstream, &QAbstractSocket::connected, client,
                         [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
        QObject::connect(upstream, &QIODevice::readyRead, client,
                         [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QAbstractSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QAbstractSocket::disconnected, upstream,
                         [upstream] { upstream->disconnectFromHost(); });
    }

    const quint16 m_upstreamPort;
    QTcpServer m_server;
};

} // namespace

Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(EndlessHeadServer::Shape)
Q_DECLARE_METATYPE(ProviderTransportError::Case)

class tst_ProviderHTTPTransport : public QObject {
    Q_OBJECT

    std::shared_ptr<ProviderTransport> m_transport = std::make_shared<ProviderHTTPTransport>(trustingTestCA());

    Result run(Mode mode, ProviderRequest request, Target target, GenerationContext context = {})
    {
        if (mode == Mode::data) {
            ResponsePolicy policy{ProviderID::openAI, target.origin, target.limit, target.cleartext};
            return QCoro::waitFor(fetch(m_transport, std::move(request), policy, context.cancellation));
        }
        StreamPolicy policy{ProviderID::openAI, target.origin, target.limit, target.cleartext};
        return QCoro::waitFor(collect(m_transport->stream(std::move(request), policy, context)));
    }

    static void addModes() { QTest::addColumn<Mode>("mode"); }

private Q_SLOTS:
    void cleanup()
    {
        // Every request's manager is gone once it has ended.
        QVERIFY(waitForSessionsToClose());
    }

    // --- The exact origin -------------------------------------------------------------------

    void officialOriginOfPolicies_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("cleartext");
        QTest::addColumn<QString>("origin"); // "scheme host port", empty when refused

        QTest::newRow("https default port")
            << "https://api.example.com/v1/ignored" << false << "https api.example.com 443";
        QTest::newRow("upper case") << "HTTPS://API.Example.COM" << false << "https api.example.com 443";
        QTest::newRow("explicit port") << "https://api.example.com:8443" << false << "https api.example.com 8443";
        QTest::newRow("trailing dot") << "https://api.example.com." << false << "";
        QTest::newRow("leading dot") << "https://.api.example.com" << false << "";
        QTest::newRow("user") << "https://user@api.example.com" << false << "";
        QTest::newRow("password") << "https://user:secret@api.example.com" << false << "";
        QTest::newRow("empty user info") << "https://@api.example.com" << false << "";
        QTest::newRow("no host") << "https:///v1" << false << "";
        QTest::newRow("no scheme") << "api.example.com/v1" << false << "";
        QTest::newRow("ftp") << "ftp://api.example.com" << true << "";
        QTest::newRow("http public") << "http://api.example.com" << true << "";
        QTest::newRow("http localhost not allowed") << "http://localhost:11434" << false << "";
        QTest::newRow("http localhost") << "http://localhost" << true << "http localhost 80";
        QTest::newRow("http private address") << "http://192.168.1.20:8080" << true << "http 192.168.1.20 8080";
        QTest::newRow("http ipv6 loopback") << "http://[::1]:5300" << true << "http ::1 5300";
    }

    void officialOriginOfPolicies()
    {
        QFETCH(QString, url);
        QFETCH(bool, cleartext);
        QFETCH(QString, origin);
        try {
            const OfficialOrigin made = OfficialOrigin::fromPolicy(QUrl(url), cleartext);
            QCOMPARE(made.scheme + u' ' + made.host + u' ' + QString::number(made.port), origin);
        } catch (const ProviderTransportError &error) {
            QVERIFY2(origin.isEmpty(), "refused an acceptable origin");
            QCOMPARE(error.errorCase(), ProviderTransportError::Case::insecureEndpoint);
        }
    }

    void requestURLsMatchTheOrigin_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << "https://api.example.com/v1/chat" << true;
        QTest::newRow("explicit 443") << "https://api.example.com:443/v1" << true;
        QTest::newRow("upper-case host") << "https://API.example.com/v1" << true;
        QTest::newRow("other port") << "https://api.example.com:8443/v1" << false;
        QTest::newRow("http") << "http://api.example.com/v1" << false;
        QTest::newRow("other host") << "https://evil.example.com/v1" << false;
        QTest::newRow("subdomain") << "https://x.api.example.com/v1" << false;
        QTest::newRow("trailing dot") << "https://api.example.com./v1" << false;
        QTest::newRow("user") << "https://user@api.example.com/v1" << false;
        QTest::newRow("relative") << "/v1/chat" << false;
    }

    void requestURLsMatchTheOrigin()
    {
        QFETCH(QString, url);
        QFETCH(bool, matches);
        const OfficialOrigin origin =
            OfficialOrigin::fromPolicy(QUrl(QStringLiteral("https://api.example.com")), false);
        QCOMPARE(origin.matches(QUrl(url)), matches);
    }

    // --- One row per failure of the transport, buffered and streamed --------------------------

    void refusedOriginsOpenNoConnection_data()
    {
        addModes();
        QTest::addColumn<QString>("policyOrigin"); // "{origin}" is the server's
        QTest::addColumn<QString>("requestURL");
        QTest::addColumn<bool>("cleartext");
        for (Mode mode : {Mode::data, Mode::stream}) {
            const char *m = mode == Mode::data ? "data" : "stream";
            QTest::addRow("%s: cleartext not allowed", m) << mode << "{origin}"
                                                          << "{origin}/v1" << false;
            QTest::addRow("%s: policy with user", m) << mode << "http://user@127.0.0.1:{port}"
                                                     << "{origin}/v1" << true;
            QTest::addRow("%s: policy host dotted", m) << mode << "http://127.0.0.1.:{port}"
                                                       << "{origin}/v1" << true;
            QTest::addRow("%s: request on another port", m) << mode << "{origin}"
                                                            << "http://127.0.0.1:1/v1" << true;
            QTest::addRow("%s: request on another host", m) << mode << "{origin}"
                                                            << "http://localhost:{port}/v1" << true;
            QTest::addRow("%s: request with user", m) << mode << "{origin}"
                                                      << "http://u:p@127.0.0.1:{port}/v1" << true;
            QTest::addRow("%s: request over https", m) << mode << "{origin}"
                                                       << "https://127.0.0.1:{port}/v1" << true;
        }
    }

    void refusedOriginsOpenNoConnection()
    {
        QFETCH(Mode, mode);
        QFETCH(QString, policyOrigin);
        QFETCH(QString, requestURL);
        QFETCH(bool, cleartext);
        LoopbackServer server;
        server.setResponder([](const ReceivedRequest &) { return LoopbackReply::text(200, "should not be asked"); });
        auto expand = [&](QString text) {
            return QUrl(text.replace(u"{origin}"_s, server.origin().toString())
                            .replace(u"{port}"_s, QString::number(server.port())));
        };

        const Result result =
            run(mode, requestTo(expand(requestURL)), Target{expand(policyOrigin), 1 << 20, cleartext});
        QCOMPARE(result.errorCase(), ProviderTransportError::Case::insecureEndpoint);
        QCOMPARE(result.errorText(), u"The provider endpoint is not an exact secure origin."_s);
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 0);
    }

    void limitBelowOneOpensNoConnection_data()
    {
        addModes();
        QTest::addColumn<qint64>("limit");
        QTest::newRow("data 0") << Mode::data << qint64(0);
        QTest::newRow("data -1") << Mode::data << qint64(-1);
        QTest::newRow("stream 0") << Mode::stream << qint64(0);
    }

    void limitBelowOneOpensNoConnection()
    {
        QFETCH(Mode, mode);
        QFETCH(qint64, limit);
        LoopbackServer server;
        const Result result = run(mode, requestTo(server.url(u"/v1"_s)), targetOf(server, limit));
        QCOMPARE(result.errorCase(), ProviderTransportError::Case::responseTooLarge);
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 0);
    }

    void sameOriginRedirectsAreFollowed_data()
    {
        addModes();
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QByteArray>("method"); // of the second request
        QTest::addColumn<QByteArray>("body");   // of the second request
        for (Mode mode : {Mode::data, Mode::stream}) {
            const char *m = mode == Mode::data ? "data" : "stream";
            QTest::addRow("%s: 302 relative after GET", m)
                << mode << 302 << QByteArray("/v2/moved") << QByteArray("GET") << QByteArray();
            QTest::addRow("%s: 307 keeps the POST", m)
                << mode << 307 << QByteArray("{origin}/v2/moved") << QByteArray("POST") << QByteArray("{\"q\":1}");
            QTest::addRow("%s: 308 keeps the POST", m)
                << mode << 308 << QByteArray("/v2/moved") << QByteArray("POST") << QByteArray("{\"q\":1}");
            QTest::addRow("%s: 303 becomes GET", m)
                << mode << 303 << QByteArray("/v2/moved") << QByteArray("GET") << QByteArray();
        }
    }

    void sameOriginRedirectsAreFollowed()
    {
        QFETCH(Mode, mode);
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        LoopbackServer server(LoopbackServer::Tls::trusted);
        location.replace("{origin}", server.origin().toEncoded());
        server.enqueue(LoopbackReply::redirect(status, location).header("Set-Cookie", "session=abc; Path=/"));
        server.enqueue(LoopbackReply::text(200, "moved here"));

        const QByteArray firstMethod = status == 302 ? "GET" : "POST";
        const QByteArray firstBody = status == 302 ? QByteArray() : QByteArray("{\"q\":1}");
        ProviderRequest request = requestTo(server.url(u"/v1/start"_s), firstMethod, firstBody);
        if (!firstBody.isEmpty())
            request.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const Result result = run(mode, request, targetOf(server));

        QVERIFY2(!result.error, qPrintable(result.errorText()));
        QCOMPARE(result.body, QByteArray("moved here"));
        if (result.response) {
            QCOMPARE(result.response->url, server.url(u"/v2/moved"_s));
            QCOMPARE(result.response->statusCode, 200);
        }
        QCOMPARE(server.requestCount(), 2);
        const ReceivedRequest second = server.requests().at(1);
        QCOMPARE(second.requestLine(), method + " /v2/moved HTTP/1.1");
        QCOMPARE(second.body, body);
        QVERIFY(second.header("Authorization") == "Bearer " + testKey);
        QVERIFY2(!second.hasHeader("Cookie"), "a cookie was stored and sent back");
        QCOMPARE(second.hasHeader("Content-Type"), !body.isEmpty());
    }

    void foreignRedirectsAreRefused_data()
    {
        addModes();
        QTest::addColumn<QByteArray>("location");
        for (Mode mode : {Mode::data, Mode::stream}) {
            const char *m = mode == Mode::data ? "data" : "stream";
            QTest::addRow("%s: other host", m) << mode << QByteArray("https://localhost:{port}/v2");
            QTest::addRow("%s: http", m) << mode << QByteArray("http://127.0.0.1:{port}/v2");
            QTest::addRow("%s: other port", m) << mode << QByteArray("https://127.0.0.1:{other}/v2");
            QTest::addRow("%s: user info", m) << mode << QByteArray("https://user@127.0.0.1:{port}/v2");
            QTest::addRow("%s: scheme-relative other host", m) << mode << QByteArray("//localhost:{port}/v2");
        }
    }

    void foreignRedirectsAreRefused()
    {
        QFETCH(Mode, mode);
        QFETCH(QByteArray, location);
        LoopbackServer server(LoopbackServer::Tls::trusted);
        LoopbackServer other(LoopbackServer::Tls::trusted);
        location.replace("{port}", QByteArray::number(server.port()))
            .replace("{other}", QByteArray::number(other.port()));
        server.enqueue(LoopbackReply::redirect(302, location));

        const Result result = run(mode, requestTo(server.url(u"/v1"_s)), targetOf(server));
        QCOMPARE(result.errorCase(), ProviderTransportError::Case::insecureRedirect);
        QCOMPARE(result.errorText(), u"The provider redirected outside its exact secure origin."_s);
        QCOMPARE(server.requestCount(), 1);
        QCOMPARE(other.connectionCount(), 0);
    }

    void endlessRedirectsEndAsNetworkFailure()
    {
        LoopbackServer server;
        server.setResponder([](const ReceivedRequest &) { return LoopbackReply::redirect(302, "/again"); });
        const Result result = run(Mode::data, requestTo(server.url(u"/v1"_s)), targetOf(server));
        QCOMPARE(result.errorCase(), ProviderTransportError::Case::network);
        QCOMPARE(result.errorText(), u"The server redirected the request too many times."_s);
        QCOMPARE(server.requestCount(), ProviderHTTPTransport::maximumRedirects + 1);
    }

    void replyThatIsNotHTTPIsInvalid_data()
    {
        addModes();
        QTest::newRow("data") << Mode::data;
        QTest::newRow("stream") << Mode::stream;
    }

    void replyThatIsNotHTTPIsInvalid()
    {
        QFETCH(Mode, mode);
        LoopbackServer server;
        server.enqueue(LoopbackReply::raw("HTTP/1.1 999 Odd\r\nContent-Length: 2\r\n\r\nok"));
        const Result result = run(mode, requestTo(server.url(u"/v1"_s)), targetOf(server));
        QCOMPARE(result.errorCase(), ProviderTransportError::Case::invalidResponse);
        QCOMPARE(result.errorText(), u"The provider returned an invalid response."_s);
        QVERIFY(result.chunks.isEmpty());
    }

    void announcedLengthAboveTheLimitIsRefusedBeforeTheBody_data()
    {
        addModes();
        QTest::newRow("data") << Mode::data;
        QTest::newRow("stream") << Mode::stream;
    }

    void announcedLengthAboveTheLimitIsRefusedBeforeTheBody()
    {
        QFETCH(Mode, mode);
        LoopbackServer server;
        // Announces one byte more than allowed and then sends nothing: only the head can fail it.
        server.enqueue(LoopbackReply(200).contentLength(101).stallAfter(0));
        const Result result = run(mode, requestTo(server.url(u"/v1"_s)), targetOf(server, 100));
        QCOMPARE(result.errorCase(), ProviderTransportError::Case::responseTooLarge);
        QCOMPARE(result.errorText(), u"The provider response exceeded the configured limit."_s);
        QVERIFY(server.waitForClientClose(0));
    }

    void bodyLimitHoldsToTheByte_data()
    {
        addModes();
        QTest::addColumn<QByteArray>("framing");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("passes");
        constexpr int limit = 4096;
        for (Mode mode : {Mode::data, Mode::stream}) {
            const char *m = mode == Mode::data ? "data" : "stream";
            for (const char *framing : {"length", "chunked", "close"}) {
                QTest::addRow("%s %s: exactly the limit", m, framing)
                    << mode << QByteArray(framing) << 200 << limit << true;
                QTest::addRow("%s %s: one byte more", m, framing)
                    << mode << QByteArray(framing) << 200 << limit + 1 << false;
            }
            QTest::addRow("%s: error body one byte more", m)
                << mode << QByteArray("chunked") << 500 << limit + 1 << false;
        }
    }

    void bodyLimitHoldsToTheByte()
    {
        QFETCH(Mode, mode);
        QFETCH(QByteArray, framing);
        QFETCH(int, status);
        QFETCH(int, size);
        QFETCH(bool, passes);
        LoopbackServer server;
        // Four parts, so the limit is crossed while reading, not only by an announced length.
        const QByteArray body(size, 'x');
        LoopbackReply reply(status);
        for (qsizetype at = 0; at < body.size(); at += 1024)
            reply.part(body.mid(at, 1024));
        if (framing == "chunked")
            reply.chunked();
        else if (framing == "close")
            reply.noContentLength();
        server.enqueue(reply.pace(5ms));

        const Result result = run(mode, requestTo(server.url(u"/v1"_s)), targetOf(server, 4096));
        if (passes) {
            QVERIFY2(!result.error, qPrintable(result.errorText()));
            QCOMPARE(result.body.size(), size);
        } else {
            QCOMPARE(result.errorCase(), ProviderTransportError::Case::responseTooLarge);
            QVERIFY(result.body.size() < size);
        }
    }

    void streamYieldsChunksUntilTheLimitIsPassed()
    {
        LoopbackServer server;
        // The second chunk must arrive in a read of its own: a loaded machine can let a short
        // pause pass before the first is read, and both then come in one read.
        server.enqueue(LoopbackReply(200).chunked().part("first").part("second!").pace(1000ms));
        const Result result = run(Mode::stream, requestTo(server.url(u"/v1"_s)), targetOf(server, 10));
        QCOMPARE(result.chunks, QList<QByteArray>{"first"});
        QCOMPARE(result.errorCase(), ProviderTransportError::Case::responseTooLarge);
        QVERIFY(server.waitForClientClose(0));
    }

    void rateLimitCarriesRetryAfterAndARedactedBody_data()
    {
        addModes();
        QTest::newRow("data") << Mode::data;
        QTest::newRow("stream") << Mode::stream;
    }

    void rateLimitCarriesRetryAfterAndARedactedBody()
    {
        QFETCH(Mode, mode);
        LoopbackServer server;
        // A provider echoing the key it was sent, once in a message and once in a harmless member.
        const QByteArray body = "{\"error\":{\"type\":\"rate_limit\",\"message\":\"Too many requests for key " + testKey
                                + "\",\"echo\":\"" + testKey + "\"}}";
        server.enqueue(LoopbackReply::json(429, body).header("Retry-After", "7"));

        const Result result = run(mode, requestTo(server.url(u"/v1/chat"_s), "POST", "{}"), targetOf(server));
        QVERIFY(result.chunks.isEmpty());
        const auto error = result.transportError();
        QVERIFY(error && error->errorCase() == ProviderTransportError::Case::http);
        const ProviderHTTPError &http = *error->httpError();
        QCOMPARE(http.provider(), ProviderID::openAI);
        QCOMPARE(http.statusCode(), 429);
        QVERIFY(http.retryAfter().has_value());
        QCOMPARE(http.retryAfter()->seconds, 7.0);
        QVERIFY(http.body().has_value());
        QVERIFY2(!http.body()->description().contains(QString::fromLatin1(testKey)), "the key reached the body");
        QVERIFY2(!error->message().contains(QString::fromLatin1(testKey)), "the key reached the message");
        QVERIFY(http.body()->description().contains(u"<redacted>"_s));
        QVERIFY(http.body()->description().contains(u"rate_limit"_s));
        QVERIFY(error->message().startsWith(u"OpenAI returned HTTP 429 (retry after 7.0 seconds): "_s));
    }

    void errorStatusWithoutBodyHasNothingAfterTheStatus()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply(500));
        const Result result = run(Mode::data, requestTo(server.url(u"/v1"_s)), targetOf(server));
        const auto error = result.transportError();
        QVERIFY(error && error->httpError());
        QCOMPARE(error->httpError()->statusCode(), 500);
        QVERIFY(!error->httpError()->body());
        QVERIFY(!error->httpError()->retryAfter());
        QCOMPARE(error->message(), u"OpenAI returned HTTP 500"_s);
    }

    void streamedUnauthorizedYieldsNoChunk()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply(401)
                           .header("Content-Type", "application/json")
                           .header("WWW-Authenticate", "Bearer")
                           .chunked()
                           .part("{\"error\":")
                           .part("{\"message\":\"Incorrect API key provided\"}}")
                           .pace(20ms));
        const Result result = run(Mode::stream, requestTo(server.url(u"/v1/chat"_s), "POST", "{}"), targetOf(server));
        QVERIFY(result.chunks.isEmpty());
        const auto error = result.transportError();
        QVERIFY(error && error->httpError());
        QCOMPARE(error->httpError()->statusCode(), 401);
        QCOMPARE(error->httpError()->body()->description(),
                 u"{\"error\":{\"message\":\"Incorrect API key provided\"}}"_s);
    }

    void platformFailuresAreNetworkErrors_data()
    {
        addModes();
        QTest::addColumn<QByteArray>("failure");
        QTest::addColumn<QString>("text");
        const QString refused = u"The server refused the connection; it may not be running."_s;
        const QString closed = u"The server closed the connection before it answered."_s;
        const QString slow = u"The server took too long to answer."_s;
        const QString tls = u"A secure connection could not be made: the server's certificate was not accepted."_s;
        for (Mode mode : {Mode::data, Mode::stream}) {
            const char *m = mode == Mode::data ? "data" : "stream";
            QTest::addRow("%s: connection refused", m) << mode << QByteArray("refused") << refused;
            QTest::addRow("%s: dropped mid-body", m) << mode << QByteArray("drop") << closed;
            QTest::addRow("%s: idle time-out", m) << mode << QByteArray("stall") << slow;
            QTest::addRow("%s: untrusted certificate", m) << mode << QByteArray("untrusted") << tls;
            QTest::addRow("%s: certificate for another host", m) << mode << QByteArray("wrongHost") << tls;
        }
    }

    void platformFailuresAreNetworkErrors()
    {
        QFETCH(Mode, mode);
        QFETCH(QByteArray, failure);
        QFETCH(QString, text);
        const LoopbackServer::Tls tls = failure == "untrusted"   ? LoopbackServer::Tls::untrusted
                                        : failure == "wrongHost" ? LoopbackServer::Tls::wrongHost
                                                                 : LoopbackServer::Tls::none;
        auto server = std::make_unique<LoopbackServer>(tls);
        const Target target = targetOf(*server);
        ProviderRequest request = requestTo(server->url(u"/v1"_s));
        if (failure == "refused")
            server.reset(); // nothing listens on the port any more
        else if (failure == "drop")
            server->enqueue(LoopbackReply(200).body(QByteArray(1000, 'x')).dropAfter(10));
        else if (failure == "stall")
            server->enqueue(LoopbackReply::stall());
        // Only the stall waits for the time-out; on a busy machine a TLS handshake alone can
        // take longer than this, which would turn a handshake failure into a time-out.
        if (failure == "stall")
            request.request.setTransferTimeout(300);

        const Result result = run(mode, request, target);
        QCOMPARE(result.errorCase(), ProviderTransportError::Case::network);
        QCOMPARE(result.errorText(), text);
        if (tls != LoopbackServer::Tls::none)
            QCOMPARE(server->requestCount(), 0);
    }

    // The causes a person can act on are named; an unknown one keeps its code for a report.
    void networkFailureTexts()
    {
        QCOMPARE(ProviderHTTPTransport::networkFailureText(QNetworkReply::HostNotFoundError),
                 u"The host could not be found. Check the address, or whether this computer is offline."_s);
        QCOMPARE(ProviderHTTPTransport::networkFailureText(QNetworkReply::TemporaryNetworkFailureError),
                 u"The network connection was lost. Check whether this computer is offline."_s);
        QCOMPARE(ProviderHTTPTransport::networkFailureText(QNetworkReply::ProtocolFailure),
                 u"The connection failed (network error %1)."_s.arg(int(QNetworkReply::ProtocolFailure)));
    }

    void idleTimeoutComesFromTheConfigurationWhenTheRequestSetsNone()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply(200).contentLength(10).stallAfter(5).body("0123456789"));
        ProviderHTTPTransport::Configuration configuration;
        configuration.idleTimeout = 300ms;
        auto transport = std::make_shared<ProviderHTTPTransport>(configuration);
        const Result result = QCoro::waitFor(fetch(transport, requestTo(server.url(u"/v1"_s)),
                                                   ResponsePolicy{ProviderID::openAI, server.origin(), 100, true}, {}));
        QCOMPARE(result.errorText(), u"The server took too long to answer."_s);
    }

    // --- Success paths -------------------------------------------------------------------------

    void bufferedRequestSendsExactlyWhatTheCallerBuilt()
    {
        LoopbackServer server(LoopbackServer::Tls::trusted);
        server.enqueue(LoopbackReply::json(200, "{\"id\":\"m1\"}").header("X-Request-Id", "r-1"));
        ProviderRequest request = requestTo(server.url(u"/v1/models?limit=2"_s), "POST", "{\"a\":1}");
        request.request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.request.setRawHeader("X-Title", "Tessary");

        const Result result = run(Mode::data, request, targetOf(server));
        QVERIFY2(!result.error, qPrintable(result.errorText()));
        QCOMPARE(result.body, QByteArray("{\"id\":\"m1\"}"));
        QCOMPARE(result.response->statusCode, 200);
        QCOMPARE(result.response->url, server.url(u"/v1/models?limit=2"_s));
        QCOMPARE(result.response->header("x-request-id"), QByteArray("r-1"));

        const ReceivedRequest received = server.lastRequest();
        QCOMPARE(received.requestLine(), QByteArray("POST /v1/models?limit=2 HTTP/1.1"));
        QCOMPARE(received.body, QByteArray("{\"a\":1}"));
        QCOMPARE(received.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(received.header("X-Title"), QByteArray("Tessary"));
        QVERIFY(received.header("Authorization") == "Bearer " + testKey);
        QVERIFY(!received.hasHeader("Cookie"));
    }

    void loopbackRequestsBypassTheApplicationProxy()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply::text(200, "direct"));
        // A proxy that refuses every connection: using it would fail the request.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, 1));
        const Result result = run(Mode::data, requestTo(server.url(u"/v1"_s)), targetOf(server));
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY2(!result.error, qPrintable(result.errorText()));
        QCOMPARE(result.body, QByteArray("direct"));
    }

    // A host on the network goes through the application's proxy, tunnelled, with the
    // certificate still checked for the host's own name.
    void remoteRequestsTunnelThroughTheApplicationProxy()
    {
        LoopbackServer server(LoopbackServer::Tls::wrongHost); // its certificate names wrong-host.invalid
        server.enqueue(LoopbackReply::text(200, "tunnelled"));
        TunnellingProxy proxy(server.port());
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port()));
        const QUrl origin(u"https://wrong-host.invalid"_s);
        const Result result =
            run(Mode::data, requestTo(origin.resolved(QUrl(u"/v1"_s))), Target{origin, 1 << 20, false});
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY2(!result.error, qPrintable(result.errorText()));
        QCOMPARE(result.body, QByteArray("tunnelled"));
        QCOMPARE(proxy.tunnels.size(), 1);
        QVERIFY(proxy.tunnels.front().startsWith("CONNECT wrong-host.invalid:443 HTTP/1."));
        QCOMPARE(server.lastRequest().header("Host"), QByteArray("wrong-host.invalid"));
    }

    // What has arrived reaches the caller while the reply is still open: the stream never
    // waits for the end. The reply stalls after its first event, so no timing is involved.
    void streamDeliversChunksAsTheyArrive()
    {
        LoopbackServer server;
        // "b\r\ndata: one\n\n\r\n" is the first event's chunk on the wire.
        server.enqueue(LoopbackReply::eventStream({"data: one\n\n", "data: two\n\n"}).stallAfter(16));
        CancellationSource source;
        auto received = std::make_shared<QList<QByteArray>>();
        auto task = collect(m_transport->stream(requestTo(server.url(u"/v1/chat"_s), "POST", "{}"),
                                                StreamPolicy{ProviderID::openAI, server.origin(), 1 << 20, true},
                                                GenerationContext{false, nullptr, source.token()}),
                            received);
        QTRY_COMPARE_WITH_TIMEOUT(received->join(), QByteArray("data: one\n\n"), 30000);
        source.cancel();
        const Result result = QCoro::waitFor(std::move(task));
        QVERIFY2(result.cancelled(), qPrintable(result.errorText()));
    }

    void slowButSteadyReplyOutlivesTheIdleTimeout()
    {
        LoopbackServer server;
        LoopbackReply reply(200);
        reply.chunked().pace(100ms);
        for (int i = 0; i < 12; ++i)
            reply.part("tick\n");
        server.enqueue(reply);
        ProviderRequest request = requestTo(server.url(u"/v1"_s));
        // Longer than the whole reply takes, yet ten gaps long, so a loaded machine cannot
        // stretch one gap past it.
        request.request.setTransferTimeout(1000);

        const Result result = run(Mode::stream, request, targetOf(server));
        QVERIFY2(!result.error, qPrintable(result.errorText()));
        QCOMPARE(result.body, QByteArray("tick\n").repeated(12));
    }

    void compressedBodiesAreDecodedAndCountedDecoded()
    {
        // 20 MiB of zeros compress far beyond Qt's default 40:1 safety ratio; our own limit
        // is what bounds the decoded size.
        const QByteArray plain(20 << 20, '\0');
        const QByteArray deflated = qCompress(plain, 9).mid(4); // zlib stream without Qt's length prefix
        LoopbackServer server;
        server.enqueue(LoopbackReply(200).header("Content-Encoding", "deflate").body(deflated));
        server.enqueue(LoopbackReply(200).header("Content-Encoding", "deflate").body(deflated));

        const Result within = run(Mode::data, requestTo(server.url(u"/v1"_s)), targetOf(server, plain.size()));
        QVERIFY2(!within.error, qPrintable(within.errorText()));
        QCOMPARE(within.body.size(), plain.size());

        const Result over = run(Mode::data, requestTo(server.url(u"/v1"_s)), targetOf(server, plain.size() - 1));
        QVERIFY2(over.errorCase() == ProviderTransportError::Case::responseTooLarge, qPrintable(over.errorText()));
    }

    void contentEncodings_data()
    {
        addModes();
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QByteArray>("decoded"); // expected when it succeeds
        QTest::addColumn<std::optional<ProviderTransportError::Case>>("failure");

        QByteArray text;
        for (int i = 0; i < 400; ++i)
            text += "data: {\"choices\":[{\"delta\":{\"content\":\"token " + QByteArray::number(i) + "\"}}]}\n\n";
        const QByteArray gzip = gzipped(text);
        const std::optional<ProviderTransportError::Case> ok;
        const auto tooLarge = ProviderTransportError::Case::responseTooLarge;
        const auto invalid = ProviderTransportError::Case::invalidResponse;
        const qint64 roomy = 1 << 20;

        for (Mode mode : {Mode::data, Mode::stream}) {
            const char *m = mode == Mode::data ? "data" : "stream";
            const auto row = [&](const char *name, QByteArray encoding, QByteArray body, qint64 limit,
                                 std::optional<ProviderTransportError::Case> failure, QByteArray decoded = {}) {
                QTest::addRow("%s: %s", m, name)
                    << mode << encoding << body << limit << (decoded.isEmpty() ? text : decoded) << failure;
            };
            row("gzip", "gzip", gzip, roomy, ok);
            row("x-gzip, in capitals", "X-GZIP", gzip, roomy, ok);
            row("deflate (zlib)", "deflate", gzipped(text, 15), roomy, ok);
            row("gzip, then identity", "gzip, identity", gzip, roomy, ok);
            row("identity", "identity", text, roomy, ok);
            row("two gzip members", "gzip", gzipped(text.left(1000)) + gzipped(text.mid(1000)), roomy, ok);
            row("zeros in repeated blocks", "gzip", gzipOfZeros(3), 3 << 20, ok, QByteArray(3 << 20, '\0'));
            row("decoded exactly at the limit", "gzip", gzip, text.size(), ok);
            row("decoded one byte over the limit", "gzip", gzip, text.size() - 1, tooLarge);
            row("an encoding never asked for", "br", gzip, roomy, invalid);
            row("two layers", "gzip, gzip", gzipped(gzip), roomy, invalid);
            row("cut off", "gzip", gzip.left(gzip.size() / 2), roomy, invalid);
            row("not gzip", "gzip", text, roomy, invalid);
            row("trailing garbage", "gzip", gzip + "garbage", roomy, invalid);
        }
    }

    void contentEncodings()
    {
        QFETCH(Mode, mode);
        QFETCH(QByteArray, encoding);
        QFETCH(QByteArray, body);
        QFETCH(qint64, limit);
        QFETCH(QByteArray, decoded);
        QFETCH(std::optional<ProviderTransportError::Case>, failure);

        LoopbackServer server;
        // Small chunks, so the body is inflated piece by piece as it arrives.
        LoopbackReply reply(200);
        reply.header("Content-Encoding", encoding).chunked();
        for (qsizetype at = 0; at < body.size(); at += 700)
            reply.part(body.mid(at, 700));
        server.enqueue(reply);

        const Result result = run(mode, requestTo(server.url(u"/v1"_s)), targetOf(server, limit));
        QCOMPARE(server.lastRequest().header("Accept-Encoding"), QByteArray("gzip, deflate"));
        QCOMPARE(result.errorCase(), failure);
        if (!failure)
            QCOMPARE(result.body, decoded);
    }

    void errorStatusStaysTheAnswerWhenItsBodyCannotBeDecoded()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply::json(401, gzipped("{\"error\":\"bad key\"}")).header("Content-Encoding", "gzip"));
        server.enqueue(LoopbackReply::json(401, "{\"error\":\"bad key\"}").header("Content-Encoding", "br"));
        server.enqueue(LoopbackReply::json(401, "{\"error\":\"bad key\"}").header("Content-Encoding", "gzip"));
        for (const bool readable : {true, false, false}) {
            const Result result = run(Mode::data, requestTo(server.url(u"/v1"_s)), targetOf(server));
            const auto error = result.transportError();
            QVERIFY(error && error->httpError());
            QCOMPARE(error->httpError()->statusCode(), 401);
            QCOMPARE(error->httpError()->body().has_value(), readable);
            if (readable)
                QCOMPARE(error->httpError()->body()->description(), u"{\"error\":\"bad key\"}"_s);
        }
    }

    void gzipBombEndsAtTheLimitWithMemoryBounded_data()
    {
        addModes();
        QTest::newRow("data") << Mode::data;
        QTest::newRow("stream") << Mode::stream;
    }

    void gzipBombEndsAtTheLimitWithMemoryBounded()
    {
        QFETCH(Mode, mode);
        // 1 GiB of zeros in about 1 MiB of gzip.
        static const QByteArray bomb = gzipOfZeros(1024);
        QVERIFY(bomb.size() < 2 << 20);

        LoopbackServer server;
        server.enqueue(LoopbackReply(200).header("Content-Encoding", "gzip").body(bomb));
        const qint64 before = peakResidentBytes();
        const Result result = run(mode, requestTo(server.url(u"/v1"_s)), targetOf(server, 16 << 20));
        const qint64 growth = peakResidentBytes() - before;

        QCOMPARE(result.errorCase(), ProviderTransportError::Case::responseTooLarge);
        QVERIFY(result.body.size() <= 16 << 20);
        // Inflating the whole body would take a gigabyte; the limit and one step of output are
        // what may be held, with room for the allocator and the sanitizers.
        QVERIFY2(growth < 160 << 20, qPrintable(u"peak memory grew by %1 MiB"_s.arg(growth >> 20)));
    }

    void endlessHeadEndsAtItsLimitWithMemoryBounded_data()
    {
        addModes();
        QTest::addColumn<EndlessHeadServer::Shape>("shape");
        for (Mode mode : {Mode::data, Mode::stream}) {
            const char *m = mode == Mode::data ? "data" : "stream";
            QTest::addRow("%s: one field without end", m) << mode << EndlessHeadServer::Shape::oneField;
            QTest::addRow("%s: fields without end", m) << mode << EndlessHeadServer::Shape::manyFields;
        }
    }

    // The head is capped as the body is: the request fails once the head passes its limit,
    // long before the server stops, holding no more than a few reads of it.
    void endlessHeadEndsAtItsLimitWithMemoryBounded()
    {
        QFETCH(Mode, mode);
        QFETCH(EndlessHeadServer::Shape, shape);
        EndlessHeadServer server(shape);
        resetPeakResidentBytes();
        const qint64 before = peakResidentBytes();
        const Result result = run(mode, requestTo(server.origin().resolved(QUrl(u"/v1"_s))), Target{server.origin()});
        const qint64 growth = peakResidentBytes() - before;

        QCOMPARE(result.errorCase(), ProviderTransportError::Case::responseTooLarge);
        QCOMPARE(result.errorText(), u"The provider response exceeded the configured limit."_s);
        QVERIFY(result.chunks.isEmpty());
        QVERIFY2(server.sent() < EndlessHeadServer::cap, "the whole head was read");
        QVERIFY2(growth < 64 << 20, qPrintable(u"peak memory grew by %1 MiB"_s.arg(growth >> 20)));
        QVERIFY(waitForSessionsToClose());
    }

    void directConnections_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("direct");
        QTest::newRow("https loopback") << "https"
                                        << "127.0.0.1" << true;
        QTest::newRow("https localhost") << "https"
                                         << "localhost" << true;
        QTest::newRow("http private address") << "http"
                                              << "192.168.1.20" << true;
        QTest::newRow("http 10/8") << "http"
                                   << "10.0.0.5" << true;
        QTest::newRow("http 172.16/12") << "http"
                                        << "172.31.255.1" << true;
        QTest::newRow("http .local name") << "http"
                                          << "studio.local" << true;
        QTest::newRow("http ipv6 loopback") << "http"
                                            << "::1" << true;
        QTest::newRow("https private address") << "https"
                                               << "192.168.1.20" << false;
        QTest::newRow("https public host") << "https"
                                           << "api.example.com" << false;
        QTest::newRow("http public host") << "http"
                                          << "api.example.com" << false;
        QTest::newRow("http octal-looking address") << "http"
                                                    << "0127.0.0.1" << false;
    }

    void directConnections()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, host);
        QFETCH(bool, direct);
        QCOMPARE(ProviderHTTPTransport::bypassesProxies(scheme, host), direct);
    }

    // --- Cancellation --------------------------------------------------------------------------

    void cancellingTheCallerThrowsAtOnceAndClosesTheConnection()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply::stall());
        CancellationSource source;
        auto task = fetch(m_transport, requestTo(server.url(u"/v1"_s)),
                          ResponsePolicy{ProviderID::openAI, server.origin(), 1 << 20, true}, source.token());
        QVERIFY(server.waitForRequests(1));
        source.cancel();
        const Result result = QCoro::waitFor(std::move(task));
        QVERIFY2(result.cancelled(), qPrintable(result.errorText()));
        QVERIFY(server.waitForClientClose(0));
    }

    void alreadyCancelledCallerOpensNoConnection()
    {
        LoopbackServer server;
        CancellationSource source;
        source.cancel();
        const Result result = run(Mode::data, requestTo(server.url(u"/v1"_s)), targetOf(server),
                                  GenerationContext{false, nullptr, source.token()});
        QVERIFY(result.cancelled());
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 0);
    }

    void cancellingTheGenerationEndsTheStream()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply(200).chunked().part("first").stallAfter(10)); // "5\r\nfirst\r\n"
        CancellationSource source;
        auto stream = m_transport->stream(requestTo(server.url(u"/v1"_s)),
                                          StreamPolicy{ProviderID::openAI, server.origin(), 1 << 20, true},
                                          GenerationContext{false, nullptr, source.token()});
        auto received = std::make_shared<QList<QByteArray>>();
        auto task = collect(std::move(stream), received);
        QTRY_COMPARE_WITH_TIMEOUT(received->size(), 1, 30000);
        source.cancel();
        const Result result = QCoro::waitFor(std::move(task));
        QCOMPARE(result.chunks, QList<QByteArray>{"first"});
        QVERIFY2(result.cancelled(), qPrintable(result.errorText()));
        QVERIFY(server.waitForClientClose(0));
    }

    void droppingTheStreamClosesTheConnection()
    {
        LoopbackServer server;
        server.enqueue(
            LoopbackReply(200).chunked().part("first").part("second").pace(20ms).stallAfter(21)); // both chunks, no end
        auto stream = m_transport->stream(requestTo(server.url(u"/v1"_s)),
                                          StreamPolicy{ProviderID::openAI, server.origin(), 1 << 20, true});
        const QList<QByteArray> read = QCoro::waitFor(readThenDrop(std::move(stream), 1));
        QCOMPARE(read, QList<QByteArray>{"first"});
        QVERIFY(server.waitForClientClose(0));
    }

    void cleanupReturnsOnlyOnceTheRequestIsGone()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply(200).chunked().part("first").stallAfter(10)); // "5\r\nfirst\r\n"
        auto registry = std::make_shared<LocalStreamCleanup>();
        auto stream = m_transport->stream(requestTo(server.url(u"/v1"_s)),
                                          StreamPolicy{ProviderID::openAI, server.origin(), 1 << 20, true},
                                          GenerationContext{false, registry, {}});
        auto task = collect(std::move(stream));
        QCOMPARE(registry->count(), 1);
        QVERIFY(server.waitForRequests(1));
        QCOMPARE(ProviderHTTPTransport::openSessionCount(), 1);

        QCoro::waitFor(registry->runAll());
        // Checked before anything else runs: the manager is already destroyed.
        QCOMPARE(ProviderHTTPTransport::openSessionCount(), 0);
        const Result result = QCoro::waitFor(std::move(task));
        QVERIFY2(result.cancelled(), qPrintable(result.errorText()));
        QVERIFY(server.waitForClientClose(0));

        // Running the cleanups again (a retried stop) returns at once.
        QCoro::waitFor(registry->runAll());
    }
};

QTEST_GUILESS_MAIN(tst_ProviderHTTPTransport)
#include "tst_ProviderHTTPTransport.moc"
