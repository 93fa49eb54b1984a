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
    const QByteArray written = json::encode(document);
    // NaN never compares equal; the codec refuses non-finite numbers on both sides.
    if (!(json::decode<PromptLibraryDocument>(written) == document))
        std::abort();
    return 0;
}
