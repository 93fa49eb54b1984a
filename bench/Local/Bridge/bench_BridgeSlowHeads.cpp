// The bridge under slow clients, each a process of its own (the bridge and the stand-in
// Ollama), as the app meets them.
//  - slowHeads: 80 connections that each send a request line and then one header line every
//    2 s, each reopened as soon as the bridge drops it, from a thread of their own. Once they
//    have held the bridge past its head deadline, 38 probes go out one a second, health and
//    chat in turn, each on a new connection as the app's are; a probe is answered when its
//    whole reply (a 200) arrives within 2 s. "answered" is the count of 38 (at least 36),
//    "healthAnswered" and "chatAnswered" its parts, "reopened" the crowd's reconnections.
#include "OllamaBridgeStack.h"
#include "StandInOllama.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace tessary::test;

namespace {

constexpr int crowdSize = 80;
constexpr int probes = 38;
constexpr std::chrono::milliseconds lineInterval{2000};
constexpr std::chrono::milliseconds probePatience{2000};
// Past the bridge's 10 s head deadline, so the crowd has been cut and has reopened.
constexpr std::chrono::milliseconds holdBeforeProbes{12'000};

struct Stack : OllamaBridgeStack {
    Stack()
    {
        StandInOllamaModel echo;
        StandInOllama::install(models.path(), QStringLiteral("echo"), echo);
        start();
    }
};

// The slow clients, moved to a thread of their own before they start.
class SlowCrowd : public QObject {
public:
    SlowCrowd(quint16 port, std::atomic<int> &reopened)
        : m_port(port)
        , m_reopened(reopened)
    {}
    void start()
    {
        for (int i = 0; i < crowdSize; ++i)
            open();
    }
    void stop() { qDeleteAll(findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)); }

private:
    void open()
    {
        auto *socket = new QTcpSocket(this);
        auto *timer = new QTimer(socket);
        auto lines = std::make_shared<int>(0);
        const QByteArray start = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(m_port) + "\r\n";
        QObject::connect(socket, &QAbstractSocket::connected, socket, [socket, timer, start, lines] {
            *lines = 0;
            socket->write(start);
            timer->start(lineInterval);
        });
        QObject::connect(timer, &QTimer::timeout, socket, [socket, lines] {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write("X-Line-" + QByteArray::number(++*lines) + ": a\r\n");
        });
        QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { socket->readAll(); });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, socket, timer] {
            timer->stop();
            ++m_reopened;
            QMetaObject::invokeMethod(
                socket, [this, socket] { socket->connectToHost(QHostAddress::LocalHost, m_port); },
                Qt::QueuedConnection);
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    quint16 m_port;
    std::atomic<int> &m_reopened;
};

// One request on a new connection; true when its whole 200 reply arrives in time.
bool answered(quint16 port, const QByteArray &request, const QByteArray &end)
{
    QTcpSocket socket;
    QByteArray received;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(&socket, &QAbstractSocket::connected, &loop, [&] { socket.write(request); });
    QObject::connect(&socket, &QIODevice::readyRead, &loop, [&] {
        received += socket.readAll();
        if (received.startsWith("HTTP/1.1 200 ") && received.contains(end))
            loop.quit();
    });
    QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(probePatience, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    return received.startsWith("HTTP/1.1 200 ") && received.contains(end) && elapsed.elapsed() <= probePatience.count();
}

void slowHeads(benchmark::State &state)
{
    Stack stack;
    if (!stack.isUp()) {
        state.SkipWithError("the bridge or the stand-in Ollama did not start");
        return;
    }
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(stack.bridgePort) + "\r\n";
    const QByteArray health = "GET /api/health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    const QByteArray chatBody =
        QJsonDocument(QJsonObject{{QStringLiteral("model"), QStringLiteral("echo")},
                                  {QStringLiteral("job"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                                  {QStringLiteral("messages"),
                                   QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                          {QStringLiteral("content"), QStringLiteral("hi")}}}}})
            .toJson(QJsonDocument::Compact);
    const QByteArray chat = "POST /api/chat HTTP/1.1\r\n" + host
                            + "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
                            + QByteArray::number(chatBody.size()) + "\r\n\r\n" + chatBody;
    for (auto _ : state) {
        std::atomic<int> reopened{0};
        QThread crowdThread;
        SlowCrowd crowd(stack.bridgePort, reopened);
        crowd.moveToThread(&crowdThread);
        crowdThread.start();
        QMetaObject::invokeMethod(
            &crowd, [&crowd] { crowd.start(); }, Qt::BlockingQueuedConnection);
        QEventLoop hold;
        QTimer::singleShot(holdBeforeProbes, &hold, &QEventLoop::quit);
        hold.exec();

        int healthAnswered = 0;
        int chatAnswered = 0;
        for (int probe = 0; probe < probes; ++probe) {
            QElapsedTimer started;
            started.start();
            if (probe % 2 == 0)
                healthAnswered += answered(stack.bridgePort, health, "\"api\"");
            else
                chatAnswered += answered(stack.bridgePort, chat, "data: [DONE]");
            QEventLoop pause;
            QTimer::singleShot(std::max<qint64>(0, 1000 - started.elapsed()), &pause, &QEventLoop::quit);
            pause.exec();
        }
        QMetaObject::invokeMethod(
            &crowd, [&crowd] { crowd.stop(); }, Qt::BlockingQueuedConnection);
        crowdThread.quit();
        crowdThread.wait();
        state.counters["answered"] = healthAnswered + chatAnswered;
        state.counters["healthAnswered"] = healthAnswered;
        state.counters["chatAnswered"] = chatAnswered;
        state.counters["reopened"] = reopened.load();
    }
}
BENCHMARK(slowHeads)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
