#include "ImageGalleryManifest.h"

#include "ImageGalleryStorageError.h"
#include "JsonCodingError.h"
#include "JsonPullReader.h"

#include <QCryptographicHash>
#include <QFileInfo>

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

bool imageCarriesBytes(const GeneratedImage &image, QByteArrayView bytes)
{
    if (image.data)
        return QByteArrayView(*image.data) == bytes;
    if (!image.file || image.file->size != bytes.size())
        return false;
    return QFileInfo(image.file->path).fileName() == imageGalleryContentFileName(bytes);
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

// The manifest read straight from its text, without a tree: with 10,000 entries building one
// cost more than everything else a load does. Each object's required members are tracked as
// bits; unknown members are skipped and a repeated one replaces the earlier, as the coder does.
namespace {

using Manifest = ImageGalleryManifest;

struct Members {
    unsigned seen = 0;
    void mark(unsigned bit) { seen |= bit; }
    void require(JsonPullReader &r, unsigned all) const
    {
        if ((seen & all) != all)
            r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("A required key is missing."));
    }
};

// A required value: null fails as a missing value does.
void notNull(JsonPullReader &r)
{
    if (r.nextIsNull())
        r.fail(json::JsonCodingError::Kind::valueNotFound, QStringLiteral("Expected a value but found null."));
}

QString requiredString(JsonPullReader &r)
{
    notNull(r);
    return r.readString();
}

std::int64_t requiredInteger(JsonPullReader &r)
{
    notNull(r);
    return r.readInteger();
}

std::optional<std::int64_t> optionalInteger(JsonPullReader &r)
{
    if (r.nextIsNull()) {
        r.readNull();
        return std::nullopt;
    }
    return r.readInteger();
}

QUuid requiredUuid(JsonPullReader &r)
{
    const std::optional<QUuid> uuid = json::parseUuid(requiredString(r));
    if (!uuid)
        r.fail(json::JsonCodingError::Kind::dataCorrupted,
               QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    return *uuid;
}

// {"_0": value}: the payload of one case of a tagged value.
template <class Read>
auto readPayload(JsonPullReader &r, Read read) -> decltype(read(r))
{
    notNull(r);
    r.beginObject();
    std::optional<decltype(read(r))> value;
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "_0"))
            value = read(r);
        else
            r.skipValue();
    }
    if (!value)
        r.fail(json::JsonCodingError::Kind::keyNotFound, QStringLiteral("No value associated with key \"_0\"."));
    return std::move(*value);
}

GeneratedImageRecipe::Model readModel(JsonPullReader &r)
{
    notNull(r);
    r.beginObject();
    std::optional<GeneratedImageRecipe::Model> provider;
    std::optional<GeneratedImageRecipe::Model> local;
    bool sawProvider = false;
    bool sawLocal = false;
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "provider")) {
            sawProvider = true;
            provider = GeneratedImageRecipe::Model::provider(ModelID(readPayload(r, requiredString)));
        } else if (keyIs(key, "local")) {
            sawLocal = true;
            local = GeneratedImageRecipe::Model::local(readPayload(r, requiredString));
        } else {
            r.skipValue();
        }
    }
    if (sawProvider == sawLocal)
        r.fail(json::JsonCodingError::Kind::typeMismatch,
               QStringLiteral("Invalid number of keys found, expected one."));
    return sawProvider ? *provider : *local;
}

ImageUpscaleProvenance readUpscaleProvenance(JsonPullReader &r)
{
    enum : unsigned { originalID = 1, scale = 2, revision = 4, checkpoint = 8, algorithm = 16 };
    ImageUpscaleProvenance provenance;
    Members members;
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "originalID")) {
            provenance.originalID = requiredUuid(r);
            members.mark(originalID);
        } else if (keyIs(key, "scale")) {
            provenance.scale = requiredInteger(r);
            members.mark(scale);
        } else if (keyIs(key, "revision")) {
            provenance.revision = requiredString(r);
            members.mark(revision);
        } else if (keyIs(key, "checkpointSHA256")) {
            provenance.checkpointSHA256 = requiredString(r);
            members.mark(checkpoint);
        } else if (keyIs(key, "algorithmVersion")) {
            provenance.algorithmVersion = requiredString(r);
            members.mark(algorithm);
        } else {
            r.skipValue();
        }
    }
    members.require(r, originalID | scale | revision | checkpoint | algorithm);
    return provenance;
}

