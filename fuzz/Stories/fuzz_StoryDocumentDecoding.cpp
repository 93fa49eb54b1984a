// Reads arbitrary bytes as a story document. Reading may refuse the input but must never
// crash; a document that was read (valid or not) writes without failing and reads back equal,
// and the written file is a fixed point. A valid one is exactly what the story file holds; an
// invalid one is refused by the file writer with its own issues.

#include "StoryDocument.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

StoryDocument read(QByteArrayView bytes)
{
    return json::JsonCoding<StoryDocument>::read(json::JsonNode(json::parseJson(bytes)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    StoryDocument document;
    try {
        document = read(input);
    } catch (const TessaryError &) {
        return 0;
    }
    const QList<StoryValidationIssue> issues = document.validationIssues();
    const QByteArray written = json::encode(document, json::prettySortedForm);
    const StoryDocument reread = read(written);
    if (!(reread == document) || json::encode(reread, json::prettySortedForm) != written)
        std::abort();
    if (issues.isEmpty()) {
        if (document.encodedJSON() != written || !(StoryDocument::decoded(written) == document))
            std::abort();
    } else {
        try {
            document.encodedJSON();
            std::abort();
        } catch (const StoryDocumentError &error) {
            if (!(error == StoryDocumentError::invalid(issues)))
                std::abort();
        }
    }
    return 0;
}
