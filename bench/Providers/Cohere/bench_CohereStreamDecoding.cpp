// Decoding a streamed Cohere reply: server-sent event framing ("event:" and "data:" lines),
// event decoding, the event table and event construction, as the reply's producer runs them
// for every body chunk the transport delivers. Reported in bytes per second for 10 MB and
// 100 MB streams: the cost must be linear in the stream's length, and at least 200 MB/s on
// one core.

#include "CohereStreamReader.h"
#include "StreamBenchDriver.h"

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

QByteArray contentDelta(const char *text)
{
    return QByteArray("event: content-delta\ndata: {\"id\":\"7c1e3f0a-5b2d-4c8e-9f61-2a4b6d8e0c13\",\"type\":"
                      "\"content-delta\",\"index\":0,\"delta\":{\"message\":{\"content\":{\"text\":\"")
           + text + "\"}}},\"logprobs\":null}\n\n";
}

// A reply as Cohere streams it: the message start, a tool plan, text a few words per event,
// a citation, a tool call in fragments, and the message end with usage.
QByteArray cohereStream(qsizetype targetBytes)
{
    static const char *const pieces[] = {
        "The stream of tokens arrives, and decoding keeps up.",
        " Caf\xc3\xa9 \xf0\x9f\x98\x80 \\\"quoted\\\" text\\n",
        " with a second sentence of moderate length, as models write them",
        ".",
    };
    QByteArray stream;
    stream.reserve(targetBytes + 4096);
    stream += "event: message-start\ndata: {\"id\":\"7c1e3f0a\",\"type\":\"message-start\",\"delta\":{\"message\":{"
              "\"role\":\"assistant\",\"content\":[],\"tool_plan\":\"\",\"tool_calls\":[],\"citations\":[]}}}\n\n";
    for (int i = 0; i < 50; ++i)
        stream += "event: tool-plan-delta\ndata: {\"type\":\"tool-plan-delta\",\"delta\":{\"message\":{\"tool_plan\":"
                  "\"I will look up the weather first.\"}}}\n\n";
    stream += "event: content-start\ndata: {\"type\":\"content-start\",\"index\":0,\"delta\":{\"message\":{"
              "\"content\":{\"type\":\"text\",\"text\":\"\"}}}}\n\n";
    const qsizetype tail = 4096;
    for (qsizetype i = 0; stream.size() < targetBytes - tail; ++i)
        stream += contentDelta(pieces[i % std::size(pieces)]);
    stream += "event: citation-start\ndata: {\"type\":\"citation-start\",\"index\":0,\"delta\":{\"message\":{"
              "\"citations\":{\"start\":4,\"end\":9,\"text\":\"tokens\",\"sources\":[{\"type\":\"document\",\"id\":"
              "\"doc-0\",\"document\":{\"id\":\"doc-0\",\"title\":\"Streams\",\"url\":\"https://example.com/s\"}}]}}}}"
              "\n\n";
    stream += "event: content-end\ndata: {\"type\":\"content-end\",\"index\":0}\n\n";
    stream += "event: tool-call-start\ndata: {\"type\":\"tool-call-start\",\"index\":0,\"delta\":{\"message\":{"
              "\"tool_calls\":{\"id\":\"get_weather_7\",\"type\":\"function\",\"function\":{\"name\":\"get_weather\","
              "\"arguments\":\"\"}}}}}\n\n";
    stream += "event: tool-call-delta\ndata: {\"type\":\"tool-call-delta\",\"index\":0,\"delta\":{\"message\":{"
              "\"tool_calls\":{\"function\":{\"arguments\":\"{\\\"location\\\": \\\"San Francisco, CA\\\"}\"}}}}}\n\n";
    stream += "event: tool-call-end\ndata: {\"type\":\"tool-call-end\",\"index\":0}\n\n";
    stream += "event: message-end\ndata: {\"type\":\"message-end\",\"delta\":{\"finish_reason\":\"TOOL_CALL\","
              "\"usage\":{\"billed_units\":{\"input_tokens\":25,\"output_tokens\":9000},\"tokens\":{\"input_tokens\":"
              "520,\"output_tokens\":9000}}}}\n\n";
    return stream;
}

void BM_CohereStream(benchmark::State &state)
{
    bench::benchmarkReplyDecoding(state, cohereStream,
                                  [] { return CohereStreamReader(QStringLiteral("co-benchmark")); });
}

} // namespace

BENCHMARK(BM_CohereStream)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
