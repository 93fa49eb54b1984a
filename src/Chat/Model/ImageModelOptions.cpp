/*
 * Hashes the options of an image model and converts them to and from JSON. The hash, the writer
 * and the reader each go through the fields by hand, so a new field has to be added to all three:
 * left out of the hash it only costs collisions, left out of the writer or reader it is lost when
 * a record is stored and loaded. Absent optionals stay distinct from zero or empty values along
 * the way.
 */
#include "ImageModelOptions.h"
#include "OptionalHash.h"

namespace tessary {

// Each step's result seeds the next, so a value's position counts: 20 default steps with no
// minimum and a minimum of 20 with no default feed the hash in a different order. Only fields that
// equality compares may go in, or equal options could hash apart.
size_t qHash(const ImageModelOptions &o, size_t seed) noexcept
{
    seed = qHashMulti(seed, o.supportedSizes, o.supportsGuidance, o.supportsSteps, o.supportsQuality,
                      o.supportsReferenceImages, o.maximumImageCount);
    seed = hashOptional(o.defaultSteps, seed);
    seed = hashOptional(o.minimumSteps, seed);
    seed = hashOptional(o.defaultSize, seed);
    seed = hashOptional(o.defaultGuidance, seed);
    seed = hashOptional(o.statusNote, seed);
    seed = hashOptional(o.cacheState, seed);
    seed = hashOptional(o.isDownloadable, seed);
    seed = hashOptional(o.isRunnable, seed);
    seed = hashOptional(o.supportsNegativePrompt, seed);
    if (o.memoryRequirementsBySize) {
        // A QMap iterates in key order, so equal maps hash alike however they were filled.
        for (auto it = o.memoryRequirementsBySize->cbegin(); it != o.memoryRequirementsBySize->cend(); ++it)
            seed = qHashMulti(seed, it.key(), it.value());
    } else {
        // An absent map mixes in a value of its own, while an empty one runs the loop zero times
        // and leaves the seed alone, which helps to keep the two apart.
        seed = ::qHash(false, seed);
    }
    return hashOptional(o.memoryPolicy, seed);
}

} // namespace tessary

namespace tessary::json {

namespace {
using SizeMemoryMap = QMap<QString, std::uint64_t>;

// Writes one JSON member per size, as in {"512x512": 4000000000}. The map iterates in key order,
// so equal maps give the same sequence of members.
void writeSizeMemoryMap(JsonWriter &w, const SizeMemoryMap &map)
{
    w.beginObject();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        w.key(it.key());
        w.number(it.value());
    }
    w.endObject();
}

// The reverse of writeSizeMemoryMap. Keys are taken as they stand, with no check that they are
// size texts, and an object without members gives an empty map.
SizeMemoryMap readSizeMemoryMap(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    SizeMemoryMap map;
    for (auto it = o.raw().constBegin(); it != o.raw().constEnd(); ++it) {
        // The keys are data, not known field names, so the child node is built by hand from the
        // entry's value, its parent and its key.
        const JsonNode child(it.value(), &n, it.key());
        map.insert(it.key(), child.unsignedInteger());
    }
    return map;
}
} // namespace

void JsonCoding<ImageModelOptions>::write(JsonWriter &w, const ImageModelOptions &v)
{
    w.beginObject();
    writeField(w, "supportedSizes", v.supportedSizes);
    writeField(w, "supportsGuidance", v.supportsGuidance);
    writeField(w, "supportsSteps", v.supportsSteps);
    writeField(w, "supportsQuality", v.supportsQuality);
    writeField(w, "supportsReferenceImages", v.supportsReferenceImages);
    writeField(w, "maximumImageCount", v.maximumImageCount);
    writeField(w, "defaultSteps", v.defaultSteps);
    writeField(w, "minimumSteps", v.minimumSteps);
    writeField(w, "defaultSize", v.defaultSize);
    writeField(w, "defaultGuidance", v.defaultGuidance);
    writeField(w, "statusNote", v.statusNote);
    writeField(w, "cacheState", v.cacheState);
    writeField(w, "isDownloadable", v.isDownloadable);
    writeField(w, "isRunnable", v.isRunnable);
    writeField(w, "supportsNegativePrompt", v.supportsNegativePrompt);
    // An absent map writes no key and an empty one writes {}, which lets the reader's has() test
    // restore the difference.
    if (v.memoryRequirementsBySize) {
        w.key(std::string_view("memoryRequirementsBySize"));
        writeSizeMemoryMap(w, *v.memoryRequirementsBySize);
    }
    writeField(w, "memoryPolicy", v.memoryPolicy);
    w.endObject();
}

ImageModelOptions JsonCoding<ImageModelOptions>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    // Two fields are assigned only under a condition, cacheState and memoryRequirementsBySize;
    // they keep the struct's absent default otherwise.
    ImageModelOptions v;
    v.supportedSizes = o.required<QList<QString>>(QLatin1StringView("supportedSizes"));
    v.supportsGuidance = o.required<bool>(QLatin1StringView("supportsGuidance"));
    // The fallback matches the struct's own default, so a record without this key reads like a
    // fresh ImageModelOptions; the two should change together.
    v.supportsSteps = o.value<bool>(QLatin1StringView("supportsSteps"), true);
    v.supportsQuality = o.value<bool>(QLatin1StringView("supportsQuality"), false);
    v.supportsReferenceImages = o.required<bool>(QLatin1StringView("supportsReferenceImages"));
    v.maximumImageCount = o.required<int>(QLatin1StringView("maximumImageCount"));
    // No fallback number is put in here: a missing key stays absent, so callers can tell "no
    // default given" from a default of 0.
    v.defaultSteps = o.optional<int>(QLatin1StringView("defaultSteps"));
    v.minimumSteps = o.optional<int>(QLatin1StringView("minimumSteps"));
    v.defaultSize = o.optional<QString>(QLatin1StringView("defaultSize"));
    v.defaultGuidance = o.optional<double>(QLatin1StringView("defaultGuidance"));
    v.statusNote = o.optional<QString>(QLatin1StringView("statusNote"));
    // Read as text: a state a newer bridge added is not worth losing the whole record over.
    if (const auto cacheText = o.optional<QString>(QLatin1StringView("cacheState")))
        v.cacheState = fromRawValue<LocalImageCacheState>(*cacheText);
    v.isDownloadable = o.optional<bool>(QLatin1StringView("isDownloadable"));
    v.isRunnable = o.optional<bool>(QLatin1StringView("isRunnable"));
    v.supportsNegativePrompt = o.optional<bool>(QLatin1StringView("supportsNegativePrompt"));
    if (o.has(QLatin1StringView("memoryRequirementsBySize")))
        v.memoryRequirementsBySize = readSizeMemoryMap(o.child(QLatin1StringView("memoryRequirementsBySize")));
    v.memoryPolicy = o.optional<QString>(QLatin1StringView("memoryPolicy"));
    return v;
}

} // namespace tessary::json
