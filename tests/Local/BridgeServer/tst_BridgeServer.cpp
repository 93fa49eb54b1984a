#include "BridgeServer.h"
#include "BridgeSpeech.h"
#include "HTTPMessageReader.h"
#include "HTTPUpstreamRequest.h"
#include "LoopbackServer.h"
#include "StandInOllama.h"
#include "validateSpeechWAV.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace tessary;
using namespace tessary::test;

namespace {

constexpr quint64 GB = 1'000'000'000;

struct RawReply {
    bool complete = false;
    int status = 0;
    HTTPHead head;
    QByteArray body;
    bool closedByServer = false;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Sends bytes exactly as given and reads one reply (or sees the connection close).
RawReply rawExchange(quint16 port, const QByteArray &request, int timeoutMs = 20000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawReply reply;
    if (!socket.waitForConnected(5000))
        return reply;
    socket.write(request);
    HTTPMessageReader reader(HTTPMessageReader::Kind::response, [](const HTTPHead &) { return qint64(-1); });
    (void)QTest::qWaitFor(
        [&] {
            reader.append(socket.readAll());
            if (socket.state() == QAbstractSocket::UnconnectedState) {
                reader.finishInput();
                reply.closedByServer = true;
            }
            return reader.isComplete() || reader.hasFailed() || reply.closedByServer;
        },
        timeoutMs);
    reply.complete = reader.isComplete();
    reply.head = reader.head();
    reply.status = reader.head().status;
    reply.body = reader.takeBody();
    return reply;
}

QByteArray requestBytes(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                        const QByteArray &extraHeaders = {})
{
    QByteArray bytes =
        method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + extraHeaders;
    if (!body.isEmpty() || method == "POST")
        bytes += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return bytes + "\r\n" + body;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray chatBody(const QString &model, const QString &job, bool loadAnyway = false)
{
    QJsonObject body{{QStringLiteral("model"), model},
                     {QStringLiteral("job"), job},
                     {QStringLiteral("messages"),
                      QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                             {QStringLiteral("content"), QStringLiteral("hello there")}}}}};
    if (loadAnyway)
        body.insert(QStringLiteral("load_anyway"), true);
    return compact(body);
}

const QString jobA = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString jobB = QStringLiteral("fedcba9876543210fedcba9876543210");

// A bridge on a free port in front of an in-process stand-in Ollama.
struct Stack {
    QTemporaryDir models;
    QTemporaryDir output;
    std::unique_ptr<StandInOllama> ollama;
    std::unique_ptr<BridgeServer> bridge;
    SystemResourceSnapshot memory{8 * GB, 64 * GB, SystemResourceSnapshot::Pressure::normal,
                                  SystemResourceSnapshot::ThermalState::nominal};

    explicit Stack(std::optional<QJsonObject> scenario = std::nullopt,
                   const std::function<void(BridgeConfiguration &)> &adjust = {})
    {
        ollama = std::make_unique<StandInOllama>(models.path());
        if (!ollama->listen())
            qFatal("the stand-in Ollama cannot listen");
        BridgeConfiguration configuration;
        configuration.port = 0;
        configuration.upstream = ollama->origin();
        // Nothing listens here: no image server.
        configuration.imageUpstream = QUrl(QStringLiteral("http://127.0.0.1:9"));
        configuration.outputRoot = output.path();
        configuration.scenario = std::move(scenario);
        configuration.resources = [this] { return memory; };
        configuration.releaseSettle = std::chrono::milliseconds(600);
        configuration.releaseInterval = std::chrono::milliseconds(50);
        if (adjust)
            adjust(configuration);
        bridge = std::make_unique<BridgeServer>(configuration);
        if (!bridge->listen())
            qFatal("the bridge cannot listen");
    }

    quint16 port() const { return bridge->port(); }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path)); }
    RawReply send(const QByteArray &method, const QByteArray &target, const QByteArray &body = {}) const
    {
        return rawExchange(port(), requestBytes(port(), method, target, body));
    }
};

// A streamed request through the bridge, read as it arrives.
struct Streaming {
    HTTPUpstreamRequest request;
    QByteArray received;
    bool finished = false;
    bool failed = false;

    Streaming(const QUrl &url, const QByteArray &body)
        : request(url, "POST", body, "application/json", HTTPUpstreamRequest::Options())
    {
        QObject::connect(&request, &HTTPUpstreamRequest::bodyReceived,
                         [this](const QByteArray &chunk) { received += chunk; });
        QObject::connect(&request, &HTTPUpstreamRequest::finished, [this] { finished = true; });
        QObject::connect(&request, &HTTPUpstreamRequest::failed, [this] { failed = true; });
        request.start();
    }
};

QJsonObject speechRequest(const QString &id, const QString &text = QStringLiteral("Hello"))
{
    return QJsonObject{{QStringLiteral("text"), text},
                       {QStringLiteral("voice"), QStringLiteral("en-us")},
                       {QStringLiteral("speed"), 1.0},
                       {QStringLiteral("request_id"), id},
                       {QStringLiteral("model"), QStringLiteral("m")},
                       {QStringLiteral("ephemeral"), true}};
}

// A synthesiser that lists espeak-ng's voices, starts its clip and then never finishes, so a
// clip is running for as long as a test needs.
struct HangingSynthesiser {
    QTemporaryDir folder;
    QString program;

