// The bridge's chat relay against the stand-in Ollama, each a process of its own, read as the
// app reads them. The model stamps every token with the monotonic clock when it is written.
//  - relayLatency: one reply of paced tokens read straight from the model server and one read
//    through the bridge, in the same run; "addedMs" is the difference of the median delays.
//  - relayThroughput: unpaced tokens read straight from the model server and through the
//    bridge, in the same run: events per second of each, and "relayedToDirect", their ratio.
//  - relayMemory: a reply of about 100 MB through the bridge; "bridgePeakMiB" is the bridge
//    process's peak resident memory afterwards.
//  - clientMemory: a reply of small tokens up to the chat client's 16 MiB reply cap (or past
//    it), read by the app's chat client whose consumer is behind: it takes the first event,
//    then nothing until the stream has ended, then everything. "peakOverStartMiB" is this
//    process's peak over what it held before, to be kept within about twice the reply.
// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AsyncStream.h"
#include "KelvoHTTPClient.h"
#include "KelvoInferenceBackend.h"
#include "KelvoReplyLines.h"
#include "PeakResidentMemory.h"
#include "StandInOllama.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

using namespace tessary::test;

namespace {

qint64 nowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

quint16 startListening(QProcess &process, const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted(30'000))
        return 0;
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (!process.canReadLine() && !process.waitForReadyRead(30'000))
            return 0;
        line = process.readLine();
    }
    return line.startsWith("LISTENING ") ? quint16(line.mid(10).trimmed().toUInt()) : 0;
}

struct RelayStack {
    QTemporaryDir models;
    QTemporaryDir output;
    QProcess ollama;
    QProcess bridge;
    quint16 ollamaPort = 0;
    quint16 bridgePort = 0;

    RelayStack()
    {
        StandInOllamaModel timed;
        timed.tokens = 2'000;
        timed.paceMs = 1;
        timed.timestamps = true;
        StandInOllama::install(models.path(), QStringLiteral("timed"), timed);
        StandInOllamaModel burst;
        burst.tokens = 100'000;
        StandInOllama::install(models.path(), QStringLiteral("burst"), burst);
        StandInOllamaModel bulk;
        bulk.tokens = 100'000;
        bulk.tokenBytes = 1'000;
        StandInOllama::install(models.path(), QStringLiteral("bulk"), bulk);
        // About 230 bytes an event: 70,000 come just under the client's cap, 100,000 pass it.
        for (const int tokens : {70'000, 100'000}) {
            StandInOllamaModel small;
            small.tokens = tokens;
            StandInOllama::install(models.path(), QStringLiteral("small%1").arg(tokens), small);
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:0"));
        environment.insert(QStringLiteral("OLLAMA_MODELS"), models.path());
        ollamaPort = startListening(ollama, QStringLiteral(TESSARY_STAND_IN_OLLAMA_BINARY), {QStringLiteral("serve")},
                                    environment);
        if (ollamaPort)
            bridgePort = startListening(bridge, QStringLiteral(TESSARY_BRIDGE_BINARY),
                                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--upstream"),
                                         QStringLiteral("http://127.0.0.1:%1").arg(ollamaPort),
                                         QStringLiteral("--upstream-kind"), QStringLiteral("ollama"),
                                         QStringLiteral("--output-root"), output.path()},
                                        QProcessEnvironment::systemEnvironment());
    }
    ~RelayStack()
    {
        for (QProcess *process : {&bridge, &ollama}) {
            process->terminate();
            if (!process->waitForFinished(30'000))
                process->kill();
            process->waitForFinished(30'000);
        }
    }

    bool isUp() const { return ollamaPort && bridgePort; }

    double bridgePeakMiB() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(bridge.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
        return -1;
    }
};

struct ReadReply {
    qint64 events = 0;
    qint64 bytes = 0;
    QList<qint64> delaysNs;
    double seconds = 0;
};

// Reads one streamed chat reply; the delay of each stamped event from its stamp to its arrival.
ReadReply readReply(const QUrl &url, const QJsonObject &body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = manager.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    ReadReply result;
    QByteArray partial;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        const qint64 arrival = nowNanoseconds();
        const QByteArray piece = reply->readAll();
        result.bytes += piece.size();
        partial += piece;
        qsizetype start = 0;
        for (qsizetype end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n', start)) {
            const QByteArrayView line = QByteArrayView(partial).sliced(start, end - start);
            start = end + 1;
            if (!line.startsWith("data: {"))
                continue;
            ++result.events;
            const qsizetype stamp = line.indexOf("\"T");
            if (stamp < 0)
                continue;
            const qsizetype stop = line.indexOf(';', stamp);
            if (stop > stamp)
                result.delaysNs.append(arrival - line.sliced(stamp + 2, stop - stamp - 2).toLongLong());
        }
        partial.remove(0, start);
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    result.seconds = double(timer.nsecsElapsed()) / 1e9;
    reply->deleteLater();
    return result;
}

QJsonObject chatBody(const QString &model, bool forBridge)
{
    QJsonObject body{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                            {QStringLiteral("content"), QStringLiteral("Hello")}}}}};
    if (forBridge)
        body.insert(QStringLiteral("job"), QUuid::createUuid().toString(QUuid::Id128));
    else {
        // What the bridge asks of the model server for the same chat.
        body.insert(QStringLiteral("stream"), true);
        body.insert(QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}});
    }
    return body;
}

double medianMs(QList<qint64> delays)
{
    if (delays.isEmpty())
        return -1;
    std::sort(delays.begin(), delays.end());
    return double(delays[delays.size() / 2]) / 1e6;
}

RelayStack &stack()
{
    static RelayStack shared;
    return shared;
}

QUrl bridgeChat()
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api/chat").arg(stack().bridgePort));
}

