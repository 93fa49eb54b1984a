// Feeds arbitrary bytes to the Cohere stream reader (event framing, event decoding with its
// object-or-array members, the event table, tool-call merging, citations, usage and the
// wire-error table), whole and cut, through the event-stream family's read loop
// (StreamFuzzDriver.h); grounding never holds more than 32 links.
#include "CohereStreamReader.h"
#include "StreamFuzzDriver.h"

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::fuzzEventStreamReader(
        data, size, [] { return CohereStreamReader(QStringLiteral("co-fuzz-key")); }, ProviderID::cohere,
        QStringLiteral("co-fuzz-key"),
        [](const InferenceEvent &event) {
            if (event.kind() == InferenceEvent::Kind::grounding
                && event.groundingPayload().citations().size() > GroundingMetadata::maximumEntries)
                std::abort();
        });
    return 0;
}
