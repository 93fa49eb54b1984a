// Compressed reply bodies. Inflating a gzip event stream chunk by chunk, as the transport does
// (decoded bytes per second). And a compression bomb, 1 GiB of zeros in about 1 MiB of gzip,
// sent through the transport under a 16 MiB limit: the request ends with the size error, and
// the process's peak memory ("peakGrowthMiB") grows by about the limit, not by the bomb.
#include <QCoro/QCoroTask>

#include "AwaitTask.h"
#include "CompressedBodies.h"
#include "HTTPContentDecoder.h"
#include "LoopbackServer.h"
#include "ProviderHTTPTransport.h"
#include "ProviderTransportError.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace tessary;
using namespace tessary::test;

namespace {

qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

QByteArray eventStream(qsizetype targetBytes)
{
    QByteArray stream;
    for (qint64 i = 0; stream.size() < targetBytes; ++i) {
        stream += "data: {\"id\":\"chatcmpl-9xYzAbCdEfGhIjKlMnOp\",\"object\":\"chat.completion.chunk\","
                  "\"choices\":[{\"index\":0,\"delta\":{\"content\":\" token ";
        stream += QByteArray::number(i);
        stream += "\"},\"finish_reason\":null}]}\n\n";
    }
    return stream;
}

void inflateEventStream(benchmark::State &state)
{
    const QByteArray body = gzipped(eventStream(10'000'000));
    constexpr qsizetype chunkBytes = 16 * 1024;
    qint64 decoded = 0;
    for (auto _ : state) {
        auto decoder = HTTPContentDecoder::forContentEncoding("gzip");
        for (qsizetype at = 0; at < body.size(); at += chunkBytes)
            decoded += decoder
                           ->decode(QByteArrayView(body).sliced(at, qMin(chunkBytes, body.size() - at)),
                                    std::numeric_limits<qint64>::max())
                           .size();
    }
    state.SetBytesProcessed(decoded);
    state.counters["compressedMiB"] = double(body.size()) / (1 << 20);
}
BENCHMARK(inflateEventStream)->Unit(benchmark::kMillisecond);

QCoro::Task<bool> endsTooLarge(ProviderHTTPTransport &transport, const QUrl &url, ResponsePolicy policy)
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

void gzipBomb(benchmark::State &state)
{
    static const qint64 baseline = peakResidentBytes();
    const QByteArray bomb = gzipOfZeros(1024);
    LoopbackServer server;
    ProviderHTTPTransport transport;
    const ResponsePolicy policy{ProviderID::openAI, server.origin(), 16 << 20, true};
    for (auto _ : state) {
        server.enqueue(LoopbackReply(200).header("Content-Encoding", "gzip").body(bomb));
        if (!test::await(endsTooLarge(transport, server.url(QStringLiteral("/v1")), policy)))
            state.SkipWithError("the bomb did not end with the size error");
    }
    state.counters["bombMiB"] = double(bomb.size()) / (1 << 20);
    state.counters["peakGrowthMiB"] = double(peakResidentBytes() - baseline) / (1 << 20);
}
BENCHMARK(gzipBomb)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
