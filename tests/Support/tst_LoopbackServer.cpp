/*
 * Drives the scripted loopback HTTP server from plain TCP and TLS sockets and compares what
 * arrives with the expected bytes, without an HTTP client in between. A test builds its own
 * server, scripts the replies, and only then sends a request through exchange(), which gathers
 * bytes and notes whether the server ended the connection. After that the test reads the server's
 * own record: requests, connection numbers, who closed what. Replies have to be scripted before
 * the request goes out, because the server picks one when the request arrives. The waits keep the
 * event loop running, which is what moves the sockets.
 */
#include "LoopbackServer.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

using namespace tessary::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// The test table stores its "reply" column by metatype, and QFETCH looks it up the same way. The
// macro has to stand at global scope with the fully qualified name, which is why it comes before
// the anonymous namespace.
Q_DECLARE_METATYPE(tessary::test::LoopbackReply)

namespace {

// A raw client: what came back, and whether the server closed the connection.
struct Exchange {
    QByteArray received;
    bool closedByServer = false;
};

// Sends `request` on a new connection, then gathers bytes until the server closes the
// connection, `enough` returns true, or `patience` passes. Waiting out the patience is the
// answer only where the server is meant to stall; anything expected gets a generous one.
Exchange exchange(QTcpSocket &socket, const QByteArray &request, std::chrono::milliseconds patience = 30s,
                  std::function<bool(const QByteArray &)> enough = {})
{
    // A fresh result per call: when a test reuses one socket for a second exchange, bytes of the
    // first are not counted again.
    Exchange result;
    // Both handlers write into the local result by reference, so they are valid only until this
    // function returns. Draining the socket on every signal lets `enough` judge all the bytes so
    // far, not just the latest piece.
    QObject::connect(&socket, &QIODevice::readyRead, [&] { result.received += socket.readAll(); });
    QObject::connect(&socket, &QAbstractSocket::disconnected, [&] { result.closedByServer = true; });
    // The socket may still be connecting here. QTcpSocket keeps written data in its buffer and
    // sends it once the connection stands, so callers need not wait first.
    socket.write(request);
    // Running out of time is an answer too: the server stalls or keeps the connection.
    const bool settled = QTest::qWaitFor([&] { return result.closedByServer || (enough && enough(result.received)); },
                                         int(patience.count()));
    Q_UNUSED(settled);
    // Takes whatever is still in the socket's buffer when the wait ends, so a timeout loses no
    // bytes that had already arrived.
    result.received += socket.readAll();
    // The caller's socket can outlive this call, and its handlers point at locals that are about
    // to go. Without this, a later signal on the socket would write to a dead stack frame.
    QObject::disconnect(&socket, nullptr, nullptr, nullptr);
    return result;
}

// The variant for one request on a connection of its own. The socket is a local, so the client
// side closes when this returns; tests that need the connection afterwards pass their own socket
// to the other overload.
Exchange exchange(const LoopbackServer &server, const QByteArray &request, std::chrono::milliseconds patience = 30s,
                  std::function<bool(const QByteArray &)> enough = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    return exchange(socket, request, patience, std::move(enough));
}

// No Connection header is sent, and HTTP/1.1 connections persist by default, so a close seen by
// the client comes from the scripted reply and was not asked for.
QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The body of a single Content-Length reply.
QByteArray bodyOf(const QByteArray &reply)
{
    // Cuts after the first blank line and decodes nothing: a chunked body would keep its size
    // lines. The reply must hold a complete head, which callers ensure by waiting with
    // hasCompleteReply.
    return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

// Tells from the bytes so far whether a reply has fully arrived. For a head "HTTP/1.1 200 OK",
// "Content-Length: 4" the blank line is found at 34, so the reply is complete from 34 + 4 + 4 = 42
// bytes on.
bool hasCompleteReply(const QByteArray &bytes)
{
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Matched with exactly this spelling, which is how the server writes the header. The 16 used
    // below is the length of this text, so the two must change together.
    const qsizetype lengthAt = bytes.indexOf("Content-Length: ");
    // A match behind the head is body text, not a header. Without a length the reply counts as
    // complete as soon as its head is, so this is no way to wait for a chunked body.
    if (lengthAt < 0 || lengthAt > headEnd)
        return true;
    const qsizetype lineEnd = bytes.indexOf("\r\n", lengthAt);
    const qint64 length = bytes.mid(lengthAt + 16, lineEnd - lengthAt - 16).toLongLong();
    return bytes.size() >= headEnd + 4 + length;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name then runs once per row with its own server, so nothing scripted carries over from
// row to row.
class tst_LoopbackServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesRepliesExactlyAsScripted_data()
    {
        QTest::addColumn<LoopbackReply>("reply");
        QTest::addColumn<QByteArray>("wire");
        // Bytes alone cannot tell a stalled reply from a dropped one: the "drop" and "stall" rows
        // both expect nothing and differ only in this column.
        QTest::addColumn<bool>("serverCloses");

        QTest::newRow("length") << LoopbackReply::text(200, "hi")
                                << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                              "Content-Length: 2\r\n\r\nhi")
                                << false;
        // An empty chunk would be written as size 0, which ends a chunked body, and "de" would be
        // lost. The empty part must therefore leave no trace on the wire.
        QTest::newRow("chunked, empty part skipped")
            << LoopbackReply(200).chunked().part("abc").part("").part("de")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n")
            << false;
        // Ten bytes are announced and three sent before the close, so a client sees a body that
        // was cut short.
        QTest::newRow("announced length and close")
            << LoopbackReply(201).contentLength(10).body("abc").closeConnection()
            << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 10\r\n"
                          "Connection: close\r\n\r\nabc")
            << true;
        // With no length and no chunks, only the end of the connection marks the end of the body.
        // Leaving out the length therefore brings the Connection: close header and the close
        // itself, though the script asks for neither.
        QTest::newRow("no length") << LoopbackReply(200).reason("Fine").body("until close").noContentLength()
                                   << QByteArray("HTTP/1.1 200 Fine\r\nConnection: close\r\n\r\nuntil close") << true;
        // The count covers the body as framed, not its content: "6", CR, LF and "a" are the 4
        // bytes, so only one byte of "abcdef" gets through.
        QTest::newRow("stall after 4 body bytes")
            << LoopbackReply(200).chunked().part("abcdef").stallAfter(4)
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\na") << false;
        // The head still announces the full 10 bytes; only 3 follow before the server closes.
        QTest::newRow("drop after 3 body bytes")
            << LoopbackReply(500).body("0123456789").dropAfter(3)
            << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 10\r\n\r\n012") << true;
        // Small writes and a delay change the timing, never the bytes, so the expected text is
        // that of an ordinary reply.
        QTest::newRow("split and paced") << LoopbackReply::json(200, "{}").splitWrites(3).delay(20ms)
                                         << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                       "Content-Length: 2\r\n\r\n{}")
                                         << false;
        // The explicit zero length tells the client that the reply is over, so the connection can
        // stay open.
        QTest::newRow("redirect") << LoopbackReply::redirect(
            307,
            "/next") << QByteArray("HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n")
                                  << false;
        // Raw bytes go out without any head added, and the close is what ends them.
        QTest::newRow("raw") << LoopbackReply::raw("not http at all") << QByteArray("not http at all") << true;
        QTest::newRow("drop") << LoopbackReply::drop() << QByteArray() << true;
        QTest::newRow("stall") << LoopbackReply::stall() << QByteArray() << false;
    }

    void writesRepliesExactlyAsScripted()
    {
        QFETCH(LoopbackReply, reply);
        QFETCH(QByteArray, wire);
        QFETCH(bool, serverCloses);
        LoopbackServer server;
        server.enqueue(reply);
        // Only a reply that stalls before its first byte is waited out.
        const auto patience = serverCloses || !wire.isEmpty() ? 30s : 300ms;
        // Where the server closes, the wait runs until that close, so surplus bytes would be
        // caught by the comparison. Where it stays open, the expected size ends the wait. The
        // check for an empty wire matters for the "stall" row: 0 >= 0 would end the wait at once,
        // before the server had any time to send something wrong.
        const Exchange result = exchange(server, get("/"), patience, [&](const QByteArray &bytes) {
            return !serverCloses && !wire.isEmpty() && bytes.size() >= wire.size();
        });
        QCOMPARE(result.received, wire);
        QCOMPARE(result.closedByServer, serverCloses);
        // Connections are numbered from 0. In the rows where the server ends the connection, that
        // close must not be booked to the client.
        QVERIFY(!server.clientClosed(0));
    }

    // The second part cannot leave before the pace has passed since the first; both arrive,
    // in order. (How late the test reads them says nothing, so only that lower bound is checked.)
    void pacedPartsArriveApart()
    {
        LoopbackServer server;
        // The parts are not chunked, so they share one Content-Length of 3 + 3 = 6 and the pause
        // falls inside a single body.
        server.enqueue(LoopbackReply(200).part("one").part("two").pace(150ms));
        QElapsedTimer sinceRequest;
        // Started before the request is sent, so the measured time contains the whole pause and
        // can only be longer than it.
        sinceRequest.start();
        const Exchange result =
            exchange(server, get("/"), 30s, [](const QByteArray &bytes) { return bytes.endsWith("onetwo"); });
        QVERIFY(result.received.endsWith("Content-Length: 6\r\n\r\nonetwo"));
        // Timers may fire a little early, never much.
        QVERIFY2(sinceRequest.elapsed() >= 140, qPrintable(QString::number(sinceRequest.elapsed())));
    }

    void parsesAndLogsPipelinedRequestsOnOneConnection()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply::text(200, "one"));
        server.enqueue(LoopbackReply::text(200, "two"));
        // The spaces around "v" and the escaped space in the path are there to be cleaned up by
        // the parser. The length of 5 covers "hello" exactly; the byte after it already belongs to
        // the next request.
        const QByteArray first =
            "POST /v1/a%20b?x=1&y=two HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nX-Key:  v \r\n\r\nhello";
        // Holds what a chunk reader may trip over: an extension after the size, two chunks of 3
        // and 2 bytes, and a trailer after the last chunk. The same header comes twice in
        // different case.
        const QByteArray second = "PUT /v1/c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nX-Key: w\r\nx-key: z\r\n\r\n"
                                  "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n";
        // Both requests leave in one write, before any reply is read. Replies keep the order of
        // the requests, so bytes ending in "two" mean that both have arrived.
        const Exchange result =
            exchange(server, first + second, 30s, [](const QByteArray &bytes) { return bytes.endsWith("two"); });
        QVERIFY(result.received.contains("one"));
        QVERIFY(result.received.endsWith("two"));

        QCOMPARE(server.requestCount(), 2);
        const ReceivedRequest a = server.requests().at(0);
        // The request line keeps the target as it was sent, while path() below gives it decoded
        // and without the query.
        QCOMPARE(a.requestLine(), QByteArray("POST /v1/a%20b?x=1&y=two HTTP/1.1"));
        QCOMPARE(a.path(), u"/v1/a b"_s);
        QCOMPARE(a.query().queryItemValue(u"y"_s), u"two"_s);
        QCOMPARE(a.header("x-key"), QByteArray("v"));
        QCOMPARE(a.body, QByteArray("hello"));
        // Equality with the first text alone shows that the parser stopped at the right byte and
        // took nothing of the second request.
        QCOMPARE(a.raw, first);
        const ReceivedRequest b = server.requests().at(1);
        QCOMPARE(b.method, QByteArray("PUT"));
        QCOMPARE(b.body, QByteArray("abcde"));
        // Lookup ignores case, and repeated headers keep the order in which they came.
        QCOMPARE(b.headerValues("X-KEY"), (QList<QByteArray>{"w", "z"}));
        // The raw bytes keep the chunk sizes, extension and trailer that are gone from the decoded
        // body.
        QCOMPARE(b.raw, second);
        QCOMPARE(a.connection, 0);
        QCOMPARE(b.connection, 0);
        QCOMPARE(server.connectionCount(), 1);
    }

    void answersExpectContinueBeforeTheBody()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply::text(200, "done"));
        // One socket serves both exchanges, because the body must follow on the connection that
        // announced it.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        // The interim answer has no headers, so its first blank line is also its end. Only the
        // head is sent here: a server that waited for the three body bytes before answering would
        // run into the timeout.
        const Exchange interim =
            exchange(socket, "POST /up HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n", 30s,
                     [](const QByteArray &bytes) { return bytes.endsWith("\r\n\r\n"); });
        QCOMPARE(interim.received, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
        // This result starts empty, so the interim answer is not part of it and the body is that
        // of the scripted reply.
        const Exchange final = exchange(socket, "abc", 30s, hasCompleteReply);
        QCOMPARE(bodyOf(final.received), QByteArray("done"));
        QCOMPARE(server.lastRequest().body, QByteArray("abc"));
    }

    void choosesRoutesThenQueueThenResponder()
    {
        LoopbackServer server;
        // Two replies for one route: the first is used once, the second stays and answers every
        // later request.
        server.on("GET", u"/health"_s, LoopbackReply::text(200, "first"));
        server.on("GET", u"/health"_s, LoopbackReply::text(200, "standing"));
        server.enqueue(LoopbackReply::text(200, "queued"));

        // Opens a new connection for every question, so the server's choice cannot depend on an
        // earlier connection.
        auto ask = [&](const QByteArray &target) {
            return bodyOf(exchange(server, get(target), 30s, hasCompleteReply).received);
        };
        QCOMPARE(ask("/health"), QByteArray("first"));
        // The query plays no part in matching a route.
        QCOMPARE(ask("/health?verbose=1"), QByteArray("standing"));
        QCOMPARE(ask("/health"), QByteArray("standing"));
        // The queued reply is still there after three routed requests: routes do not draw on the
        // queue.
        QCOMPARE(ask("/other"), QByteArray("queued"));
        QVERIFY(server.unexpectedRequests().isEmpty());

        // With no route and an empty queue the server still answers, naming the method and path,
        // and lists the request as unexpected. A test with a missing script thus gets a readable
        // body in place of a hang.
        QCOMPARE(ask("/other"), QByteArray("No scripted reply for GET /other"));
        QCOMPARE(server.unexpectedRequests().size(), 1);

        server.setResponder([](const ReceivedRequest &request) { return LoopbackReply::text(200, request.target); });
        QCOMPARE(ask("/echo?x=1"), QByteArray("/echo?x=1"));
        // Three for /health, two for /other and one for /echo: the unexpected request counts too.
        QCOMPARE(server.requestCount(), 6);

        // A gate's refusal comes first and uses up nothing scripted.
        server.on("GET", u"/once"_s, LoopbackReply::text(200, "once"));
        // The second reply makes a loss visible: had the refused request used up "once", the last
        // comparison would get "again".
        server.on("GET", u"/once"_s, LoopbackReply::text(200, "again"));
        // An empty optional lets the request pass on to the normal choice; a reply ends the matter
        // there.
        server.setGate([](const ReceivedRequest &request) -> std::optional<LoopbackReply> {
            if (request.query().hasQueryItem(u"bad"_s))
                return LoopbackReply::text(400, "refused");
            return std::nullopt;
        });
        QCOMPARE(ask("/once?bad=1"), QByteArray("refused"));
        QCOMPARE(ask("/once"), QByteArray("once"));
    }

    void tellsWhoClosedEachConnection()
    {
        LoopbackServer server;
        server.enqueue(LoopbackReply::stall());
        server.enqueue(LoopbackReply::drop());
        {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, server.port());
            // Nothing will come, so the short patience is simply waited out, and the result is of
            // no interest. The socket stays open until the end of the block.
            exchange(socket, get("/stalls"), 100ms);
            // The open connection is counted only after the request is known to have arrived.
            QVERIFY(server.waitForRequests(1));
            QCOMPARE(server.openConnectionCount(), 1);
        } // the client goes away
        // The server learns of the close through its own socket events, so this has to be waited
        // for.
        QVERIFY(server.waitForClientClose(0));
        const Exchange dropped = exchange(server, get("/drops"));
        QVERIFY(dropped.closedByServer);
        // The second connection has number 1. Its close came from the server, and with the first
        // client gone as well, no connection is left open.
        QVERIFY(!server.clientClosed(1));
        QCOMPARE(server.openConnectionCount(), 0);
    }

    void servesHTTPSWithTheTestAuthority_data()
    {
        QTest::addColumn<LoopbackServer::Tls>("tls");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("trusted") << LoopbackServer::Tls::trusted << true;
        QTest::newRow("wrong host") << LoopbackServer::Tls::wrongHost << false;
        QTest::newRow("untrusted") << LoopbackServer::Tls::untrusted << false;
    }

    void servesHTTPSWithTheTestAuthority()
    {
        QFETCH(LoopbackServer::Tls, tls);
        QFETCH(bool, trusted);
        LoopbackServer server(tls);
        QVERIFY(server.isHttps());
        QCOMPARE(server.origin().scheme(), u"https"_s);
        server.enqueue(LoopbackReply::text(200, "secure"));

        QSslSocket socket;
        // Has to be set before connecting, since the handshake uses the configuration it finds
        // then.
        socket.setSslConfiguration(LoopbackServer::clientConfiguration());
        // The certificate is checked against the host given here. That is why the "wrong host" row
        // must fail.
        socket.connectToHostEncrypted(u"127.0.0.1"_s, server.port());
        // A refused handshake ends with the socket closed.
        QVERIFY(QTest::qWaitFor(
            [&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; }, 30000));
        QCOMPARE(socket.isEncrypted(), trusted);
        if (trusted) {
            // A QSslSocket is a QTcpSocket, so the same helper works on it; what it writes and
            // reads is the decrypted text.
            QCOMPARE(bodyOf(exchange(socket, get("/"), 30s, hasCompleteReply).received), QByteArray("secure"));
            QCOMPARE(server.failedHandshakeCount(), 0);
        } else {
            // The two ends notice the refusal separately, and the client may be done first, so the
            // server's count is waited for.
            QVERIFY(server.waitForFailedHandshake());
            QCOMPARE(server.requestCount(), 0);
        }
    }
};

// Sockets and timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(tst_LoopbackServer)
#include "tst_LoopbackServer.moc"
