// Reads arbitrary bytes as a prompt library document, validates what decodes, and checks that
// a valid document writes back to bytes that read as the same document.
#include "PromptLibraryDocument.h"
#include "PromptLibraryStorageError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    PromptLibraryDocument document;
    try {
        document = json::decode<PromptLibraryDocument>(QByteArrayView(data, qsizetype(size)));
        document.validate();
    } catch (const TessaryError &) {
        return 0;
    }
    // NaN never compares equal; the codec refuses non-finite numbers on both sides. Text that is
    // not valid UTF-16 (a lone surrogate escape) is written as U+FFFD, so the first write may
    // change such a document; from then on it must write and read back unchanged.
    const PromptLibraryDocument reread = json::decode<PromptLibraryDocument>(json::encode(document));
    if (!(reread == document) && !(json::decode<PromptLibraryDocument>(json::encode(reread)) == reread))
        std::abort();
    return 0;
}
