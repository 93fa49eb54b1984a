/*
 * Runs a SpeechServer on a loopback port and sends it raw HTTP requests, checking the status code
 * and, for a 200, the exact body. A table row gives the request head and says whether a
 * synthesiser is there. The server answers from the test's event loop while the client blocks on a
 * second thread, so the two share just the socket, one answer and one atomic flag.
 */
#include "SpeechServer.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// One raw request, so the test sets the Host and Origin headers itself; the status and body.
struct Answer {
    int status = 0;
    QByteArray body;
};

// The head must end with a CRLF but not with the blank line, since the last header and the blank
// line are added here. A failed connection, or a reply without a status line, comes out as status
// 0, which no row expects.
Answer ask(quint16 port, const QByteArray &head)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10'000))
        return {};
    socket.write(head + "Connection: close\r\n\r\n");
    QByteArray reply;
    // The server closing the connection marks the end of the reply, so Content-Length is not read.
    // Bytes still buffered after the close are read too.
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(10'000))
            break;
        reply += socket.readAll();
    }
    const qsizetype end = reply.indexOf("\r\n\r\n");
    const QList<QByteArray> statusLine = reply.left(reply.indexOf("\r\n")).split(' ');
    return {statusLine.value(1).toInt(), end < 0 ? QByteArray() : reply.mid(end + 4)};
}

} // namespace

class tst_SpeechServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requests_data()
    {
        QTest::addColumn<QByteArray>("head"); // "%1" stands for the port
        QTest::addColumn<bool>("synthesiser");
        QTest::addColumn<int>("status");
        QTest::newRow("model list") << QByteArray("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n") << true << 200;
        QTest::newRow("model list by localhost")
            << QByteArray("GET /v1/models HTTP/1.1\r\nHost: localhost:%1\r\n") << true << 200;
        QTest::newRow("no synthesiser") << QByteArray("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n") << false
                                        << 503;
        QTest::newRow("a web page's request")
            << QByteArray("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nOrigin: https://example.com\r\n") << true
            << 403;
        QTest::newRow("another host name (DNS rebinding)")
            << QByteArray("GET /v1/models HTTP/1.1\r\nHost: speech.example.com:%1\r\n") << true << 403;
        QTest::newRow("unknown route") << QByteArray("GET /v1/audio HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n") << true << 404;
        QTest::newRow("wrong method") << QByteArray("POST /v1/models HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                                    "Content-Length: 0\r\n")
                                      << true << 405;
    }
    void requests()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, synthesiser);
        QTemporaryDir output;
        SpeechServer::Configuration configuration;
        configuration.port = 0;
        configuration.outputRoot = output.path();
        // A stand-in synthesiser: the model list needs only that one is there.
        configuration.speechProgram = synthesiser ? u"/bin/true"_s : output.filePath(u"missing"_s);
        SpeechServer server(configuration);
        QVERIFY(server.listen());
        // The client blocks on its own thread while the server answers from the event loop.
        Answer answer;
        std::atomic<bool> done = false;
        const QByteArray request = QString::fromLatin1(head).arg(server.port()).toLatin1();
        // The flag is set after the answer is written, so once the main thread sees it true it can
        // read the answer without a lock.
        std::thread client([&, port = server.port()] {
            answer = ask(port, request);
            done = true;
        });
        // Declared after the answer and the flag, so a check that returns early still joins the
        // thread before they go; destroying a joinable std::thread would end the program.
        const auto join = qScopeGuard([&] { client.join(); });
        QTRY_VERIFY_WITH_TIMEOUT(done, 30'000);
        QTEST(answer.status, "status");
        if (answer.status == 200)
            QCOMPARE(answer.body, QByteArray(R"({"data":[{"id":"espeak-ng","object":"model","owned_by":"tessary"}],)"
                                             R"("object":"list"})"));
    }
};

QTEST_GUILESS_MAIN(tst_SpeechServer)
#include "tst_SpeechServer.moc"
