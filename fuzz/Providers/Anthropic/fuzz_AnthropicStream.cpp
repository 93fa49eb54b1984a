// Feeds arbitrary bytes to the Anthropic stream reader (event framing, event decoding, tool
// input fragments, thinking blocks and the wire-error table), whole and cut, through the
// event-stream family's read loop (StreamFuzzDriver.h).
#include "AnthropicStreamReader.h"
#include "StreamFuzzDriver.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::fuzzEventStreamReader(
        data, size, [] { return AnthropicStreamReader(QStringLiteral("sk-ant-fuzz")); }, ProviderID::anthropic,
        QStringLiteral("sk-ant-fuzz"));
    return 0;
}
