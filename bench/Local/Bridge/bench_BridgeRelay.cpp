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
//  - replyIntoChatView: a reply that takes 4 or 15.5 MiB on the wire (the bridge client takes 16),
//    of 1,000-byte or of 16-byte tokens, read by the chat view model from the bridge and shown by
//    the chat view, as in the app. "peakOverStartMiB"
//    is this process's peak resident memory over what it held before (within twice the reply
//    plus a constant), "cpuSeconds" its processor time, and "lagSeconds" how much longer than a
//    bare reader of the same reply it took to have it all on screen (within a second).
// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "AsyncStream.h"
#include "KelvoReplyLines.h"
#include "OllamaBridgeStack.h"
#include "PeakResidentMemory.h"

#include "ChatView.h"
#include "ChatViewModel.h"
#include "InMemoryChatConversationStore.h"
#include "KelvoHTTPClient.h"
#include "KelvoInferenceBackend.h"
#include "MessageContentView.h"
#include "MessageRow.h"
#include "StandInOllama.h"
#include "TranscriptView.h"
#include "UserDefaults.h"

#include <QApplication>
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

using namespace tessary;
using namespace tessary::test;

namespace {

qint64 nowNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// What the bridge sends around each token's text.
constexpr int relayedEventBytes = 240;

QString replyModel(int tenthsOfMiB, int tokenBytes)
{
    return QStringLiteral("reply-%1-%2b").arg(tenthsOfMiB).arg(tokenBytes);
}

// Counted without making the UTF-8 copy, which would be larger than what is measured.
qint64 utf8Size(QStringView text)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            bytes += 4;
            ++i;
        } else {
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    return bytes;
}

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct RelayStack : OllamaBridgeStack {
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
        for (const int tenthsOfMiB : {40, 155}) {
            for (const int tokenBytes : {1'000, 16}) {
                StandInOllamaModel reply;
                reply.tokens = int(qint64(tenthsOfMiB) * (1 << 20) / 10 / (tokenBytes + relayedEventBytes));
                reply.tokenBytes = tokenBytes;
                StandInOllama::install(models.path(), replyModel(tenthsOfMiB, tokenBytes), reply);
            }
        }

        start();
    }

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

void replyIntoChatView(benchmark::State &state)
{
    if (!stack().isUp()) {
        state.SkipWithError("the bridge or the stand-in did not start");
        return;
    }
    const QString model = replyModel(int(state.range(0)), int(state.range(1)));
    double peakOverStart = 0;
    double cpu = 0;
    double appSeconds = 0;
    double directSeconds = 0;
    qint64 replyBytes = 0;
    qint64 streamBytes = 0;
    for (auto _ : state) {
        auto defaults = UserDefaults::temporary();
        defaults->setString(ChatViewModel::selectedModelKey(), model);
        ChatViewModel::Configuration configuration;
        configuration.service = std::make_shared<KelvoInferenceBackend>(
            QUrl(QStringLiteral("http://127.0.0.1:%1").arg(stack().bridgePort)), std::make_shared<KelvoHTTPClient>());
        configuration.defaults = defaults.get();
        configuration.conversationStore = std::make_shared<InMemoryChatConversationStore>();
        ChatViewModel chat(configuration);
        ChatView view(chat, true, {});
        view.resize(900, 700);
        view.show();
        QCoreApplication::processEvents();
        // How fast the bridge hands the reply to a reader that only reads it.
        const ReadReply direct = readReply(bridgeChat(), chatBody(model, true));
        directSeconds = direct.seconds;
        streamBytes = direct.bytes;

        QCoreApplication::processEvents();
        resetPeakResidentBytes();
        const qint64 start = peakResidentBytes();
        const double cpuStart = processSeconds();
        QElapsedTimer elapsed;
        elapsed.start();
        chat.setDraft(QStringLiteral("Write it all."));
        chat.send();
        while (chat.isGenerating())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Shown: the last render of the reply done and laid out.
        const ChatMessage reply = chat.activeConversation()->messages.last();
        if (auto *row = qobject_cast<MessageRow *>(view.transcript()->rowWidget(reply.id)))
            row->contentView()->flush();
        QCoreApplication::sendPostedEvents();
        view.repaint();
        appSeconds = double(elapsed.nsecsElapsed()) / 1e9;
        cpu = processSeconds() - cpuStart;
        peakOverStart = double(peakResidentBytes() - start);
        replyBytes = utf8Size(reply.content);
        if (chat.errorMessage()
            || reply.content.size() < streamBytes * state.range(1) / (state.range(1) + relayedEventBytes) * 9 / 10)
            state.SkipWithError("the reply did not arrive whole");
    }
    state.counters["streamMiB"] = double(streamBytes) / (1 << 20);
    state.counters["replyMiB"] = double(replyBytes) / (1 << 20);
    state.counters["peakOverStartMiB"] = peakOverStart / (1 << 20);
    state.counters["peakPerReplyByte"] = peakOverStart / double(std::max<qint64>(1, replyBytes));
    state.counters["cpuSeconds"] = cpu;
    state.counters["appSeconds"] = appSeconds;
    state.counters["directSeconds"] = directSeconds;
    state.counters["lagSeconds"] = appSeconds - directSeconds;
}
BENCHMARK(replyIntoChatView)
    ->ArgNames({"tenthsOfMiB", "tokenBytes"})
    ->ArgsProduct({{40, 155}, {1'000, 16}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
