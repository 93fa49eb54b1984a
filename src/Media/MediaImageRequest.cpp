#include "MediaImageRequest.h"

using namespace Qt::StringLiterals;

namespace tessary {

MediaImageRequest MediaImageRequest::fromGenerationRequest(const ImageGenerationRequest &request)
{
    return {request.model,    request.prompt,   request.steps, request.size,    request.seed,
            request.guidance, request.negative, request.count, request.quality, request.referenceImages};
}

ImageGenerationRequest MediaImageRequest::generationRequest(bool ephemeral) const
{
    ImageGenerationRequest request;
    request.model = model;
    request.prompt = prompt;
    request.steps = steps;
    request.size = size;
    request.seed = seed;
    request.guidance = guidance;
    request.negative = negative;
    request.count = count;
    request.quality = quality;
    request.referenceImages = references;
    request.ephemeral = ephemeral;
    return request;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<MediaImageRequest>::write(JsonWriter &w, const MediaImageRequest &v)
{
    w.beginObject();
    writeField(w, "model", v.model);
    writeField(w, "prompt", v.prompt);
    writeField(w, "steps", v.steps);
    writeField(w, "size", v.size);
    writeField(w, "seed", v.seed);
    writeField(w, "guidance", v.guidance);
    writeField(w, "negative", v.negative);
    writeField(w, "count", v.count);
    writeField(w, "quality", v.quality);
    writeField(w, "references", v.references);
    w.endObject();
}

MediaImageRequest JsonCoding<MediaImageRequest>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    MediaImageRequest request;
    request.model = o.required<QString>("model"_L1);
    request.prompt = o.required<QString>("prompt"_L1);
    request.steps = o.required<int>("steps"_L1);
    request.size = o.required<QString>("size"_L1);
    request.seed = o.optional<std::int64_t>("seed"_L1);
    request.guidance = o.optional<double>("guidance"_L1);
    request.negative = o.optional<QString>("negative"_L1);
    request.count = o.required<int>("count"_L1);
    request.quality = o.optional<QString>("quality"_L1);
    request.references = o.required<QList<ImageReference>>("references"_L1);
    return request;
}

} // namespace tessary::json
