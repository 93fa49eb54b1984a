// Decoding a streamed Gemini reply: server-sent event framing (CRLF, as the service sends
// it), payload classification and decoding, and event construction, as the reply's producer
// runs them for every body chunk the transport delivers. Reported in bytes per second for
// 10 MB and 100 MB streams: the cost must be linear in the stream's length, and at least
// 200 MB/s on one core.

#include "GeminiStreamReader.h"
#include "StreamBenchDriver.h"

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

QByteArray textPart(const char *text, bool thought)
{
    return QByteArray("data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"") + text + "\""
           + (thought ? ",\"thought\": true" : "")
           + "}],\"role\": \"model\"},\"index\": 0}],\"usageMetadata\": {\"promptTokenCount\": 25,"
             "\"totalTokenCount\": 25,\"promptTokensDetails\": [{\"modality\": \"TEXT\",\"tokenCount\": 25}]},"
             "\"modelVersion\": \"gemini-3.1-pro-preview\",\"responseId\": \"2b0aaZPkEcW2vdIPp8aJ0AM\"}\r\n\r\n";
}

// A reply as Gemini streams it: thought summaries, then text a few words per response with
// usage on each, a function call with its signature, and the finishing response.
QByteArray geminiStream(qsizetype targetBytes)
{
    static const char *const pieces[] = {
        "The stream of tokens arrives, and decoding keeps up.",
        " Caf\xc3\xa9 \xf0\x9f\x98\x80 \\\"quoted\\\" text\\n",
        " with a second sentence of moderate length, as models write them",
        ".",
    };
    QByteArray stream;
    stream.reserve(targetBytes + 4096);
    for (int i = 0; i < 50; ++i)
        stream += textPart("**Weighing the request** I consider what the user asks for.", true);
    const qsizetype tail = 2048;
    for (qsizetype i = 0; stream.size() < targetBytes - tail; ++i)
        stream += textPart(pieces[i % std::size(pieces)], false);
    stream += "data: {\"candidates\": [{\"content\": {\"parts\": [{\"functionCall\": {\"name\": \"get_weather\","
              "\"args\": {\"location\": \"San Francisco, CA\",\"unit\": \"celsius\"}},\"thoughtSignature\": "
              "\"CiQB0e2Kb3dRh+BYdbZvmulSN2Pwwc75DsB2VbxCnRXaOyCaR2kSPQHR7YpvVqFn2Yn0SUGXSoQ=\"}],\"role\": "
              "\"model\"},\"index\": 0}]}\r\n\r\n";
    stream += "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"\"}],\"role\": \"model\"},"
              "\"finishReason\": \"STOP\",\"index\": 0}],\"usageMetadata\": {\"promptTokenCount\": 25,"
              "\"candidatesTokenCount\": 9000,\"totalTokenCount\": 9025}}\r\n\r\n";
    return stream;
}

void BM_GeminiStream(benchmark::State &state)
{
    bench::benchmarkReplyDecoding(state, geminiStream,
                                  [] { return GeminiStreamReader(QStringLiteral("AIza-benchmark")); });
}

} // namespace

BENCHMARK(BM_GeminiStream)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
