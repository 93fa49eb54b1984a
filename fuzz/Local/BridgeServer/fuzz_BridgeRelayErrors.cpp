// Feeds arbitrary bytes to the bridge's reading of one line of a model server's reply for an
// error reported mid-reply. A line is either no error, or a "data:" line whose error has a
// reason of 1 to 500 characters.
#include "BridgeChatRelay.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView line(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<QString> reason = BridgeChatRelay::inStreamError(line)) {
        if (reason->isEmpty() || reason->size() > 500 || !line.startsWith("data:"))
            std::abort();
    }
    return 0;
}
