// Memory while a fast server fills the stream cap with small token events and the consumer is
// behind: the events wait in the stream's buffer, joined where they can be, so the peak stays
// within about twice the stream's bytes over what the process held before. The consumer reads
// the first event, then nothing until the stream has ended, and then everything.
#include "AsyncStream.h"
#include "LoopbackServer.h"
#include "OpenAIChatBackend.h"
#include "ProviderHTTPTransport.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace tessary::test;

namespace {

// Resident set high-water mark in bytes; resettable through clear_refs.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// One token event per word, as OpenAI sends them, sent in 16 KiB parts.
QList<QByteArray> tokenStream(qint64 bytes, qint64 *total)
{
    QList<QByteArray> parts;
    QByteArray part;
    *total = 0;
    for (qint64 i = 0; *total + part.size() < bytes - 256; ++i) {
        part += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                "\"delta\":{\"content\":\" w";
        part += QByteArray::number(i % 1000);
        part += "\"},\"finish_reason\":null}]}\n\n";
        if (part.size() >= 16 * 1024) {
            *total += part.size();
            parts.append(std::exchange(part, {}));
        }
    }
    part += "data: {\"id\":\"chatcmpl-1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
            "data: [DONE]\n\n";
    *total += part.size();
    parts.append(part);
    return parts;
}

QCoro::Task<std::optional<InferenceEvent>> nextEvent(AsyncStream<InferenceEvent> &stream)
{
    co_return co_await stream.next();
}

void streamBehindConsumer(benchmark::State &state)
{
    const qint64 target = state.range(0);
    qint64 streamBytes = 0;
    const QList<QByteArray> parts = tokenStream(target, &streamBytes);
    double peakOverStart = 0;
    double events = 0;
    for (auto _ : state) {
        LoopbackServer server{LoopbackServer::Tls::trusted};
        server.enqueue(LoopbackReply::eventStream(parts));
        OpenAIAdapter::Configuration configuration;
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        configuration.transport = std::make_shared<ProviderHTTPTransport>(tls);
        configuration.credential = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QStringLiteral("sk-bench"));
        };
        configuration.origin = server.origin();
        OpenAIChatBackend backend{OpenAIAdapter(std::move(configuration))};

        QCoreApplication::processEvents();
        resetPeak();
        const qint64 start = peakResidentBytes();
        AsyncStream<InferenceEvent> stream =
            backend.streamWithTools({ChatMessage(ChatMessage::Role::user, QStringLiteral("Hi"))},
                                    QStringLiteral("gpt-5.4"), {}, std::nullopt, GenerationContext());
        if (!QCoro::waitFor(nextEvent(stream))) {
            state.SkipWithError("no first event");
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (!stream.isTerminated() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (!stream.isTerminated()) {
            state.SkipWithError("the stream did not end");
            return;
        }
        qint64 count = 1;
        while (QCoro::waitFor(nextEvent(stream)))
            ++count;
        peakOverStart = double(peakResidentBytes() - start);
        events = double(count);
    }
    state.counters["streamMiB"] = double(streamBytes) / (1 << 20);
    state.counters["peakOverStartMiB"] = peakOverStart / (1 << 20);
    state.counters["peakPerStreamByte"] = peakOverStart / double(streamBytes);
    state.counters["eventsDelivered"] = events;
}
BENCHMARK(streamBehindConsumer)->Arg(100'000)->Arg(16'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication application(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
