// Reading a streamed Ollama chat reply: line framing (with its check of every line), line
// decoding and event construction, as the chat backend runs them for every body chunk the
// transport delivers. Reported in bytes per second for 10 MB and 100 MB replies: the cost must
// be linear in the reply's length.

#include "NDJSONLineBuffer.h"
#include "OllamaChatStreamReader.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace tessary;

namespace {

constexpr qsizetype transportChunkBytes = 16 * 1024;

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

const QByteArray &streamOfSize(qsizetype bytes)
{
    static std::map<qsizetype, QByteArray> streams;
    auto it = streams.find(bytes);
    if (it == streams.end())
        it = streams.emplace(bytes, ollamaStream(bytes)).first;
    return it->second;
}

// The chat backend's loop: framing, decoding, events.
void BM_OllamaChatStream(benchmark::State &state)
{
    const QByteArray &stream = streamOfSize(state.range(0) * 1'000'000);
    qint64 events = 0;
    for (auto _ : state) {
        OllamaChatStreamReader reader(QStringLiteral("ollama-benchmark-key"));
        qint64 textUnits = 0;
        const OllamaChatStreamReader::EventSink sink = [&](InferenceEvent &&event) {
            ++events;
            if (event.kind() == InferenceEvent::Kind::token || event.kind() == InferenceEvent::Kind::thinkingDelta)
                textUnits += event.text().size();
        };
        bool done = false;
        for (qsizetype at = 0; at < stream.size() && !done; at += transportChunkBytes)
            done = reader.append(QByteArrayView(stream).sliced(at, qMin(transportChunkBytes, stream.size() - at)), sink,
                                 {});
        if (!done)
            state.SkipWithError("the reply did not complete");
        benchmark::DoNotOptimize(textUnits);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["events"] = benchmark::Counter(double(events), benchmark::Counter::kAvgIterations);
}

// Framing alone, for comparison.
void BM_NDJSONFraming(benchmark::State &state)
{
    const QByteArray &stream = streamOfSize(state.range(0) * 1'000'000);
    for (auto _ : state) {
        NDJSONLineBuffer buffer;
        qsizetype lines = 0;
        const NDJSONLineBuffer::LineHandler count = [&lines](QByteArrayView) {
            ++lines;
            return true;
        };
        for (qsizetype at = 0; at < stream.size(); at += transportChunkBytes)
            buffer.read(QByteArrayView(stream).sliced(at, qMin(transportChunkBytes, stream.size() - at)), count);
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

} // namespace

BENCHMARK(BM_OllamaChatStream)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NDJSONFraming)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
