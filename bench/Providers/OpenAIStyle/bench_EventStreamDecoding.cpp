// Decoding a streamed chat reply: server-sent event framing, chunk decoding and event
// construction, as the OpenAI stream loop and the shared engine run them for every body chunk
// the transport delivers. Reported in bytes per second for 10 MB and 100 MB streams: the cost
// must be linear in the stream's length.

#include "OpenAIChatStreamReader.h"
#include "OpenAIStyleStreamReader.h"
#include "ServerSentEventDecoder.h"
#include "StreamBenchDriver.h"

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// A reply as OpenAI streams it: one chunk object per token, with the usual envelope.
QByteArray openAIStream(qsizetype targetBytes)
{
    static const char *const words[] = {
        " the",   " stream", " of", " tokens", " arrives",        ",", " é", " 😀", " and", " decoding",
        " keeps", " up",     ".",   "\\n",     " \\\"quoted\\\"", " x"};
    QByteArray stream;
    stream.reserve(targetBytes + 512);
    for (qsizetype i = 0; stream.size() < targetBytes; ++i) {
        stream += "data: {\"id\":\"chatcmpl-9xYzAbCdEfGhIjKlMnOp\",\"object\":\"chat.completion.chunk\","
                  "\"created\":1712345678,\"model\":\"gpt-5.4-2026-01-01\",\"system_fingerprint\":\"fp_0123456789\","
                  "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"";
        stream += words[i % std::size(words)];
        stream += "\"},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
    }
    stream += "data: {\"id\":\"chatcmpl-9xYzAbCdEfGhIjKlMnOp\",\"choices\":[{\"index\":0,\"delta\":{},"
              "\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5}}\n\n";
    stream += "data: [DONE]\n\n";
    return stream;
}

// The OpenAI adapter's loop: reasoning, text, tool calls, usage, "[DONE]".
void BM_OpenAIChatStream(benchmark::State &state)
{
    bench::benchmarkReplyDecoding(state, openAIStream,
                                  [] { return OpenAIChatStreamReader(QStringLiteral("sk-benchmark")); });
}

// The shared engine's loop over the same reply.
void BM_OpenAIStyleEngineStream(benchmark::State &state)
{
    bench::benchmarkReplyDecoding(state, openAIStream, [] {
        return OpenAIStyleStreamReader({ProviderID::mistral, false, false, QStringLiteral("sk-benchmark")});
    });
}

// Framing alone, for comparison.
void BM_ServerSentEventFraming(benchmark::State &state)
{
    const QByteArray &stream = bench::streamOfSize(openAIStream, state.range(0) * 1'000'000);
    for (auto _ : state) {
        ServerSentEventDecoder decoder;
        qsizetype payloads = 0;
        bench::feedInChunks(stream, [&](QByteArrayView chunk) {
            payloads += decoder.append(chunk).size();
            return false;
        });
        benchmark::DoNotOptimize(payloads);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

} // namespace

BENCHMARK(BM_OpenAIChatStream)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAIStyleEngineStream)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerSentEventFraming)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