QUrl directChat()
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(stack().ollamaPort));
}

void relayLatency(benchmark::State &state)
{
    if (!stack().isUp()) {
        state.SkipWithError("the bridge or the stand-in did not start");
        return;
    }
    const QUrl direct = directChat();
    double directMs = 0;
    double relayedMs = 0;
    for (auto _ : state) {
        directMs = medianMs(readReply(direct, chatBody(QStringLiteral("timed"), false)).delaysNs);
        relayedMs = medianMs(readReply(bridgeChat(), chatBody(QStringLiteral("timed"), true)).delaysNs);
    }
    state.counters["directMedianMs"] = directMs;
    state.counters["relayedMedianMs"] = relayedMs;
    state.counters["addedMs"] = relayedMs - directMs;
}
BENCHMARK(relayLatency)->Unit(benchmark::kMillisecond)->Iterations(3);

void relayThroughput(benchmark::State &state)
{
    if (!stack().isUp()) {
        state.SkipWithError("the bridge or the stand-in did not start");
        return;
    }
    ReadReply direct;
    ReadReply relayed;
    for (auto _ : state) {
        direct = readReply(directChat(), chatBody(QStringLiteral("burst"), false));
        relayed = readReply(bridgeChat(), chatBody(QStringLiteral("burst"), true));
    }
    if (relayed.events != direct.events)
        state.SkipWithError("the relayed reply lost or added events");
    const double directRate = double(direct.events) / direct.seconds;
    const double relayedRate = double(relayed.events) / relayed.seconds;
    state.counters["events"] = double(relayed.events);
    state.counters["directEventsPerSecond"] = directRate;
    state.counters["eventsPerSecond"] = relayedRate;
    state.counters["relayedToDirect"] = relayedRate / directRate;
}
BENCHMARK(relayThroughput)->Unit(benchmark::kMillisecond)->Iterations(3);

void relayMemory(benchmark::State &state)
{
    if (!stack().isUp()) {
        state.SkipWithError("the bridge or the stand-in did not start");
        return;
    }
    ReadReply read;
    for (auto _ : state)
        read = readReply(bridgeChat(), chatBody(QStringLiteral("bulk"), true));
    state.counters["relayedMB"] = double(read.bytes) / 1e6;
    state.counters["bridgePeakMiB"] = stack().bridgePeakMiB();
}
BENCHMARK(relayMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The next event; a stream that failed ends here too (waitFor never returns from a throw).
struct NextEvent {
    std::optional<tessary::InferenceEvent> event;
    bool failed = false;
};

QCoro::Task<NextEvent> nextEvent(tessary::AsyncStream<tessary::InferenceEvent> &stream)
{
    NextEvent next;
    try {
        next.event = co_await stream.next();
    } catch (...) {
        next.failed = true;
    }
    co_return next;
}

void clientMemory(benchmark::State &state)
{
    using namespace tessary;
    if (!stack().isUp()) {
        state.SkipWithError("the bridge or the stand-in did not start");
        return;
    }
    double peakOverStart = 0;
    double events = 0;
    bool failed = false;
    for (auto _ : state) {
        KelvoInferenceBackend backend(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(stack().bridgePort)),
                                      std::make_shared<KelvoHTTPClient>());
        QCoreApplication::processEvents();
        resetPeakResidentBytes();
        const qint64 start = peakResidentBytes();
        AsyncStream<InferenceEvent> stream = backend.streamWithTools(
            {ChatMessage(ChatMessage::Role::user, QStringLiteral("Hi"))}, QStringLiteral("small%1").arg(state.range(0)),
            {}, std::nullopt, GenerationContext());
        if (!QCoro::waitFor(nextEvent(stream)).event) {
            state.SkipWithError("no first event");
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (!stream.isTerminated() && waited.elapsed() < 120'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        qint64 count = 1;
        for (;;) {
            const NextEvent next = QCoro::waitFor(nextEvent(stream));
            failed = next.failed;
            if (!next.event)
                break;
            ++count;
        }
        peakOverStart = double(peakResidentBytes() - start);
        events = double(count);
    }
    state.counters["peakOverStartMiB"] = peakOverStart / (1 << 20);
    state.counters["peakPerCapByte"] = peakOverStart / double(KelvoReplyLines::defaultMaximumReplyBytes);
    state.counters["eventsDelivered"] = events;
    state.counters["endedAtTheCap"] = failed ? 1 : 0;
}
BENCHMARK(clientMemory)->Arg(70'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
