#include "KelvoImageWire.h"

#include "InferenceError.h"
#include "JsonCoding.h"
#include "JsonWriter.h"
#include "KelvoImageError.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace tessary {

using namespace Qt::StringLiterals;

namespace {

using json::JsonNode;
using json::JsonObjectNode;

constexpr qsizetype serverMessageCharacters = 500;

QMap<QString, std::uint64_t> readSizeMap(const JsonNode &node)
{
    const JsonObjectNode object = node.object();
    QMap<QString, std::uint64_t> map;
    for (auto it = object.raw().constBegin(); it != object.raw().constEnd(); ++it)
        map.insert(it.key(), JsonNode(it.value(), &node, it.key()).unsignedInteger());
    return map;
}

QStringList readStrings(const JsonNode &node)
{
    const QJsonArray array = node.array().raw();
    QStringList strings;
    strings.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index)
        strings.append(JsonNode(array.at(index), &node, index).string());
    return strings;
}

ImageModel readModel(const JsonNode &node)
{
    const JsonObjectNode o = node.object();
    ImageModel model;
    model.memoryRequirementBytes = o.optional<std::uint64_t>("memory_requirement_bytes"_L1);
    const JsonNode bySize = o.child("memory_requirements_by_size"_L1);
    if (!bySize.isNull())
        model.memoryRequirementsBySize = readSizeMap(bySize);
    model.memoryPolicy = o.optional<QString>("memory_policy"_L1);
    model.id = o.required<QString>("id"_L1);
    model.label = o.required<QString>("label"_L1);
    model.defaultSteps = o.required<int>("steps"_L1);
    model.defaultSize = o.required<QString>("size"_L1);
    model.supportsGuidance = o.required<bool>("guidance"_L1);
    model.defaultGuidance = o.optional<double>("default_guidance"_L1);
    model.isCached = o.required<bool>("cached"_L1);
    model.cacheState = o.optional<QString>("cache_state"_L1);
    const JsonNode sizes = o.child("sizes"_L1);
    if (!sizes.isNull())
        model.supportedSizes = readStrings(sizes);
    model.statusNote = o.optional<QString>("status_note"_L1);
    model.minimumSteps = o.optional<int>("min_steps"_L1);
    model.repository = o.optional<QString>("repository"_L1);
    model.isDownloadable = o.optional<bool>("downloadable"_L1);
    model.isRunnable = o.optional<bool>("runnable"_L1);
    model.supportsNegativePrompt = o.optional<bool>("negative_prompt"_L1);
    return model;
}

template <class T>
void optionalField(json::JsonWriter &w, std::string_view key, const std::optional<T> &value)
{
    if (value)
        json::writeField(w, key, *value);
}

} // namespace

bool ImageProgress::isCancelled() const
{
    return phase == u"cancelled" || error == u"cancelled";
}

namespace KelvoImageWire {

QString leadingCharacters(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (seen < count && finder.toNextBoundary() >= 0)
        ++seen;
    return seen < count || finder.position() < 0 ? text : text.first(finder.position());
}

QByteArray encodeRequest(const ImageGenerationRequest &request)
{
    if (request.guidance && !std::isfinite(*request.guidance))
        throw json::JsonCodingError(json::JsonCodingError::Kind::invalidValue, QStringLiteral("guidance"),
                                    QStringLiteral("Unable to encode a guidance that is not finite."));
    json::JsonWriter w;
    w.beginObject();
    json::writeField(w, "model", request.model);
    json::writeField(w, "prompt", request.prompt);
    json::writeField(w, "steps", request.steps);
    json::writeField(w, "size", request.size);
    optionalField(w, "seed", request.seed);
    optionalField(w, "guidance", request.guidance);
    optionalField(w, "negative", request.negative);
    optionalField(w, "job", request.jobID);
    if (request.ephemeral)
        json::writeField(w, "ephemeral", true);
    w.endObject();
    return w.take();
}

ImageJob readJob(QByteArrayView body)
{
    const JsonNode root(json::parseJson(body));
    const JsonObjectNode o = root.object();
    return {o.required<QString>("job"_L1), o.required<int>("total"_L1), o.required<std::int64_t>("seed"_L1)};
}

ImageProgress readProgress(QByteArrayView body)
{
    const JsonNode root(json::parseJson(body));
    const JsonObjectNode o = root.object();
    ImageProgress progress;
    progress.step = o.required<int>("step"_L1);
    progress.total = o.required<int>("total"_L1);
    progress.previewPath = o.optional<QString>("preview"_L1);
    progress.isDone = o.required<bool>("done"_L1);
    progress.outputPath = o.optional<QString>("url"_L1);
    progress.error = o.optional<QString>("error"_L1);
    progress.elapsed = o.optional<double>("elapsed"_L1);
    progress.phase = o.optional<QString>("phase"_L1);
    progress.seed = o.optional<std::int64_t>("seed"_L1);
    return progress;
}

QList<ImageModel> readModels(QByteArrayView body)
{
    const JsonNode root(json::parseJson(body));
    const QJsonArray array = root.array().raw();
    QList<ImageModel> models;
    models.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index)
        models.append(readModel(JsonNode(array.at(index), &root, index)));
    return models;
}

