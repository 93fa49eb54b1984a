// Maps arbitrary story JSON objects as canonical story JSON. A refusal is the mapping's own
// error; a mapped story holds every key the document needs, none of the keys the mapping
// removes, and maps to itself again.
#include "BoundedStoryJSONReader.h"
#include "JsonCodingError.h"
#include "StoryCanonicalMapping.h"
#include "StoryMediaError.h"
#include "StoryTransferError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const CanonicalStoryDefaults defaults{[] { return 1767225600000.0; }, [] { return QStringLiteral("NEW-ID"); }};
    JSONValue::Object story;
    try {
        story = parseStoryJSONObject(QByteArrayView(data, qsizetype(size)));
    } catch (const StoryTransferError &) {
        return 0;
    } catch (const json::JsonCodingError &) {
        return 0;
    }
    JSONValue::Object mapped;
    try {
        mapped = documentFromCanonicalJSON(story, defaults);
    } catch (const StoryTransferError &) {
        return 0;
    } catch (const StoryMediaError &) {
        return 0;
    }
    for (const char *key : {"schemaVersion", "id", "title", "tone", "opening", "seed", "scenes", "draft", "createdAt",
                            "updatedAt", "authorVars", "authorCast", "facts"}) {
        if (!mapped.contains(QString::fromLatin1(key)))
            std::abort();
    }
    for (const char *key : {"sceneCharacterEncoding", "vars", "cast", "premise", "_draft", "_storyId"}) {
        if (mapped.contains(QString::fromLatin1(key)))
            std::abort();
    }
    if (const JSONValue *table = jsonMember(mapped, QStringLiteral("portraitAssets")); table && table->objectValue())
        std::abort();
    if (!(JSONValue(documentFromCanonicalJSON(mapped, defaults)) == JSONValue(mapped)))
        std::abort();
    return 0;
}