    HangingSynthesiser()
    {
        program = folder.filePath(QStringLiteral("synthesiser"));
        QFile script(program);
        if (!script.open(QIODevice::WriteOnly))
            qFatal("cannot write the synthesiser");
        // Arguments: -b 1 -v <voice> -s <rate> --stdout --stdin
        script.write("#!/bin/sh\n"
                     "if [ \"$1\" = --voices ]; then exec espeak-ng --voices; fi\n"
                     "printf RIFF\n"
                     "exec sleep 600\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
};

// A client that sends the start of a request and then one more piece (a byte, a header
// line) at a time, for as long as the server keeps its connection.
struct TricklingClient {
    QTcpSocket socket;
    QTimer timer;
    QByteArray received;

    TricklingClient(quint16 port, const QByteArray &start, const QByteArray &piece = "a",
                    std::chrono::milliseconds interval = std::chrono::milliseconds(20))
    {
        QObject::connect(&socket, &QIODevice::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&timer, &QTimer::timeout, [this, piece] {
            if (socket.state() == QAbstractSocket::ConnectedState)
                socket.write(piece);
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            qFatal("cannot connect to the bridge");
        socket.write(start);
        timer.start(interval);
    }
    bool isCut() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};

// A client that sends its bytes at once and then holds the connection open, reading.
struct HeldUpload {
    QTcpSocket socket;
    QByteArray received;

    HeldUpload(quint16 port, const QByteArray &bytes)
    {
        QObject::connect(&socket, &QIODevice::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            qFatal("cannot connect to the bridge");
        socket.write(bytes);
    }
    bool isCut() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};

// Connections that never send a byte, or (with `lineInterval`) send a request line and then a
// header line at that pace, each reopened as soon as the server drops it (within a bound, so
// the test always ends).
class ReopenedCrowd {
public:
    ReopenedCrowd(quint16 port, int size, std::chrono::milliseconds lineInterval = {})
        : m_port(port)
        , m_lineInterval(lineInterval)
    {
        for (int i = 0; i < size; ++i)
            open();
    }
    int connected() const
    {
        return int(std::count_if(m_sockets.begin(), m_sockets.end(), [](const std::unique_ptr<QTcpSocket> &socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        }));
    }
    int reopened() const { return m_reopened; }

private:
    void open()
    {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        if (m_lineInterval.count() > 0) {
            auto *timer = new QTimer(raw);
            QObject::connect(raw, &QAbstractSocket::connected, raw, [this, raw, timer] {
                raw->write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n");
                timer->start(m_lineInterval);
            });
            QObject::connect(timer, &QTimer::timeout, raw, [raw] {
                if (raw->state() == QAbstractSocket::ConnectedState)
                    raw->write("X-Slow: a\r\n");
            });
            QObject::connect(raw, &QAbstractSocket::disconnected, timer, &QTimer::stop);
        }
        QObject::connect(raw, &QIODevice::readyRead, raw, [raw] { raw->readAll(); });
        QObject::connect(raw, &QAbstractSocket::disconnected, raw, [this, raw] {
            if (m_reopened >= 5000)
                return;
            ++m_reopened;
            QMetaObject::invokeMethod(
                raw, [this, raw] { raw->connectToHost(QHostAddress::LocalHost, m_port); }, Qt::QueuedConnection);
        });
        raw->connectToHost(QHostAddress::LocalHost, m_port);
        m_sockets.push_back(std::move(socket));
    }

    quint16 m_port;
    std::chrono::milliseconds m_lineInterval;
    int m_reopened = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

} // namespace

class tst_BridgeServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // DNS rebinding names another host; a web page's request carries its Origin.
    void refusesForeignHostsAndWebPages_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::newRow("own address") << QByteArray("Host: 127.0.0.1:PORT\r\n") << 200;
        QTest::newRow("localhost") << QByteArray("Host: LOCALHOST:PORT\r\n") << 200;
        QTest::newRow("rebound name") << QByteArray("Host: attacker.example:PORT\r\n") << 403;
        QTest::newRow("another port") << QByteArray("Host: 127.0.0.1:1\r\n") << 403;
        QTest::newRow("no port") << QByteArray("Host: 127.0.0.1\r\n") << 403;
        QTest::newRow("no host") << QByteArray() << 403;
        QTest::newRow("two hosts") << QByteArray("Host: 127.0.0.1:PORT\r\nHost: 127.0.0.1:PORT\r\n") << 403;
        QTest::newRow("web page") << QByteArray("Host: 127.0.0.1:PORT\r\nOrigin: https://attacker.example\r\n") << 403;
        QTest::newRow("opaque origin") << QByteArray("Host: 127.0.0.1:PORT\r\nOrigin: null\r\n") << 403;
    }

    void refusesForeignHostsAndWebPages()
    {
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        Stack stack;
        headers.replace("PORT", QByteArray::number(stack.port()));
        const QByteArray body = R"({"keep":null})";
        const RawReply reply =
            rawExchange(stack.port(), "POST /api/ollama/release HTTP/1.1\r\n" + headers
                                          + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QCOMPARE(reply.status, status);
        if (status == 403) {
            QCOMPARE(reply.json().value(QStringLiteral("code")).toString(), QStringLiteral("forbidden"));
            // Nothing reached Ollama.
            QVERIFY(stack.ollama->log().unloads.isEmpty());
        }
    }

    void refusesOversizedRequests()
    {
        Stack stack;
        // A body where none belongs.
        QCOMPARE(stack.send("GET", "/api/health", "{}").status, 413);
        // A chat body past the limit is refused from its length alone.
        const RawReply large =
            rawExchange(stack.port(), "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(stack.port())
                                          + "\r\nContent-Length: 33554433\r\n\r\n{");
        QCOMPARE(large.status, 413);
        QVERIFY(large.closedByServer || large.head.header("Connection") == "close");
        const RawReply head = rawExchange(stack.port(), requestBytes(stack.port(), "GET", "/api/health", {},
                                                                     "X-Filler: " + QByteArray(20000, 'a') + "\r\n"));
        QCOMPARE(head.status, 431);
        QCOMPARE(stack.send("POST", "/api/ollama/release", QByteArray(5000, ' ')).status, 413);
    }

    // A head or a body that keeps trickling in is cut off at its deadline, not kept alive
    // by every byte.
    void tricklingRequestsMeetTheirDeadline_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("piece");
        QTest::newRow("head, a byte at a time")
            << QByteArray("GET /api/health HTTP/1.1\r\nX-Slow: ") << QByteArray("a");
        // Each line comes well within the deadline: only one deadline for the whole head cuts it.
        QTest::newRow("head, a header line at a time")
            << QByteArray("GET /api/health HTTP/1.1\r\n") << QByteArray("X-Slow: a\r\n");
        QTest::newRow("body") << QByteArray("POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n"
                                            "Content-Length: 100000\r\n\r\n{")
                              << QByteArray("a");
    }

    void tricklingRequestsMeetTheirDeadline()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, piece);
        Stack stack(std::nullopt, [](BridgeConfiguration &configuration) {
            configuration.requestHeadTimeout = std::chrono::milliseconds(300);
            configuration.requestBodyTimeout = std::chrono::milliseconds(300);
        });
        TricklingClient slow(stack.port(), start.replace("PORT", QByteArray::number(stack.port())), piece);
        QTRY_VERIFY_WITH_TIMEOUT(slow.isCut(), 20000);
        QVERIFY2(slow.received.startsWith("HTTP/1.1 408 "), slow.received.constData());
    }

    // Uploads in progress holding every connection lock nobody out of the health check; other
    // work is refused as busy, and the uploads keep their connections meanwhile.
    void healthIsAnsweredWhileEveryConnectionIsHeld()
    {
        Stack stack(std::nullopt, [](BridgeConfiguration &configuration) {
            configuration.maximumConnections = 3;
            configuration.requestBodyTimeout = std::chrono::minutes(5);
        });
        const QByteArray upload = "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(stack.port())
                                  + "\r\nContent-Length: 100000\r\n\r\n{";
        std::vector<std::unique_ptr<HeldUpload>> slow;
        for (int i = 0; i < 3; ++i)
            slow.push_back(std::make_unique<HeldUpload>(stack.port(), upload));
        for (int i = 0; i < 3; ++i) {
            const RawReply health = stack.send("GET", "/api/health");
            QCOMPARE(health.status, 200);
            QCOMPARE(health.json().value(QStringLiteral("api")).toInt(), BridgeServer::apiVersion);
        }
        const RawReply release = stack.send("POST", "/api/ollama/release", R"({"keep":null})");
        QCOMPARE(release.status, 503);
        QCOMPARE(release.json().value(QStringLiteral("code")).toString(), QStringLiteral("busy"));
        for (const auto &client : slow)
            QVERIFY(!client->isCut());
    }

    // The bodies being received share one budget, counted in the bytes that have arrived: an
    // upload that finds no room waits (reading nothing more) and delays only itself, while a
    // short request still fits beside it.
    void aSlowUploadDelaysOnlyItself()
    {
        Stack stack(std::nullopt,
                    [](BridgeConfiguration &configuration) { configuration.requestBodyBudget = 4'000'000; });
        const QByteArray head = "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(stack.port())
                                + "\r\nContent-Length: 2000000\r\n\r\n{";
        // Together more than the uploads' share of the budget: the second waits for room.
        HeldUpload first(stack.port(), head + QByteArray(1'600'000, ' '));
        HeldUpload second(stack.port(), head + QByteArray(1'600'000, ' '));
        QCOMPARE(stack.send("GET", "/api/health").status, 200);
        const QByteArray small = requestBytes(stack.port(), "POST", "/api/chat", "{}");
        // Not valid chat, but read and answered beside both uploads.
        QCOMPARE(rawExchange(stack.port(), small).status, 400);
        QCOMPARE(rawExchange(stack.port(), small).status, 400);
        QVERIFY(!first.isCut() && !second.isCut());
        QVERIFY(first.received.isEmpty() && second.received.isEmpty());
    }

    // Two uploads of 32 MiB announced and held open take nothing from a chat beside them.
    void chatIsAnsweredBesideTwoHeldUploads()
    {
        Stack stack;
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("echo")));
        const QByteArray head = "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(stack.port())
                                + "\r\nContent-Length: 33554432\r\n\r\n{\"model\":";
        HeldUpload first(stack.port(), head);
        HeldUpload second(stack.port(), head);
        // Both heads are read before this answer: their bytes came first.
        QCOMPARE(stack.send("GET", "/api/health").status, 200);
        for (int i = 0; i < 3; ++i) {
            Streaming chat(stack.url(QStringLiteral("/api/chat")), chatBody(QStringLiteral("echo"), jobA));
            QTRY_VERIFY_WITH_TIMEOUT(chat.finished, 20000);
            QVERIFY2(chat.received.endsWith("data: [DONE]\n\n"), chat.received.constData());
        }
        QVERIFY(!first.isCut() && !second.isCut());
    }

    // One program keeps 80 connections open that send nothing, opening a new one whenever one
    // is dropped: health still answers every probe, since a silent connection gives way to a
    // new one.
    void healthAnswersUnderReopenedIdleConnections()
    {
        Stack stack;
        ReopenedCrowd crowd(stack.port(), 80);
        QVERIFY(QTest::qWaitFor([&] { return crowd.connected() >= 72; }, 20000));
        for (int probe = 0; probe < 38; ++probe) {
            const RawReply health = stack.send("GET", "/api/health");
            QCOMPARE(health.status, 200);
            QCOMPARE(health.json().value(QStringLiteral("api")).toInt(), BridgeServer::apiVersion);
        }
        QVERIFY(crowd.reopened() > 0);
    }

    // Every place is held by a client that sends its head a line at a time: a whole request
    // takes the place of the one whose head has taken longest, once that is longer than a
    // prompt client needs, instead of being refused as busy. The other slow client keeps its
    // place, and is cut only at its own deadline.
    void aWholeRequestTakesTheSlowestHeadsPlace()
    {
        Stack stack(std::nullopt, [](BridgeConfiguration &configuration) {
            configuration.maximumConnections = 2;
            configuration.requestHeadTimeout = std::chrono::minutes(5);
        });
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("echo")));
        TricklingClient first(stack.port(), "GET /api/health HTTP/1.1\r\n", "X-Slow: a\r\n",
                              std::chrono::milliseconds(100));
        TricklingClient second(stack.port(), "GET /api/health HTTP/1.1\r\n", "X-Slow: a\r\n",
                               std::chrono::milliseconds(100));
        const QByteArray chat = requestBytes(stack.port(), "POST", "/api/chat", chatBody(QStringLiteral("echo"), jobA));
        RawReply answer;
        QVERIFY(QTest::qWaitFor(
            [&] {
                answer = rawExchange(stack.port(), chat);
                return answer.status != 503;
            },
            20000));
        QCOMPARE(answer.status, 200);
        QVERIFY2(answer.body.endsWith("data: [DONE]\n\n"), answer.body.constData());
        QTRY_VERIFY(first.isCut() || second.isCut());
        QVERIFY(!(first.isCut() && second.isCut()));
        QVERIFY(first.received.isEmpty() && second.received.isEmpty());
    }

    // One program keeps 80 connections open that trickle a request head, a header line at a
    // time, each reopened when dropped: a head that has taken longer than a prompt client's
    // gives way to a whole request, so health answers every probe (in a reserved place while
    // no head is slow yet) and chat is answered as soon as one is.
    void healthAndChatAnswerUnderReopenedSlowHeads()
    {
        Stack stack(std::nullopt, [](BridgeConfiguration &configuration) {
            configuration.requestHeadTimeout = std::chrono::minutes(5);
        });
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("echo")));
        ReopenedCrowd crowd(stack.port(), 80, std::chrono::milliseconds(100));
        QVERIFY(QTest::qWaitFor([&] { return crowd.connected() >= 80; }, 20000));
        const QByteArray chat = requestBytes(stack.port(), "POST", "/api/chat", chatBody(QStringLiteral("echo"), jobA));
        for (int probe = 0; probe < 19; ++probe) {
            const RawReply health = stack.send("GET", "/api/health");
            QCOMPARE(health.status, 200);
            QCOMPARE(health.json().value(QStringLiteral("api")).toInt(), BridgeServer::apiVersion);
            RawReply answer;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    answer = rawExchange(stack.port(), chat);
                    return answer.status != 503;
                },
                20000));
            QCOMPARE(answer.status, 200);
            QVERIFY2(answer.body.endsWith("data: [DONE]\n\n"), answer.body.constData());
        }
        QVERIFY(crowd.reopened() > 0);
    }

    void controlRoutesExistOnlyInScenarioMode()
    {
        Stack normal;
        QCOMPARE(normal.send("GET", "/_scenario/log").status, 404);
        QCOMPARE(normal.send("POST", "/_scenario", "{}").status, 404);

        Stack scripted(QJsonObject{{QStringLiteral("health"),
                                    QJsonObject{{QStringLiteral("json"), QJsonObject{{QStringLiteral("api"), 13}}}}}});
        QCOMPARE(scripted.send("GET", "/api/health").json().value(QStringLiteral("api")).toInt(), 13);
        const QJsonObject replaced{{QStringLiteral("health"), QJsonObject{{QStringLiteral("status"), 503}}}};
        QCOMPARE(scripted.send("POST", "/_scenario", compact(replaced)).status, 200);
        QCOMPARE(scripted.send("GET", "/api/health").status, 503);
        const QJsonArray log =
            scripted.send("GET", "/_scenario/log").json().value(QStringLiteral("requests")).toArray();
        QCOMPARE(log.size(), 2);
        QCOMPARE(log[0].toObject().value(QStringLiteral("path")).toString(), QStringLiteral("/api/health"));
        QCOMPARE(scripted.send("DELETE", "/_scenario/log").status, 200);
        QVERIFY(scripted.bridge->requestLog().isEmpty());
    }

    void healthListsTheModelServersModels()
    {
        Stack stack;
        StandInOllama::Model vision;
        vision.size = 4 * GB;
        vision.capabilities = {QStringLiteral("completion"), QStringLiteral("vision"), QStringLiteral("tools")};
        StandInOllama::Model plain;
        plain.size = 2 * GB;
        plain.capabilities = {QStringLiteral("completion"), QStringLiteral("embedding")};
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("llava:7b"), vision));
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("granite3.3"), plain));

        const RawReply reply = stack.send("GET", "/api/health");
        QCOMPARE(reply.status, 200);
        const QJsonObject health = reply.json();
        QCOMPARE(health.value(QStringLiteral("api")).toInt(), 14);
        const QJsonArray models =
            health.value(QStringLiteral("llm")).toObject().value(QStringLiteral("models")).toArray();
        QCOMPARE(models.size(), 2);
        const QJsonObject granite = models[0].toObject();
        QCOMPARE(granite.value(QStringLiteral("name")).toString(), QStringLiteral("granite3.3:latest"));
        QCOMPARE(granite.value(QStringLiteral("memory_requirement_bytes")).toInteger(), qint64(2.5 * GB));
        QCOMPARE(granite.value(QStringLiteral("gb")).toDouble(), 2.0);
        QCOMPARE(granite.value(QStringLiteral("capabilities")).toArray(), QJsonArray());
        QCOMPARE(granite.value(QStringLiteral("remote")).toBool(true), false);
        QCOMPARE(models[1].toObject().value(QStringLiteral("capabilities")).toArray(),
                 (QJsonArray{QStringLiteral("vision"), QStringLiteral("tools")}));

        // Ollama gone: the bridge still answers, with no models.
        stack.ollama.reset();
        const QJsonObject offline = stack.send("GET", "/api/health").json();
        QCOMPARE(offline.value(QStringLiteral("api")).toInt(), 14);
        QCOMPARE(offline.value(QStringLiteral("llm")).toObject().value(QStringLiteral("reachable")).toBool(true),
                 false);
    }

    // A model server that stops answering does not hold the health answer up past the app's
    // probe: it comes with the list as last read, and says the server did not answer.
    void healthAnswersFromWhatItKnowsWhileTheModelServerStalls()
    {
        test::LoopbackServer upstream;
        upstream.on("GET", QStringLiteral("/api/tags"),
                    test::LoopbackReply::json(200, "{\"models\":[{\"name\":\"qwen3:4b\",\"size\":3000000000,"
                                                   "\"digest\":\"d1\"}]}"));
        upstream.on("GET", QStringLiteral("/api/tags"), test::LoopbackReply::stall());
        upstream.on("POST", QStringLiteral("/api/show"),
                    test::LoopbackReply::json(200, "{\"capabilities\":[\"completion\",\"tools\"]}"));
        Stack stack(std::nullopt,
                    [&](BridgeConfiguration &configuration) { configuration.upstream = upstream.origin(); });
        const auto listed = [](const QJsonObject &health) {
            QStringList names;
            for (const QJsonValue &model :
                 health.value(QStringLiteral("llm")).toObject().value(QStringLiteral("models")).toArray())
                names.append(model.toObject().value(QStringLiteral("name")).toString());
            return names;
        };
        const QJsonObject first = stack.send("GET", "/api/health").json();
        QCOMPARE(listed(first), QStringList{QStringLiteral("qwen3:4b")});
        QVERIFY(first.value(QStringLiteral("llm")).toObject().value(QStringLiteral("reachable")).toBool());

        const RawReply stalled = stack.send("GET", "/api/health");
        QCOMPARE(stalled.status, 200);
        const QJsonObject second = stalled.json();
        QCOMPARE(listed(second), QStringList{QStringLiteral("qwen3:4b")});
        QVERIFY(!second.value(QStringLiteral("llm")).toObject().value(QStringLiteral("reachable")).toBool(true));
        QCOMPARE(second.value(QStringLiteral("speech")).toObject().value(QStringLiteral("engine")).toString(),
                 QStringLiteral("espeak-ng"));
    }

    // The stop is answered only once the job's connection to the model server is closed.
    void relaysChatAndStopClosesTheModelServersConnection()
    {
        Stack stack;
        StandInOllama::Model endless;
        endless.tokens = 3;
        endless.endless = true;
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("slow"), endless));

        Streaming chat(stack.url(QStringLiteral("/api/chat")), chatBody(QStringLiteral("slow"), jobA));
        QTRY_VERIFY_WITH_TIMEOUT(chat.received.contains("tok2"), 20000);
        QCOMPARE(chat.request.head().status, 200);
        QVERIFY(chat.request.head().header("Content-Type").startsWith("text/event-stream"));
        QCOMPARE(stack.bridge->runningChatJobs(), 1);
        // The request went on with streaming asked for and the bridge's own keys removed.
        const QJsonObject sent = stack.ollama->log().chatBodies.value(0);
        QCOMPARE(sent.value(QStringLiteral("stream")).toBool(), true);
        QVERIFY(!sent.contains(QStringLiteral("job")));

        const RawReply stop = stack.send("POST", "/api/chat/cancel/" + jobA.toLatin1());
        QCOMPARE(stop.status, 200);
        QCOMPARE(stop.json(), (QJsonObject{{QStringLiteral("stopped"), true}}));
        QCOMPARE(stack.bridge->runningChatJobs(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(stack.ollama->log().chatsClosedByClient, 1, 20000);
        QCOMPARE(stack.ollama->openChats(), 0);
        // The client's reply did not end normally.
        QTRY_VERIFY(chat.failed || chat.finished);
        QVERIFY(!chat.received.contains("[DONE]"));

        // A finished or unknown job is stopped too.
        QCOMPARE(stack.send("POST", "/api/chat/cancel/" + jobB.toLatin1()).json().value(QStringLiteral("stopped")),
                 QJsonValue(true));
    }

    void completedChatEndsAtDone()
    {
        Stack stack;
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("echo")));
        Streaming chat(stack.url(QStringLiteral("/api/chat")), chatBody(QStringLiteral("echo"), jobA));
        QTRY_VERIFY_WITH_TIMEOUT(chat.finished, 20000);
        QVERIFY(chat.received.contains(R"("content":" there")"));
        QVERIFY(chat.received.contains(R"("usage":{"prompt_tokens":7)"));
        QVERIFY(chat.received.endsWith("data: [DONE]\n\n"));
        QCOMPARE(stack.bridge->runningChatJobs(), 0);
    }

    void clientThatLeavesEndsTheJob()
    {
        Stack stack;
        StandInOllama::Model endless;
        endless.tokens = 2;
        endless.endless = true;
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("slow"), endless));
        auto chat =
            std::make_unique<Streaming>(stack.url(QStringLiteral("/api/chat")), chatBody(QStringLiteral("slow"), jobA));
        QTRY_VERIFY_WITH_TIMEOUT(chat->received.contains("tok1"), 20000);
        chat.reset();
        QTRY_COMPARE_WITH_TIMEOUT(stack.ollama->log().chatsClosedByClient, 1, 20000);
        QTRY_COMPARE(stack.bridge->runningChatJobs(), 0);
    }

    // A job whose stop came first (the client gave up before the bridge saw it) never runs.
    void jobStoppedBeforeItArrivesIsRefused()
    {
        Stack stack;
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("echo")));
        QCOMPARE(stack.send("POST", "/api/chat/cancel/" + jobA.toLatin1()).status, 200);
        const RawReply refused = stack.send("POST", "/api/chat", chatBody(QStringLiteral("echo"), jobA));
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.json().value(QStringLiteral("code")).toString(), QStringLiteral("cancelled"));
        QCOMPARE(stack.ollama->log().chatRequests, 0);
    }

    void memorySafeguard_data()
    {
        QTest::addColumn<quint64>("modelBytes");
        QTest::addColumn<quint64>("freeBytes");
        QTest::addColumn<bool>("resident");
        QTest::addColumn<bool>("loadAnyway");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("canLoadAnyway");
        // The requirement is the model's files plus a quarter: 8 GB needs 10 GB.
        QTest::newRow("fits") << 8 * GB << 10 * GB << false << false << 200 << false;
        QTest::newRow("short") << 8 * GB << 9 * GB << false << false << 503 << true;
        QTest::newRow("short, loaded anyway") << 8 * GB << 9 * GB << false << true << 200 << false;
        QTest::newRow("already loaded") << 8 * GB << 1 * GB << true << false << 200 << false;
        QTest::newRow("larger than this computer") << 60 * GB << 9 * GB << false << false << 503 << false;
    }

    void memorySafeguard()
    {
        QFETCH(quint64, modelBytes);
        QFETCH(quint64, freeBytes);
        QFETCH(bool, resident);
        QFETCH(bool, loadAnyway);
        QFETCH(int, status);
        QFETCH(bool, canLoadAnyway);
        Stack stack;
        stack.memory.activeMemoryBytes = stack.memory.totalMemoryBytes - freeBytes;
        StandInOllama::Model model;
        model.size = qint64(modelBytes);
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("big"), model));
        if (resident)
            stack.ollama->setResident({QStringLiteral("big")});
        const RawReply reply = stack.send("POST", "/api/chat", chatBody(QStringLiteral("big"), jobA, loadAnyway));
        QCOMPARE(reply.status, status);
        if (status == 503) {
            QCOMPARE(reply.json().value(QStringLiteral("code")).toString(), QStringLiteral("insufficient_memory"));
            QCOMPARE(reply.json().value(QStringLiteral("can_load_anyway")).toBool(), canLoadAnyway);
            QVERIFY(
                reply.json().value(QStringLiteral("error")).toString().startsWith(QStringLiteral("big needs about")));
            QCOMPARE(stack.ollama->log().chatRequests, 0);
        }
    }

    void modelServerFailures()
    {
        Stack stack;
        const RawReply unknown = stack.send("POST", "/api/chat", chatBody(QStringLiteral("absent"), jobA));
        QCOMPARE(unknown.status, 502);
        QCOMPARE(unknown.json().value(QStringLiteral("error")).toString(),
                 QStringLiteral("model \"absent:latest\" not found, try pulling it first"));
        stack.ollama.reset();
        const RawReply down = stack.send("POST", "/api/chat", chatBody(QStringLiteral("absent"), jobB));
        QCOMPARE(down.status, 503);
        QCOMPARE(down.json().value(QStringLiteral("code")).toString(), QStringLiteral("upstream_unavailable"));
        QCOMPARE(stack.send("POST", "/api/chat", R"({"model":"a","job":"NOT-HEX","messages":[]})").status, 400);
    }

    void releaseUnloadsIdleModels()
    {
        Stack stack;
        StandInOllama::Model sticky;
        sticky.staysResident = true;
        StandInOllama::Model stubborn;
        stubborn.refusesUnload = true;
        for (const char *name : {"idle", "keep", "other"})
            QVERIFY(StandInOllama::install(stack.models.path(), QString::fromLatin1(name)));
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("sticky"), sticky));
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("stubborn"), stubborn));
        stack.ollama->setResident({QStringLiteral("other"), QStringLiteral("idle"), QStringLiteral("keep"),
                                   QStringLiteral("sticky"), QStringLiteral("stubborn")});

        const RawReply reply = stack.send("POST", "/api/ollama/release", R"({"keep":"keep"})");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value(QStringLiteral("released")).toArray(),
                 (QJsonArray{QStringLiteral("idle:latest"), QStringLiteral("other:latest")}));
        QCOMPARE(reply.json().value(QStringLiteral("busy")).toArray(),
                 (QJsonArray{QStringLiteral("sticky:latest"), QStringLiteral("stubborn:latest")}));
        QCOMPARE(stack.ollama->resident(), (QStringList{QStringLiteral("keep:latest"), QStringLiteral("sticky:latest"),
                                                        QStringLiteral("stubborn:latest")}));
        QVERIFY(!stack.ollama->log().unloads.contains(QStringLiteral("keep:latest")));
        QCOMPARE(stack.send("POST", "/api/ollama/release", R"({"keep":7})").status, 400);
    }

    // A clip goes from the synthesiser to the client in memory, once: nothing is written.
    void speaksWithEspeakWithoutWritingAFile()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
            QFAIL("espeak-ng is missing: install the packages of deps/debian-packages.txt");
        Stack stack;
        const QJsonArray voices =
            stack.send("GET", "/api/voices?model=any").json().value(QStringLiteral("voices")).toArray();
        QVERIFY(voices.contains(QStringLiteral("en-us")));

        const QString id = QStringLiteral("00112233445566778899aabbccddeeff");
        const QJsonObject request{{QStringLiteral("text"), QStringLiteral("Hello; $(rm -rf ~) `ls` \"quoted\".")},
                                  {QStringLiteral("voice"), QStringLiteral("en-us")},
                                  {QStringLiteral("speed"), 1.5},
                                  {QStringLiteral("request_id"), id},
                                  {QStringLiteral("model"), QStringLiteral("mlx-community/Kokoro-82M-bf16")},
                                  {QStringLiteral("ephemeral"), true}};
        const RawReply spoken = stack.send("POST", "/api/tts", compact(request));
        QCOMPARE(spoken.status, 200);
        const QString url = spoken.json().value(QStringLiteral("url")).toString();
        QCOMPARE(url, QStringLiteral("/out/.ephemeral/tts_%1.wav").arg(id));
        QCOMPARE(stack.send("GET", "/out/.ephemeral/../.ephemeral/tts_" + id.toLatin1() + ".wav").status, 404);
        QCOMPARE(stack.send("GET", "/out/.ephemeral/tts_" + QByteArray(32, 'a') + ".wav").status, 404);
        QVERIFY(QDir(stack.output.path()).isEmpty());

        const RawReply audio = stack.send("GET", url.toLatin1());
        QCOMPARE(audio.status, 200);
        QCOMPARE(audio.head.header("Content-Type"), QByteArray("audio/wav"));
        // The sizes espeak-ng could not fill in on a pipe are right.
        QCOMPARE(validateSpeechWAV({audio.body}), audio.body);
        QCOMPARE(stack.send("GET", url.toLatin1()).status, 404);
        QVERIFY(QDir(stack.output.path()).isEmpty());
        QCOMPARE(stack.send("POST", "/api/tts/cancel/" + id.toLatin1()).json().value(QStringLiteral("stopped")),
                 QJsonValue(true));
    }

    void sizesAWAVWrittenToAPipe_data()
    {
        QTest::addColumn<QByteArray>("clip");
        QTest::addColumn<bool>("valid");
        const QByteArray format = QByteArray("fmt ") + QByteArray::fromHex("10000000010001002256000044ac000002001000");
        const QByteArray unsized = QByteArray::fromHex("ffffffff");
        QTest::newRow("sizes left open") << "RIFF" + unsized + "WAVE" + format + "data" + unsized + QByteArray(100, 'x')
                                         << true;
        QTest::newRow("odd sample bytes")
            << "RIFF" + unsized + "WAVE" + format + "data" + unsized + QByteArray(101, 'x') << true;
        QTest::newRow("another chunk first")
            << "RIFF" + unsized + "WAVE" + format + "LIST" + QByteArray::fromHex("03000000") + "abc" + QByteArray(1, 0)
                   + "data" + unsized + QByteArray(8, 'x')
            << true;
        QTest::newRow("no samples") << "RIFF" + unsized + "WAVE" + format + "data" + unsized << false;
        QTest::newRow("no data chunk") << "RIFF" + unsized + "WAVE" + format << false;
        QTest::newRow("not a WAV") << QByteArray("garbage, not a clip at all") << false;
    }

    void sizesAWAVWrittenToAPipe()
    {
        QFETCH(QByteArray, clip);
        QFETCH(bool, valid);
        const std::optional<QByteArray> sized = BridgeSpeech::sizedWAV(clip);
        QCOMPARE(sized.has_value(), valid);
        if (valid)
            QVERIFY(!validateSpeechWAV({*sized}).isEmpty());
    }

    void refusesSpeechRequests_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("blank text") << QStringLiteral("text") << QJsonValue(QStringLiteral(" \n "));
        QTest::newRow("too long") << QStringLiteral("text") << QJsonValue(QString(2001, u'a'));
        QTest::newRow("voice with a path") << QStringLiteral("voice") << QJsonValue(QStringLiteral("../en"));
        QTest::newRow("voice not installed") << QStringLiteral("voice") << QJsonValue(QStringLiteral("no-such-voice"));
        QTest::newRow("voice as an option") << QStringLiteral("voice") << QJsonValue(QStringLiteral("-w"));
        QTest::newRow("too fast") << QStringLiteral("speed") << QJsonValue(2.5);
        QTest::newRow("speed as text") << QStringLiteral("speed") << QJsonValue(QStringLiteral("1"));
        QTest::newRow("id with a path") << QStringLiteral("request_id") << QJsonValue(QStringLiteral("../../x"));
    }

    void refusesSpeechRequests()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        Stack stack;
        QJsonObject request{{QStringLiteral("text"), QStringLiteral("Hello")},
                            {QStringLiteral("voice"), QStringLiteral("en-us")},
                            {QStringLiteral("speed"), 1.0},
                            {QStringLiteral("request_id"), QStringLiteral("00112233445566778899aabbccddeeff")},
                            {QStringLiteral("model"), QStringLiteral("m")},
                            {QStringLiteral("ephemeral"), true}};
        request.insert(key, value);
        QCOMPARE(stack.send("POST", "/api/tts", compact(request)).status, 400);
        QVERIFY(QDir(stack.output.path()).isEmpty());
    }

    // Clips an older bridge left on disk go at start; whatever else is there stays, and a
    // folder that is a link is not reached through.
    void removesLeftoverClipsAtStart()
    {
        QTemporaryDir output;
        QTemporaryDir elsewhere;
        const QString clip = QStringLiteral("tts_00112233445566778899aabbccddeeff.wav");
        const QString partial = QStringLiteral(".tts_00112233445566778899aabbccddeeff.partial");
        QVERIFY(QDir(output.path()).mkpath(QStringLiteral(".ephemeral")));
        for (const QString &name : {clip, partial, QStringLiteral("notes.txt")}) {
            QFile file(output.filePath(QStringLiteral(".ephemeral/") + name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QFile other(elsewhere.filePath(name));
            QVERIFY(other.open(QIODevice::WriteOnly));
        }
        QTemporaryDir linked;
        QVERIFY(QFile::link(elsewhere.path(), linked.filePath(QStringLiteral(".ephemeral"))));

        for (const QString &root : {output.path(), linked.path()}) {
            Stack stack(std::nullopt, [&](BridgeConfiguration &configuration) { configuration.outputRoot = root; });
            QVERIFY(stack.bridge);
        }
        QCOMPARE(QDir(output.filePath(QStringLiteral(".ephemeral"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("notes.txt")});
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);

        // The folder goes with its last clip.
        QVERIFY(QFile::remove(output.filePath(QStringLiteral(".ephemeral/notes.txt"))));
        QFile again(output.filePath(QStringLiteral(".ephemeral/") + clip));
        QVERIFY(again.open(QIODevice::WriteOnly));
        again.close();
        Stack stack(std::nullopt,
                    [&](BridgeConfiguration &configuration) { configuration.outputRoot = output.path(); });
        QVERIFY(QDir(output.path()).isEmpty());
    }

    // One clip at a time; a stop kills the running synthesiser, is answered once it has exited,
    // and the clip's own request ends as stopped with nothing left behind.
    void stopsARunningClipAndRefusesASecondMeanwhile()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
            QFAIL("espeak-ng is missing: install the packages of deps/debian-packages.txt");
        HangingSynthesiser synthesiser;
        Stack stack(std::nullopt,
                    [&](BridgeConfiguration &configuration) { configuration.speechProgram = synthesiser.program; });
        const QString first = QStringLiteral("00112233445566778899aabbccddeeff");
        const QString second = QStringLiteral("ffeeddccbbaa99887766554433221100");
        Streaming speaking(stack.url(QStringLiteral("/api/tts")), compact(speechRequest(first)));
        QTRY_VERIFY_WITH_TIMEOUT(stack.bridge->isSpeaking(), 20000);

        const RawReply busy = stack.send("POST", "/api/tts", compact(speechRequest(second)));
        QCOMPARE(busy.status, 409);
        QCOMPARE(busy.json().value(QStringLiteral("code")).toString(), QStringLiteral("busy"));

        const RawReply stop = stack.send("POST", "/api/tts/cancel/" + first.toLatin1());
        QCOMPARE(stop.status, 200);
        QCOMPARE(stop.json(), (QJsonObject{{QStringLiteral("stopped"), true}}));
        QTRY_VERIFY_WITH_TIMEOUT(speaking.finished || speaking.failed, 20000);
        QCOMPARE(speaking.request.head().status, 409);
        QCOMPARE(QJsonDocument::fromJson(speaking.received).object().value(QStringLiteral("code")).toString(),
                 QStringLiteral("cancelled"));
        QVERIFY(!stack.bridge->isSpeaking());

        // The synthesiser is free again.
        Streaming next(stack.url(QStringLiteral("/api/tts")), compact(speechRequest(second)));
        QTRY_VERIFY_WITH_TIMEOUT(stack.bridge->isSpeaking(), 20000);
        QCOMPARE(stack.send("POST", "/api/tts/cancel/" + second.toLatin1()).status, 200);
        QVERIFY(QDir(stack.output.path()).isEmpty());
    }

    void aClipThatTakesTooLongIsStopped()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty())
            QFAIL("espeak-ng is missing: install the packages of deps/debian-packages.txt");
        HangingSynthesiser synthesiser;
        Stack stack(std::nullopt, [&](BridgeConfiguration &configuration) {
            configuration.speechProgram = synthesiser.program;
            configuration.speechTimeout = std::chrono::milliseconds(300);
        });
        const RawReply reply =
            stack.send("POST", "/api/tts", compact(speechRequest(QStringLiteral("00112233445566778899aabbccddeeff"))));
        QCOMPARE(reply.status, 504);
        QCOMPARE(reply.json().value(QStringLiteral("code")).toString(), QStringLiteral("timeout"));
        QVERIFY(QDir(stack.output.path()).isEmpty());
    }

    // Another OpenAI-compatible server: its own model list, no memory check (it states no
    // sizes), chat relayed the same way, and nothing to release.
    void relaysToAnOpenAICompatibleServer()
    {
        Stack stack(std::nullopt, [](BridgeConfiguration &configuration) {
            configuration.upstreamKind = BridgeConfiguration::UpstreamKind::openAI;
        });
        // A machine far too small for the model, were its size known.
        stack.memory = SystemResourceSnapshot{GB / 10, GB, SystemResourceSnapshot::Pressure::normal,
                                              SystemResourceSnapshot::ThermalState::nominal};
        StandInOllama::Model large;
        large.size = 40 * GB;
        QVERIFY(StandInOllama::install(stack.models.path(), QStringLiteral("echo"), large));
        stack.ollama->setResident({QStringLiteral("echo")});

        const QJsonArray models = stack.send("GET", "/api/health")
                                      .json()
                                      .value(QStringLiteral("llm"))
                                      .toObject()
                                      .value(QStringLiteral("models"))
                                      .toArray();
        QCOMPARE(models.size(), 1);
        const QJsonObject echo = models[0].toObject();
        QCOMPARE(echo.value(QStringLiteral("name")).toString(), QStringLiteral("echo:latest"));
        QVERIFY(!echo.contains(QStringLiteral("memory_requirement_bytes")));

        Streaming chat(stack.url(QStringLiteral("/api/chat")), chatBody(QStringLiteral("echo"), jobA));
        QTRY_VERIFY_WITH_TIMEOUT(chat.finished, 20000);
        QCOMPARE(chat.request.head().status, 200);
        QVERIFY(chat.received.contains(R"("content":" there")"));
        QVERIFY(chat.received.endsWith("data: [DONE]\n\n"));

        const RawReply release = stack.send("POST", "/api/ollama/release", R"({"keep":null})");
        QCOMPARE(release.status, 200);
        QCOMPARE(release.json(),
                 (QJsonObject{{QStringLiteral("released"), QJsonArray()}, {QStringLiteral("busy"), QJsonArray()}}));
        QVERIFY(stack.ollama->log().unloads.isEmpty());
        QCOMPARE(stack.ollama->resident(), QStringList{QStringLiteral("echo:latest")});
    }

    // The stand-in's "pull" installs what the bridge then lists; unknown names fail.
    void standInPullInstallsAModel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("listed");
        QTest::newRow("a name") << QStringLiteral("llama3") << 0 << QStringLiteral("llama3:latest");
        QTest::newRow("a name with a tag and a namespace")
            << QStringLiteral("someone/tiny:q4") << 0 << QStringLiteral("someone/tiny:q4");
        QTest::newRow("not in the registry") << QStringLiteral("missing-model") << 1 << QString();
        QTest::newRow("not a model name") << QStringLiteral("../escape") << 1 << QString();
    }

    void standInPullInstallsAModel()
    {
        QFETCH(QString, name);
        QFETCH(int, exitCode);
        QFETCH(QString, listed);
        Stack stack;
        QString output;
        QTextStream out(&output);
        QCOMPARE(StandInOllama::pull(stack.models.path(), name, out), exitCode);
        out.flush();
        QVERIFY2(output.endsWith(exitCode == 0 ? QStringLiteral("success\n") : QStringLiteral("does not exist\n")),
                 qPrintable(output));
        QStringList names;
        for (const QJsonValue &model : stack.send("GET", "/api/health")
                                           .json()
                                           .value(QStringLiteral("llm"))
                                           .toObject()
                                           .value(QStringLiteral("models"))
                                           .toArray())
            names.append(model.toObject().value(QStringLiteral("name")).toString());
        QCOMPARE(names, listed.isEmpty() ? QStringList() : QStringList{listed});
    }

    // Without an image server: no models, a render is refused as runtime_missing, and jobs the
    // bridge never had are unknown.
    void imageEndpointsWithoutAnImageServer()
    {
        Stack stack;
        const RawReply models = stack.send("GET", "/api/image/models");
        QCOMPARE(models.status, 200);
        QCOMPARE(models.body.trimmed(), QByteArray("[]"));
        const RawReply submit = stack.send("POST", "/api/image",
                                           R"({"model":"m","prompt":"p","steps":4,"size":"512x512","job":"abcdef12"})");
        QCOMPARE(submit.status, 503);
        QCOMPARE(submit.json().value(QStringLiteral("code")).toString(), QStringLiteral("runtime_missing"));
        QCOMPARE(stack.send("POST", "/api/image", "{}").status, 400);
        for (const auto &[method, target] : {std::pair<QByteArray, QByteArray>{"GET", "/api/image/status?job=abcdef12"},
                                             {"POST", "/api/image/cancel/abcdef12"},
                                             {"DELETE", "/api/image/abcdef12"}}) {
            const RawReply reply = stack.send(method, target);
            QCOMPARE(reply.status, 404);
            QCOMPARE(reply.json().value(QStringLiteral("code")).toString(), QStringLiteral("unknown_job"));
        }
        QCOMPARE(stack.send("GET", "/out/.ephemeral/image_abcdef12.png").status, 404);
        const QJsonObject image = stack.send("GET", "/api/health").json().value(QStringLiteral("image")).toObject();
        QCOMPARE(image.value(QStringLiteral("available")), QJsonValue(false));
        QCOMPARE(stack.send("GET", "/api/unknown").status, 404);
        QCOMPARE(stack.send("GET", "/api/chat").status, 405);
    }
};

QTEST_GUILESS_MAIN(tst_BridgeServer)
#include "tst_BridgeServer.moc"