Manifest::PersistedReference readReference(JsonPullReader &r)
{
    enum : unsigned { mimeType = 1, file = 2 };
    Manifest::PersistedReference reference;
    Members members;
    notNull(r);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "mimeType")) {
            reference.mimeType = requiredString(r);
            members.mark(mimeType);
        } else if (keyIs(key, "file")) {
            reference.file = requiredString(r);
            members.mark(file);
        } else {
            r.skipValue();
        }
    }
    members.require(r, mimeType | file);
    return reference;
}

Manifest::PersistedRecipe readRecipe(JsonPullReader &r)
{
    enum : unsigned {
        model = 1,
        prompt = 2,
        negativePrompt = 4,
        steps = 8,
        size = 16,
        guidance = 32,
        imageCount = 64,
        references = 128
    };
    Manifest::PersistedRecipe recipe;
    Members members;
    notNull(r);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "model")) {
            recipe.model = readModel(r);
            members.mark(model);
        } else if (keyIs(key, "prompt")) {
            recipe.prompt = requiredString(r);
            members.mark(prompt);
        } else if (keyIs(key, "negativePrompt")) {
            recipe.negativePrompt = requiredString(r);
            members.mark(negativePrompt);
        } else if (keyIs(key, "steps")) {
            recipe.steps = requiredInteger(r);
            members.mark(steps);
        } else if (keyIs(key, "size")) {
            recipe.size = requiredString(r);
            members.mark(size);
        } else if (keyIs(key, "guidance")) {
            notNull(r);
            recipe.guidance = r.readNumber();
            members.mark(guidance);
        } else if (keyIs(key, "quality")) {
            recipe.quality = readOptionalString(r);
        } else if (keyIs(key, "imageCount")) {
            recipe.imageCount = requiredInteger(r);
            members.mark(imageCount);
        } else if (keyIs(key, "references")) {
            notNull(r);
            recipe.references.clear();
            r.beginArray();
            while (r.nextElement())
                recipe.references.append(readReference(r));
            members.mark(references);
        } else if (keyIs(key, "seed")) {
            recipe.seed = optionalInteger(r);
        } else if (keyIs(key, "upscaleProvenance")) {
            if (r.nextIsNull()) {
                r.readNull();
                recipe.upscaleProvenance.reset();
            } else {
                recipe.upscaleProvenance = readUpscaleProvenance(r);
            }
        } else {
            r.skipValue();
        }
    }
    members.require(r, model | prompt | negativePrompt | steps | size | guidance | imageCount | references);
    return recipe;
}

Manifest::PersistedEntry readEntry(JsonPullReader &r)
{
    enum : unsigned { id = 1, recipe = 2 };
    Manifest::PersistedEntry entry;
    Members members;
    notNull(r);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "id")) {
            entry.id = requiredUuid(r);
            members.mark(id);
        } else if (keyIs(key, "sourceURL")) {
            entry.sourceURL = readOptionalString(r);
        } else if (keyIs(key, "imageFile")) {
            entry.imageFile = readOptionalString(r);
        } else if (keyIs(key, "mimeType")) {
            entry.mimeType = readOptionalString(r);
        } else if (keyIs(key, "recipe")) {
            entry.recipe = readRecipe(r);
            members.mark(recipe);
        } else {
            r.skipValue();
        }
    }
    members.require(r, id | recipe);
    return entry;
}

Manifest readManifestText(QByteArrayView bytes)
{
    enum : unsigned { version = 1, entries = 2 };
    Manifest manifest;
    Members members;
    JsonPullReader r(bytes);
    r.beginObject();
    QByteArrayView key;
    while (r.nextMember(key)) {
        if (keyIs(key, "version")) {
            manifest.version = requiredInteger(r);
            members.mark(version);
        } else if (keyIs(key, "entries")) {
            notNull(r);
            manifest.entries.clear();
            r.beginArray();
            while (r.nextElement())
                manifest.entries.append(readEntry(r));
            members.mark(entries);
        } else {
            r.skipValue();
        }
    }
    members.require(r, version | entries);
    r.expectEnd();
    return manifest;
}

} // namespace

ImageGalleryManifest ImageGalleryManifest::read(QByteArrayView bytes)
{
    ImageGalleryManifest manifest;
    try {
        manifest = readManifestText(bytes);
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
