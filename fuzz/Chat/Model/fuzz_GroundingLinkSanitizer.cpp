// Feeds arbitrary text to the grounding link sanitiser. It must never crash, a link it keeps
// must hold no control character and be http(s), and sanitising its own output must give
// the same link back.

#include "GroundingLinkSanitizer.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)isValidGroundingHost(text);
    (void)hasPercentEscape(text);
    (void)escapingStrayPercents(text);

    const auto link = sanitizedGroundingURL(text);
    if (!link)
        return 0;
    if (hasControlCharacters(*link) || !link->startsWith(QLatin1StringView("http"), Qt::CaseInsensitive))
        std::abort();
    const auto again = sanitizedGroundingURL(*link);
    if (!again || *again != *link)
        std::abort();
    return 0;
}
