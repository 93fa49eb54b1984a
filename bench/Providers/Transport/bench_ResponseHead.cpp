// Reply heads. A server that sends one header line without end, or header fields without
// end, through the transport: the request ends with the size error once the head passes its
// 64 KiB limit, and the process's peak memory ("peakGrowthMiB") grows by a few reads, not by
// the head ("headSentMiB": what the server got out before the client left). And an ordinary
// streamed reply of 16 MiB, read through the same reader (bytes per second).
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "EndlessHeadServer.h"
#include "LoopbackServer.h"
#include "PeakResidentMemory.h"
#include "ProviderHTTPTransport.h"
#include "ProviderTransportError.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace tessary::test;

namespace {

QCoro::Task<bool> endsTooLarge(ProviderHTTPTransport &transport, QUrl url, ResponsePolicy policy)
{
    // Named first: g++ 12 may destroy a temporary inside a co_await expression twice.
    ProviderRequest request{QNetworkRequest(url), "GET", {}};
    try {
        co_await transport.data(std::move(request), policy);
    } catch (const ProviderTransportError &error) {
        co_return error.errorCase() == ProviderTransportError::Case::responseTooLarge;
    }
    co_return false;
}

void endlessHead(benchmark::State &state)
{
    const auto shape = EndlessHeadServer::Shape(state.range(0));
    ProviderHTTPTransport transport;
    resetPeakResidentBytes();
    const qint64 baseline = peakResidentBytes();
    qint64 sent = 0;
    for (auto _ : state) {
        EndlessHeadServer server(shape);
        const ResponsePolicy policy{ProviderID::openAI, server.origin(), 16 << 20, true};
        if (!test::await(endsTooLarge(transport, server.origin().resolved(QUrl(QStringLiteral("/v1"))), policy)))
            state.SkipWithError("the head did not end with the size error");
        sent = std::max(sent, server.sent());
    }
    state.counters["headSentMiB"] = double(sent) / (1 << 20);
    state.counters["peakGrowthMiB"] = double(peakResidentBytes() - baseline) / (1 << 20);
}
BENCHMARK(endlessHead)
    ->Arg(int(EndlessHeadServer::Shape::oneField))
    ->Arg(int(EndlessHeadServer::Shape::manyFields))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

QCoro::Task<qint64> streamedBytes(ProviderHTTPTransport &transport, QUrl url, StreamPolicy policy)
{
    ProviderRequest request{QNetworkRequest(url), "POST", "{}"};
    AsyncStream<QByteArray> stream = transport.stream(std::move(request), policy);
    qint64 bytes = 0;
    while (auto chunk = co_await stream.next())
        bytes += chunk->size();
    co_return bytes;
}

void streamedReply(benchmark::State &state)
{
    const QByteArray part(64 * 1024, 'x');
    LoopbackServer server;
    ProviderHTTPTransport transport;
    const StreamPolicy policy{ProviderID::openAI, server.origin(), 32 << 20, true};
    qint64 total = 0;
    for (auto _ : state) {
        LoopbackReply reply(200);
        reply.chunked();
        for (int i = 0; i < 256; ++i)
            reply.part(part);
        server.enqueue(reply);
        total += test::await(streamedBytes(transport, server.url(QStringLiteral("/v1")), policy));
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(streamedReply)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
