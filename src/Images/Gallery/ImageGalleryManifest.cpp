#include "ImageGalleryManifest.h"

#include "ImageGalleryStorageError.h"
#include "JsonCodingError.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr qsizetype digestDigits = 64;
constexpr QByteArrayView contentSuffix(".image");
constexpr qsizetype contentNameLength = digestDigits + 6;

bool isLowerHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

} // namespace

QString digestHexString(QByteArrayView digest)
{
    return QString::fromLatin1(digest.toByteArray().toHex());
}

QString imageGalleryContentFileName(QByteArrayView bytes)
{
    return digestHexString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)) + u".image"_s;
}

bool isBareImageGalleryFileName(const QString &name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') && !name.contains(QChar(0));
}

void collectImageGalleryContentNames(QByteArrayView chunk, QByteArray &carry, QSet<QString> &names)
{
    QByteArray text = carry;
    text.append(chunk.data(), chunk.size());
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(contentSuffix, from);
        if (at < 0)
            break;
        from = at + 1;
        if (at < digestDigits)
            continue;
        const char *start = text.constData() + at - digestDigits;
        if (std::all_of(start, start + digestDigits, isLowerHexDigit))
            names.insert(QString::fromLatin1(start, contentNameLength));
    }
    // Keep less than a whole name, so no name is counted twice yet none is lost.
    carry = text.right(std::min<qsizetype>(text.size(), contentNameLength - 1));
}

ImageGalleryManifest ImageGalleryManifest::read(QByteArrayView bytes)
{
    ImageGalleryManifest manifest;
    try {
        manifest = json::decode<ImageGalleryManifest>(bytes);
    } catch (const json::JsonCodingError &) {
        throw ImageGalleryStorageError(ImageGalleryStorageError::Case::corruptManifest);
    }
    if (manifest.version != currentVersion)
        throw ImageGalleryStorageError(ImageGalleryStorageError::Case::corruptManifest);
    QSet<QUuid> ids;
    ids.reserve(manifest.entries.size());
    for (const PersistedEntry &entry : std::as_const(manifest.entries)) {
        ids.insert(entry.id);
        if (entry.imageFile && !isBareImageGalleryFileName(*entry.imageFile))
            throw ImageGalleryStorageError(ImageGalleryStorageError::Case::corruptManifest);
        for (const PersistedReference &reference : entry.recipe.references) {
            if (!isBareImageGalleryFileName(reference.file))
                throw ImageGalleryStorageError(ImageGalleryStorageError::Case::corruptManifest);
        }
    }
    if (ids.size() != manifest.entries.size())
        throw ImageGalleryStorageError(ImageGalleryStorageError::Case::corruptManifest);
    return manifest;
}

QByteArray ImageGalleryManifest::encoded() const
{
    return json::encode(*this, qsizetype(entries.size()) * 512);
}

} // namespace tessary

namespace tessary::json {

using Manifest = ImageGalleryManifest;

void JsonCoding<Manifest::PersistedReference>::write(JsonWriter &w, const Manifest::PersistedReference &v)
{
    w.beginObject();
    writeField(w, "mimeType", v.mimeType);
    writeField(w, "file", v.file);
    w.endObject();
}

Manifest::PersistedReference JsonCoding<Manifest::PersistedReference>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    return {o.required<QString>("mimeType"_L1), o.required<QString>("file"_L1)};
}

void JsonCoding<Manifest::PersistedRecipe>::write(JsonWriter &w, const Manifest::PersistedRecipe &v)
{
    w.beginObject();
    writeField(w, "model", v.model);
    writeField(w, "prompt", v.prompt);
    writeField(w, "negativePrompt", v.negativePrompt);
    writeField(w, "steps", v.steps);
    writeField(w, "size", v.size);
    writeField(w, "guidance", v.guidance);
    writeField(w, "quality", v.quality);
    writeField(w, "imageCount", v.imageCount);
    writeField(w, "references", v.references);
    writeField(w, "seed", v.seed);
    writeField(w, "upscaleProvenance", v.upscaleProvenance);
    w.endObject();
}

Manifest::PersistedRecipe JsonCoding<Manifest::PersistedRecipe>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    Manifest::PersistedRecipe recipe;
    recipe.model = o.required<GeneratedImageRecipe::Model>("model"_L1);
    recipe.prompt = o.required<QString>("prompt"_L1);
    recipe.negativePrompt = o.required<QString>("negativePrompt"_L1);
    recipe.steps = o.required<std::int64_t>("steps"_L1);
    recipe.size = o.required<QString>("size"_L1);
    recipe.guidance = o.required<double>("guidance"_L1);
    recipe.quality = o.optional<QString>("quality"_L1);
    recipe.imageCount = o.required<std::int64_t>("imageCount"_L1);
    recipe.references = o.required<QList<Manifest::PersistedReference>>("references"_L1);
    recipe.seed = o.optional<std::int64_t>("seed"_L1);
    recipe.upscaleProvenance = o.optional<ImageUpscaleProvenance>("upscaleProvenance"_L1);
    return recipe;
}

void JsonCoding<Manifest::PersistedEntry>::write(JsonWriter &w, const Manifest::PersistedEntry &v)
{
    w.beginObject();
    writeField(w, "id", v.id);
    writeField(w, "sourceURL", v.sourceURL);
    writeField(w, "imageFile", v.imageFile);
    writeField(w, "mimeType", v.mimeType);
    writeField(w, "recipe", v.recipe);
    w.endObject();
}

Manifest::PersistedEntry JsonCoding<Manifest::PersistedEntry>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    Manifest::PersistedEntry entry;
    entry.id = o.required<QUuid>("id"_L1);
    entry.sourceURL = o.optional<QString>("sourceURL"_L1);
    entry.imageFile = o.optional<QString>("imageFile"_L1);
    entry.mimeType = o.optional<QString>("mimeType"_L1);
    entry.recipe = o.required<Manifest::PersistedRecipe>("recipe"_L1);
    return entry;
}

void JsonCoding<Manifest>::write(JsonWriter &w, const Manifest &v)
{
    w.beginObject();
    writeField(w, "version", v.version);
    writeField(w, "entries", v.entries);
    w.endObject();
}

Manifest JsonCoding<Manifest>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    Manifest manifest;
    manifest.version = o.required<std::int64_t>("version"_L1);
    manifest.entries = o.required<QList<Manifest::PersistedEntry>>("entries"_L1);
    return manifest;
}

} // namespace tessary::json
