// Reading a streamed Ollama chat reply: line framing (with its check of every line), line
// decoding and event construction, as the chat backend runs them for every body chunk the
// transport delivers. Reported in bytes per second for 10 MB and 100 MB replies: the cost must
// be linear in the reply's length.

#include "NDJSONLineBuffer.h"
#include "OllamaChatStreamReader.h"
#include "StreamBenchDriver.h"

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// A reply as Ollama streams it: one object per token with its envelope, some of them thinking.
QByteArray ollamaStream(qsizetype targetBytes)
{
    static const char *const words[] = {
        " the", " stream",  " of",    " tokens", " arrives", ",",   " \xC3\xA9",       " \xF0\x9F\x98\x80",
        " and", " framing", " keeps", " up",     ".",        "\\n", " \\\"quoted\\\"", " x"};
    QByteArray stream;
    stream.reserve(targetBytes + 512);
    for (qsizetype i = 0; stream.size() < targetBytes; ++i) {
        stream += "{\"model\":\"gpt-oss:120b\",\"created_at\":\"2025-08-05T12:34:56.789012345Z\",\"message\":{\"role\":"
                  "\"assistant\",\"content\":\"";
        if (i % 8 == 0)
            stream += "\",\"thinking\":\""; // empty text, this token as thinking
        stream += words[i % std::size(words)];
        stream += "\"},\"done\":false}\n";
    }
    stream +=
        "{\"model\":\"gpt-oss:120b\",\"created_at\":\"2025-08-05T12:35:56.1Z\",\"message\":{\"role\":\"assistant\","
        "\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\",\"total_duration\":4883583458,\"load_duration\":"
        "1334875,\"prompt_eval_count\":26,\"prompt_eval_duration\":342546000,\"eval_count\":282,\"eval_"
        "duration\":4535599000}\n";
    return stream;
}

// The chat backend's loop: framing, decoding, events.
void BM_OllamaChatStream(benchmark::State &state)
{
    bench::benchmarkReplyDecoding(state, ollamaStream,
                                  [] { return OllamaChatStreamReader(QStringLiteral("ollama-benchmark-key")); });
}

// Framing alone, for comparison.
void BM_NDJSONFraming(benchmark::State &state)
{
    const QByteArray &stream = bench::streamOfSize(ollamaStream, state.range(0) * 1'000'000);
    for (auto _ : state) {
        NDJSONLineBuffer buffer;
        qsizetype lines = 0;
        const NDJSONLineBuffer::LineHandler count = [&lines](QByteArrayView) {
            ++lines;
            return true;
        };
        bench::feedInChunks(stream, [&](QByteArrayView chunk) {
            buffer.read(chunk, count);
            return false;
        });
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

} // namespace

BENCHMARK(BM_OllamaChatStream)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NDJSONFraming)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