QByteArray encodeProgress(const ImageProgress &p)
{
    json::JsonWriter w;
    w.beginObject();
    json::writeField(w, "step", p.step);
    json::writeField(w, "total", p.total);
    optionalField(w, "preview", p.previewPath);
    json::writeField(w, "done", p.isDone);
    optionalField(w, "url", p.outputPath);
    optionalField(w, "error", p.error);
    optionalField(w, "elapsed", p.elapsed);
    optionalField(w, "phase", p.phase);
    optionalField(w, "seed", p.seed);
    w.endObject();
    return w.take();
}

QByteArray encodeModels(const QList<ImageModel> &models)
{
    json::JsonWriter w;
    w.beginArray();
    for (const ImageModel &m : models) {
        w.beginObject();
        optionalField(w, "memory_requirement_bytes", m.memoryRequirementBytes);
        if (m.memoryRequirementsBySize) {
            w.key("memory_requirements_by_size");
            w.beginObject();
            for (auto it = m.memoryRequirementsBySize->cbegin(); it != m.memoryRequirementsBySize->cend(); ++it) {
                w.key(it.key());
                w.number(it.value());
            }
            w.endObject();
        }
        optionalField(w, "memory_policy", m.memoryPolicy);
        json::writeField(w, "id", m.id);
        json::writeField(w, "label", m.label);
        json::writeField(w, "steps", m.defaultSteps);
        json::writeField(w, "size", m.defaultSize);
        json::writeField(w, "guidance", m.supportsGuidance);
        optionalField(w, "default_guidance", m.defaultGuidance);
        json::writeField(w, "cached", m.isCached);
        optionalField(w, "cache_state", m.cacheState);
        if (m.supportedSizes) {
            w.key("sizes");
            w.beginArray();
            for (const QString &size : *m.supportedSizes)
                w.string(size);
            w.endArray();
        }
        optionalField(w, "status_note", m.statusNote);
        optionalField(w, "min_steps", m.minimumSteps);
        optionalField(w, "repository", m.repository);
        optionalField(w, "downloadable", m.isDownloadable);
        optionalField(w, "runnable", m.isRunnable);
        optionalField(w, "negative_prompt", m.supportsNegativePrompt);
        w.endObject();
    }
    w.endArray();
    return w.take();
}

std::exception_ptr errorFromBody(QByteArrayView body)
{
    std::optional<QString> message;
    std::optional<QString> code;
    try {
        const JsonNode root(json::parseJson(body));
        const JsonObjectNode o = root.object();
        message = o.optional<QString>("error"_L1);
        code = o.optional<QString>("code"_L1);
    } catch (const json::JsonCodingError &) {
        return std::make_exception_ptr(InferenceError::kelvoUnavailable());
    }
    if (code == u"model_not_downloaded")
        return std::make_exception_ptr(KelvoImageError::modelNotDownloaded(QStringLiteral("this model")));
    if (code == u"busy")
        return std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::busy));
    if (code == u"unknown_job")
        return std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::unknownJob));
    const QString trimmed = message ? message->trimmed() : QString();
    if (code == u"runtime_missing")
        return std::make_exception_ptr(
            KelvoImageError::runtimeMissing(leadingCharacters(trimmed, serverMessageCharacters)));
    if (trimmed.isEmpty())
        return std::make_exception_ptr(InferenceError::kelvoUnavailable());
    return std::make_exception_ptr(InferenceError::server(leadingCharacters(trimmed, serverMessageCharacters)));
}

ModelDescriptor modelDescriptor(const ImageModel &model)
{
    ImageModelOptions options;
    options.supportedSizes = model.supportedSizes ? *model.supportedSizes : QStringList{model.defaultSize};
    options.supportsGuidance = model.supportsGuidance;
    options.supportsSteps = true;
    options.supportsQuality = false;
    options.supportsReferenceImages = false;
    options.maximumImageCount = 1;
    options.defaultSteps = model.defaultSteps;
    options.minimumSteps = model.minimumSteps;
    options.defaultSize = model.defaultSize;
    options.defaultGuidance = model.defaultGuidance;
    options.statusNote = model.statusNote;
    options.isDownloadable = model.isDownloadable;
    options.isRunnable = model.isRunnable;
    options.supportsNegativePrompt = model.supportsNegativePrompt;
    options.memoryRequirementsBySize = model.memoryRequirementsBySize;
    options.memoryPolicy = model.memoryPolicy;
    std::optional<LocalImageCacheState> state;
    if (model.cacheState)
        state = fromRawValue<LocalImageCacheState>(*model.cacheState);
    options.cacheState =
        state ? *state : (model.isCached ? LocalImageCacheState::ready : LocalImageCacheState::missing);

    ModelDescriptor descriptor;
    descriptor.id = ModelID(ProviderID::localKelvo, model.id);
    descriptor.displayName = model.label;
    descriptor.capabilities = {ModelCapability::images};
    descriptor.contextWindow = std::nullopt;
    descriptor.provenance = CatalogProvenance::local;
    descriptor.imageOptions = std::move(options);
    descriptor.capabilityStatuses = ModelDescriptor::derivedCapabilityStatuses(
        descriptor.capabilities, CapabilityEvidenceSource::curatedVerification);
    descriptor.endpointFamily = ProviderEndpointFamily::unknown;
    descriptor.stability = ModelStability::unknown;
    descriptor.routingPolicy = ModelRoutingPolicy::unknown;
    if (model.memoryRequirementBytes && *model.memoryRequirementBytes > 0)
        descriptor.memoryRequirementBytes = model.memoryRequirementBytes;
    return descriptor;
}

} // namespace KelvoImageWire

} // namespace tessary
