// Feeds arbitrary bytes to the Gemini stream reader (event framing, payload classification
// and decoding, the wire-error tables), whole and cut, through the event-stream family's read
// loop (StreamFuzzDriver.h), and to the payload classifier alone, which sorts or refuses.
#include "GeminiAdapter.h"
#include "GeminiStreamReader.h"
#include "StreamFuzzDriver.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::fuzzEventStreamReader(
        data, size, [] { return GeminiStreamReader(QStringLiteral("AIza-fuzz")); }, ProviderID::gemini,
        QStringLiteral("AIza-fuzz"));
    if (size > 0) {
        try {
            (void)GeminiAdapter::classifyPayload(QByteArrayView(reinterpret_cast<const char *>(data + 1), size - 1));
        } catch (const ProviderTransportError &) {
        }
    }
    return 0;
}
