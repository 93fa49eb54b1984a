#include "HuggingFaceInferenceImageModel.h"

#include "RuntimeIdentifiers.h"
#include "UserDefaults.h"
#include "huggingFaceRepositoryDisplayName.h"

#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace tessary {

ModelDescriptor HuggingFaceInferenceImageModel::descriptor() const
{
    ImageModelOptions options;
    options.supportedSizes = {u"1024x1024"_s};
    options.supportsGuidance = false;
    options.supportsSteps = false;
    options.supportsQuality = false;
    options.supportsReferenceImages = false;
    options.maximumImageCount = 1;
    options.supportsNegativePrompt = false;
    options.statusNote = isGated ? u"Found on Hugging Face. Accept this model's access terms on huggingface.co before "
                                   u"generating. It renders at its default size with default settings."_s
                                 : u"Found on Hugging Face. It renders at its default size with default settings."_s;

    ModelDescriptor descriptor;
    descriptor.id = ModelID(ProviderID::huggingFace, repositoryID);
    descriptor.displayName = huggingFaceRepositoryDisplayName(repositoryID);
    descriptor.capabilities = {ModelCapability::images};
    descriptor.provenance = CatalogProvenance::live;
    descriptor.imageOptions = options;
    descriptor.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(descriptor.capabilities, CapabilityEvidenceSource::liveMetadata);
    descriptor.endpointFamily = ProviderEndpointFamily::huggingFaceInference;
    descriptor.stability = ModelStability::unknown;
    descriptor.routingPolicy = ModelRoutingPolicy::unknown;
    return descriptor;
}

HuggingFaceDiscoveredImageModelStore::HuggingFaceDiscoveredImageModelStore(UserDefaults &defaults)
    : m_defaults(defaults)
{}

QList<HuggingFaceInferenceImageModel> HuggingFaceDiscoveredImageModelStore::load() const
{
    const std::optional<QByteArray> stored = m_defaults.dataForKey(defaultsKey);
    if (!stored)
        return {};
    QList<HuggingFaceInferenceImageModel> decoded;
    try {
        decoded = json::decode<QList<HuggingFaceInferenceImageModel>>(*stored);
    } catch (const std::exception &) {
        return {};
    }
    QList<HuggingFaceInferenceImageModel> models;
    for (const HuggingFaceInferenceImageModel &model : std::as_const(decoded)) {
        if (!isValidHuggingFaceRepositoryID(model.repositoryID))
            continue;
        models.append(model);
        if (models.size() == maximumModels)
            break;
    }
    return models;
}

void HuggingFaceDiscoveredImageModelStore::save(const QList<HuggingFaceInferenceImageModel> &models)
{
    QByteArray encoded;
    try {
        encoded = json::encode(models);
    } catch (const std::exception &) {
        return;
    }
    m_defaults.setData(defaultsKey, encoded);
}

QList<HuggingFaceInferenceImageModel>
HuggingFaceDiscoveredImageModelStore::add(const HuggingFaceInferenceImageModel &model)
{
    const QMutexLocker locker(&m_lock);
    QList<HuggingFaceInferenceImageModel> models = load();
    if (!isValidHuggingFaceRepositoryID(model.repositoryID))
        return models;
    models.removeIf(
        [&](const HuggingFaceInferenceImageModel &stored) { return stored.repositoryID == model.repositoryID; });
    models.prepend(model);
    if (models.size() > maximumModels)
        models.resize(maximumModels);
    save(models);
    return models;
}

QList<HuggingFaceInferenceImageModel> HuggingFaceDiscoveredImageModelStore::models()
{
    const QMutexLocker locker(&m_lock);
    return load();
}

QList<ModelDescriptor> HuggingFaceDiscoveredImageModelStore::descriptors()
{
    QList<ModelDescriptor> descriptors;
    for (const HuggingFaceInferenceImageModel &model : models())
        descriptors.append(model.descriptor());
    return descriptors;
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<HuggingFaceInferenceImageModel>::write(JsonWriter &w, const HuggingFaceInferenceImageModel &v)
{
    w.beginObject();
    writeField(w, "repositoryID", v.repositoryID);
    writeField(w, "downloads", v.downloads);
    writeField(w, "likes", v.likes);
    writeField(w, "license", v.license);
    writeField(w, "isGated", v.isGated);
    w.endObject();
}

HuggingFaceInferenceImageModel JsonCoding<HuggingFaceInferenceImageModel>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    HuggingFaceInferenceImageModel model;
    model.repositoryID = o.required<QString>("repositoryID"_L1);
    model.downloads = o.required<std::int64_t>("downloads"_L1);
    model.likes = o.required<std::int64_t>("likes"_L1);
    model.license = o.optional<QString>("license"_L1);
    model.isGated = o.required<bool>("isGated"_L1);
    return model;
}

} // namespace tessary::json
