// Decoding a streamed Anthropic reply: server-sent event framing, event decoding and event
// construction, as the reply's producer runs them for every body chunk the transport
// delivers. Reported in bytes per second for 10 MB and 100 MB streams: the cost must be
// linear in the stream's length, and at least 200 MB/s on one core.

#include "AnthropicStreamReader.h"
#include "StreamBenchDriver.h"

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

QByteArray delta(int index, const char *type, const char *field, const char *text)
{
    return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":" + QByteArray::number(index)
           + ",\"delta\":{\"type\":\"" + type + "\",\"" + field + "\":\"" + text + "\"}}\n\n";
}

// A reply as Anthropic streams it: a thinking block, then text in small deltas with the odd
// ping, a tool call whose input arrives in fragments, usage and the end.
QByteArray anthropicStream(qsizetype targetBytes)
{
    static const char *const words[] = {
        " the", " stream",   " of",    " tokens", " arrives", ",",   " \xc3\xa9",       " \xf0\x9f\x98\x80",
        " and", " decoding", " keeps", " up",     ".",        "\\n", " \\\"quoted\\\"", " x"};
    QByteArray stream;
    stream.reserve(targetBytes + 4096);
    stream +=
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_01XFDUDYJgAACzvnptvVoYEL\","
        "\"type\":\"message\",\"role\":\"assistant\",\"content\":[],\"model\":\"claude-sonnet-4-6\","
        "\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":25,\"output_tokens\":1}}}\n\n";
    stream += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
              "{\"type\":\"thinking\",\"thinking\":\"\",\"signature\":\"\"}}\n\n";
    for (int i = 0; i < 200; ++i)
        stream += delta(0, "thinking_delta", "thinking", words[i % std::size(words)]);
    stream += delta(0, "signature_delta", "signature", "EqQBCgIYAhIM1gbcDa9GJwZA2b3hGgxBdjrkzLoky3dl1pkiMOYds");
    stream += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n";
    stream += "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":"
              "{\"type\":\"text\",\"text\":\"\"}}\n\n";
    const qsizetype tail = 2048;
    for (qsizetype i = 0; stream.size() < targetBytes - tail; ++i) {
        stream += delta(1, "text_delta", "text", words[i % std::size(words)]);
        if (i % 500 == 499)
            stream += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
    }
    stream += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":1}\n\n";
    stream +=
        "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":2,\"content_block\":"
        "{\"type\":\"tool_use\",\"id\":\"toolu_01T1x1fJ34qAmk2tNTrN7Up6\",\"name\":\"get_weather\",\"input\":{}}}\n\n";
    for (const char *piece : {"{\\\"location\\\":", " \\\"San Fra", "ncisco, CA\\\"", "}"})
        stream += delta(2, "input_json_delta", "partial_json", piece);
    stream += "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":2}\n\n";
    stream += "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\","
              "\"stop_sequence\":null},\"usage\":{\"output_tokens\":89}}\n\n";
    stream += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    return stream;
}

void BM_AnthropicStream(benchmark::State &state)
{
    bench::benchmarkReplyDecoding(state, anthropicStream,
                                  [] { return AnthropicStreamReader(QStringLiteral("sk-ant-benchmark")); });
}

} // namespace

BENCHMARK(BM_AnthropicStream)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
