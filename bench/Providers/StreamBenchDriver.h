#pragma once

// The one loop every streamed-reply decoding benchmark measures, for event-stream and
// newline-delimited readers alike: the reply's body handed to a fresh reader in the chunks a
// transport delivers, as the reply's producer does, events counted and text touched.
// Reported in bytes per second for streams of the sizes the benchmark's argument names in MB.

#include "InferenceEvent.h"

#include <QByteArray>
#include <QByteArrayView>

#include <benchmark/benchmark.h>

#include <map>

namespace tessary::bench {

inline constexpr qsizetype transportChunkBytes = 16 * 1024;

// A stream of about `bytes` bytes from `make`, built once per size and kept.
inline const QByteArray &streamOfSize(QByteArray (*make)(qsizetype), qsizetype bytes)
{
    static std::map<std::pair<QByteArray (*)(qsizetype), qsizetype>, QByteArray> streams;
    auto it = streams.find({make, bytes});
    if (it == streams.end())
        it = streams.emplace(std::pair(make, bytes), make(bytes)).first;
    return it->second;
}

// `body` in transport-sized chunks, handed to `consume` until it says it is done.
template <class Consume>
bool feedInChunks(const QByteArray &body, Consume consume)
{
    for (qsizetype at = 0; at < body.size(); at += transportChunkBytes) {
        if (consume(QByteArrayView(body).sliced(at, qMin(transportChunkBytes, body.size() - at))))
            return true;
    }
    return false;
}

// Reads the stream `make` builds (of state.range(0) MB) with a fresh reader from `makeReader`
// per iteration; a stream that does not complete fails the benchmark.
template <class MakeReader>
void benchmarkReplyDecoding(benchmark::State &state, QByteArray (*make)(qsizetype), MakeReader makeReader)
{
    const QByteArray &stream = streamOfSize(make, state.range(0) * 1'000'000);
    qint64 events = 0;
    for (auto _ : state) {
        auto reader = makeReader();
        qint64 textUnits = 0;
        const auto sink = [&](InferenceEvent &&event) {
            ++events;
            if (event.kind() == InferenceEvent::Kind::token || event.kind() == InferenceEvent::Kind::thinkingDelta)
                textUnits += event.text().size();
        };
        if (!feedInChunks(stream, [&](QByteArrayView chunk) { return reader.append(chunk, sink, {}); }))
            state.SkipWithError("the stream did not complete");
        benchmark::DoNotOptimize(textUnits);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["events"] = benchmark::Counter(double(events), benchmark::Counter::kAvgIterations);
}

} // namespace tessary::bench
