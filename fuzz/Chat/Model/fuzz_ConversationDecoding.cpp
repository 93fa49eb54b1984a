// Decodes arbitrary bytes as a stored conversation list. Reading may refuse the input with a
// coding error but must never crash; whatever reads must write, and what it writes must read
// back to the same bytes.

#include "ChatConversation.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<ChatConversation> conversations;
    try {
        conversations = json::decode<QList<ChatConversation>>(input);
    } catch (const TessaryError &) {
        return 0;
    }

    // Stored values hold no non-finite number, so writing cannot fail.
    const QByteArray written = json::encode(conversations);
    const auto reread = json::decode<QList<ChatConversation>>(written);
    // The first write may normalise (a lone surrogate becomes U+FFFD, a link gets its stray
    // "%" escaped); from then on the bytes are a fixed point.
    if (json::encode(reread) != written)
        std::abort();
    return 0;
}
