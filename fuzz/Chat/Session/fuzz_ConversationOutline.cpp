// Reads arbitrary bytes as one conversation of the stored manifest, both ways the store reads
// it: its list fields alone and the whole conversation. Whenever both read, the list fields
// are the whole conversation's, whatever the layout, escapes or repeated members of the text.

#include "conversationOutline.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ChatConversation> outline = conversationOutline(input);
    std::optional<ChatConversation> whole;
    try {
        whole = decodeStoredConversation(input);
    } catch (...) {
        return 0;
    }
    if (!outline)
        return 0;
    if (outline->id != whole->id || outline->title != whole->title || outline->createdAt != whole->createdAt
        || outline->updatedAt != whole->updatedAt || outline->hasCustomTitle != whole->hasCustomTitle
        || !outline->messages.isEmpty())
        std::abort();
    return 0;
}
