/*
 * Converts an image recipe and its model choice to and from their stored JSON form. Writing puts
 * the fields out in a fixed order; reading asks for the same keys by name and leaves nested values
 * to the coding of their own types. A key renamed on one side alone would make stored recipes
 * unreadable or, for an optional field, silently lose its value.
 */
#include "GeneratedImageRecipe.h"

using namespace Qt::StringLiterals;

namespace tessary::json {

void JsonCoding<GeneratedImageRecipe::Model>::write(JsonWriter &w, const GeneratedImageRecipe::Model &v)
{
    w.beginObject();
    // A null pointer here means the variant holds the local name, which is why the other branch
    // dereferences localName() without a check.
    if (const ModelID *id = v.providerModel()) {
        w.key("provider");
        w.beginObject();
        writeField(w, "_0", *id);
        w.endObject();
    } else {
        w.key("local");
        w.beginObject();
        writeField(w, "_0", *v.localName());
        w.endObject();
    }
    w.endObject();
}

GeneratedImageRecipe::Model JsonCoding<GeneratedImageRecipe::Model>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    const bool provider = o.contains("provider"_L1);
    const bool local = o.contains("local"_L1);
    // One comparison catches both bad shapes: with neither key it is false == false, with both
    // keys true == true. In a valid object exactly one flag is set, so testing provider alone then
    // picks the branch.
    if (provider == local)
        n.fail(JsonCodingError::Kind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one."));
    if (provider) {
        const JsonNode payload = o.child("provider"_L1);
        return GeneratedImageRecipe::Model::provider(payload.object().required<ModelID>("_0"_L1));
    }
    const JsonNode payload = o.child("local"_L1);
    return GeneratedImageRecipe::Model::local(payload.object().required<QString>("_0"_L1));
}

void JsonCoding<GeneratedImageRecipe>::write(JsonWriter &w, const GeneratedImageRecipe &v)
{
    w.beginObject();
    writeField(w, "model", v.model);
    writeField(w, "prompt", v.prompt);
    // Written even when empty, since the read requires the key.
    writeField(w, "negativePrompt", v.negativePrompt);
    writeField(w, "steps", v.steps);
    writeField(w, "size", v.size);
    writeField(w, "guidance", v.guidance);
    writeField(w, "quality", v.quality);
    writeField(w, "imageCount", v.imageCount);
    writeField(w, "referenceImages", v.referenceImages);
    writeField(w, "seed", v.seed);
    writeField(w, "upscaleProvenance", v.upscaleProvenance);
    writeField(w, "mediaOrder", v.mediaOrder);
    w.endObject();
}

GeneratedImageRecipe JsonCoding<GeneratedImageRecipe>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    GeneratedImageRecipe recipe;
    recipe.model = o.required<GeneratedImageRecipe::Model>("model"_L1);
    recipe.prompt = o.required<QString>("prompt"_L1);
    recipe.negativePrompt = o.required<QString>("negativePrompt"_L1);
    recipe.steps = o.required<std::int64_t>("steps"_L1);
    recipe.size = o.required<QString>("size"_L1);
    recipe.guidance = o.required<double>("guidance"_L1);
    recipe.quality = o.optional<QString>("quality"_L1);
    recipe.imageCount = o.required<std::int64_t>("imageCount"_L1);
    recipe.referenceImages = o.required<QList<ImageReference>>("referenceImages"_L1);
    recipe.seed = o.optional<std::int64_t>("seed"_L1);
    recipe.upscaleProvenance = o.optional<ImageUpscaleProvenance>("upscaleProvenance"_L1);
    recipe.mediaOrder = o.optional<MediaImageOrder>("mediaOrder"_L1);
    return recipe;
}

} // namespace tessary::json
