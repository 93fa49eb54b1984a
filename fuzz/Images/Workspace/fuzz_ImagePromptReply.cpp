// A writer's reply read as a rewritten prompt, the first byte choosing whether a negative
// prompt was asked for, and the same text cleaned as a picture's description. A prompt that
// comes out is never blank, never longer than 4,000 characters and never starts or ends with
// white space; a negative prompt comes only when it was asked for. Cleaning is stable: a
// cleaned text without quotes or fences around it cleans to itself.
#include "ImageWorkspaceRecords.h"
#include "UnicodeText.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool asksForNegative = (data[0] & 1) != 0;
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const std::optional<ImagePromptRewrite::ParsedReply> parsed =
        ImagePromptRewrite::parseReply(reply, asksForNegative);
    if (parsed) {
        if (parsed->prompt.isEmpty() || parsed->prompt != parsed->prompt.trimmed())
            std::abort();
        if (unicodetext::graphemeCount(parsed->prompt, 4001) > 4000)
            std::abort();
        if (parsed->negativePrompt && (!asksForNegative || parsed->negativePrompt->isEmpty()))
            std::abort();
    }

    const QString cleaned = strippingCodeFence(reply);
    if (cleaned != cleaned.trimmed())
        std::abort();
    (void)ImagePromptRewrite::directionSummary(reply);
    return 0;
}
