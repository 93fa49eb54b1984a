// Decoding a streamed chat reply: server-sent event framing, chunk decoding and event
// construction, as the OpenAI stream loop and the shared engine run them for every body chunk
// the transport delivers. Reported in bytes per second for 10 MB and 100 MB streams: the cost
// must be linear in the stream's length.

#include "OpenAIChatStreamReader.h"
#include "OpenAIStyleStreamReader.h"
#include "ServerSentEventDecoder.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace tessary;

namespace {

constexpr qsizetype transportChunkBytes = 16 * 1024;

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

const QByteArray &streamOfSize(qsizetype bytes)
{
    static std::map<qsizetype, QByteArray> streams;
    auto it = streams.find(bytes);
    if (it == streams.end())
        it = streams.emplace(bytes, openAIStream(bytes)).first;
    return it->second;
}

template <class Reader>
void decodeStream(benchmark::State &state, Reader makeReader)
{
    const QByteArray &stream = streamOfSize(state.range(0) * 1'000'000);
    qint64 events = 0;
    for (auto _ : state) {
        auto reader = makeReader();
        qint64 textUnits = 0;
        const auto sink = [&](InferenceEvent &&event) {
            ++events;
            if (event.kind() == InferenceEvent::Kind::token)
                textUnits += event.text().size();
        };
        bool done = false;
        for (qsizetype at = 0; at < stream.size() && !done; at += transportChunkBytes)
            done =
                reader.append(QByteArrayView(stream).sliced(at, qMin(transportChunkBytes, stream.size() - at)), sink);
        if (!done)
            state.SkipWithError("the stream did not complete");
        benchmark::DoNotOptimize(textUnits);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["events"] = benchmark::Counter(double(events), benchmark::Counter::kAvgIterations);
}

// The OpenAI adapter's loop: reasoning, text, tool calls, usage, "[DONE]".
void BM_OpenAIChatStream(benchmark::State &state)
{
    decodeStream(state, [] { return OpenAIChatStreamReader(QStringLiteral("sk-benchmark")); });
}

// The shared engine's loop over the same reply.
void BM_OpenAIStyleEngineStream(benchmark::State &state)
{
    decodeStream(state, [] {
        return OpenAIStyleStreamReader({ProviderID::mistral, false, false, QStringLiteral("sk-benchmark")});
    });
}

// Framing alone, for comparison.
void BM_ServerSentEventFraming(benchmark::State &state)
{
    const QByteArray &stream = streamOfSize(state.range(0) * 1'000'000);
    for (auto _ : state) {
        ServerSentEventDecoder decoder;
        qsizetype payloads = 0;
        for (qsizetype at = 0; at < stream.size(); at += transportChunkBytes)
            payloads +=
                decoder.append(QByteArrayView(stream).sliced(at, qMin(transportChunkBytes, stream.size() - at))).size();
        benchmark::DoNotOptimize(payloads);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

} // namespace

BENCHMARK(BM_OpenAIChatStream)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAIStyleEngineStream)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServerSentEventFraming)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
