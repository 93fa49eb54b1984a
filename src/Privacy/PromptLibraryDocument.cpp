/*
 * Measures names and texts against the library's limits and turns the library's records into JSON
 * and back. A document is decoded from the outside in: the document's read asks for the two lists,
 * and the reads for prompts and presets build the records in them. Decoding does not apply the
 * limits; validate() is a separate step, which PromptLibraryFileStore runs after decoding on load
 * and before encoding on save. The size checks try a cheap bound on the UTF-16 length first and
 * walk the text only when that bound cannot decide.
 */
#include "PromptLibraryDocument.h"

#include "PromptLibraryStorageError.h"

#include <QTextBoundaryFinder>

namespace tessary {

// Counts the boundaries after the start of the text, one per cluster. "e" followed by a combining
// accent is two UTF-16 units but has a single boundary, at 2, so it counts as 1; "ab" has
// boundaries at 1 and 2 and counts as 2.
qsizetype graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // toNextBoundary() returns -1 once the end has been passed, which ends the loop.
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// Adds up the encoded length of each code point from its UTF-16 units: "aé€" gives 1 + 2 + 3 = 6.
qsizetype utf8ByteCount(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A surrogate pair is one code point of four bytes, so its second unit is skipped
            // here; otherwise it would be counted again as a lone surrogate, giving 7.
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

namespace {

bool nameFits(const QString &name)
{
    // Cheap bounds first: a grapheme takes at least one UTF-16 unit.
    if (name.isEmpty())
        return false;
    // Up to 128 units there cannot be more than 128 graphemes, so no boundary search is needed. A
    // longer name may still fit: 100 emoji of two units each make 200 units but only 100
    // graphemes.
    if (name.size() <= PromptLibraryDocument::maximumNameCharacters)
        return true;
    return graphemeCount(name) <= PromptLibraryDocument::maximumNameCharacters;
}

// The bound settles texts of up to 87,381 units (87,381 * 3 = 262,143) without a scan. Above that
// the real count decides: 200,000 ASCII letters are 200,000 bytes and fit, although the bound
// alone would give 600,000.
bool textFits(const QString &text)
{
    // At most three UTF-8 bytes per UTF-16 unit.
    if (text.size() * 3 <= PromptLibraryDocument::maximumTextBytes)
        return true;
    return utf8ByteCount(text) <= PromptLibraryDocument::maximumTextBytes;
}

} // namespace

// Checks lengths only. An empty name is refused, while an empty text passes.
void PromptLibraryDocument::validate() const
{
    using Case = PromptLibraryStorageError::Case;
    for (const SavedPrompt &prompt : prompts) {
        if (!nameFits(prompt.name))
            throw PromptLibraryStorageError(Case::nameTooLong);
    }
    for (const ImageGenerationPreset &preset : imagePresets) {
        if (!nameFits(preset.name))
            throw PromptLibraryStorageError(Case::nameTooLong);
    }
    // Texts get loops of their own after both name loops. Merging the loops would change which
    // error is reported when a document has both an oversized prompt and a bad preset name.
    for (const SavedPrompt &prompt : prompts) {
        if (!textFits(prompt.text))
            throw PromptLibraryStorageError(Case::promptTooLarge);
    }
    for (const ImageGenerationPreset &preset : imagePresets) {
        if (!textFits(preset.prompt) || !textFits(preset.negativePrompt))
            throw PromptLibraryStorageError(Case::promptTooLarge);
    }
}

} // namespace tessary

namespace tessary::json {

// The keys are the stored format and must match those in read() exactly; a key renamed on one side
// only is not found by the other.
void JsonCoding<SavedPrompt>::write(JsonWriter &w, const SavedPrompt &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "category", v.category);
    writeField(w, "name", v.name);
    writeField(w, "text", v.text);
    writeField(w, "useCount", v.useCount);
    writeField(w, "createdAt", v.createdAt);
    writeField(w, "updatedAt", v.updatedAt);
    w.endObject();
}

// Every field is required, so a field added here in the same way would also be demanded of
// libraries saved before it existed.
SavedPrompt JsonCoding<SavedPrompt>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    SavedPrompt prompt;
    prompt.id = object.required<QUuid>(QLatin1StringView("id"));
    prompt.category = object.required<PromptLibraryCategory>(QLatin1StringView("category"));
    prompt.name = object.required<QString>(QLatin1StringView("name"));
    prompt.text = object.required<QString>(QLatin1StringView("text"));
    prompt.useCount = object.required<std::int64_t>(QLatin1StringView("useCount"));
    prompt.createdAt = object.required<Timestamp>(QLatin1StringView("createdAt"));
    prompt.updatedAt = object.required<Timestamp>(QLatin1StringView("updatedAt"));
    return prompt;
}

void JsonCoding<ImageGenerationPreset>::write(JsonWriter &w, const ImageGenerationPreset &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "name", v.name);
    writeField(w, "modelID", v.modelID);
    writeField(w, "prompt", v.prompt);
    writeField(w, "negativePrompt", v.negativePrompt);
    writeField(w, "steps", v.steps);
    writeField(w, "size", v.size);
    writeField(w, "guidance", v.guidance);
    writeField(w, "quality", v.quality);
    writeField(w, "imageCount", v.imageCount);
    writeField(w, "seed", v.seed);
    writeField(w, "useCount", v.useCount);
    writeField(w, "createdAt", v.createdAt);
    writeField(w, "updatedAt", v.updatedAt);
    w.endObject();
}

// Only modelID and quality may be absent; the other fields are required. The seed is kept as text,
// not as a number.
ImageGenerationPreset JsonCoding<ImageGenerationPreset>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    ImageGenerationPreset preset;
    preset.id = object.required<QUuid>(QLatin1StringView("id"));
    preset.name = object.required<QString>(QLatin1StringView("name"));
    preset.modelID = object.optional<ModelID>(QLatin1StringView("modelID"));
    preset.prompt = object.required<QString>(QLatin1StringView("prompt"));
    preset.negativePrompt = object.required<QString>(QLatin1StringView("negativePrompt"));
    preset.steps = object.required<std::int64_t>(QLatin1StringView("steps"));
    preset.size = object.required<QString>(QLatin1StringView("size"));
    preset.guidance = object.required<double>(QLatin1StringView("guidance"));
    preset.quality = object.optional<QString>(QLatin1StringView("quality"));
    preset.imageCount = object.required<std::int64_t>(QLatin1StringView("imageCount"));
    preset.seed = object.required<QString>(QLatin1StringView("seed"));
    preset.useCount = object.required<std::int64_t>(QLatin1StringView("useCount"));
    preset.createdAt = object.required<Timestamp>(QLatin1StringView("createdAt"));
    preset.updatedAt = object.required<Timestamp>(QLatin1StringView("updatedAt"));
    return preset;
}

void JsonCoding<PromptLibraryDocument>::write(JsonWriter &w, const PromptLibraryDocument &v)
{
    w.beginObject();
    writeField(w, "prompts", v.prompts);
    writeField(w, "imagePresets", v.imagePresets);
    w.endObject();
}

// Both lists must be present, even when they are empty. Names and texts come back unchecked until
// the caller runs validate().
PromptLibraryDocument JsonCoding<PromptLibraryDocument>::read(const JsonNode &n)
{
    const JsonObjectNode object = n.object();
    PromptLibraryDocument document;
    document.prompts = object.required<QList<SavedPrompt>>(QLatin1StringView("prompts"));
    document.imagePresets = object.required<QList<ImageGenerationPreset>>(QLatin1StringView("imagePresets"));
    return document;
}

} // namespace tessary::json
