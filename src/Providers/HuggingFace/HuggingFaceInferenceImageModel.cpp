/*
 * Describes a Hugging Face image repository as a model the app can offer, and keeps the adopted
 * ones in the user defaults. The store leaves ordering, the size limit and persistence to its
 * shared list, giving it only a validity test and an identity test. Descriptors are rebuilt from
 * the stored fields on every call, so a change to the fixed options also reaches models adopted
 * earlier. The JSON coding at the end fixes the stored form.
 */
#include "HuggingFaceInferenceImageModel.h"

#include "RuntimeIdentifiers.h"
#include "UserDefaults.h"
#include "huggingFaceRepositoryDisplayName.h"

using namespace Qt::StringLiterals;

namespace tessary {

ModelDescriptor HuggingFaceInferenceImageModel::descriptor() const
{
    ImageModelOptions options;
    // These options are the same for every repository, since nothing stored with a model tells
    // what it supports. Only the status note varies, and it asks for the access terms when the
    // model is gated.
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
    // Derived from the capabilities, so these must be set first.
    descriptor.capabilityStatuses =
        ModelDescriptor::derivedCapabilityStatuses(descriptor.capabilities, CapabilityEvidenceSource::liveMetadata);
    descriptor.endpointFamily = ProviderEndpointFamily::huggingFaceInference;
    descriptor.stability = ModelStability::unknown;
    descriptor.routingPolicy = ModelRoutingPolicy::unknown;
    return descriptor;
}

HuggingFaceDiscoveredImageModelStore::HuggingFaceDiscoveredImageModelStore(UserDefaults &defaults)
    : m_list(
        defaults, defaultsKey, maximumModels,
        [](const HuggingFaceInferenceImageModel &model) { return isValidHuggingFaceRepositoryID(model.repositoryID); },
        [](const HuggingFaceInferenceImageModel &a, const HuggingFaceInferenceImageModel &b) {
            // Identity is the repository id alone. The struct's own equality also compares the
            // counts, so the same repository with 10 and later 12 downloads would pass as two
            // models.
            return a.repositoryID == b.repositoryID;
        })
{}

QList<HuggingFaceInferenceImageModel>
HuggingFaceDiscoveredImageModelStore::add(const HuggingFaceInferenceImageModel &model)
{
    return m_list.add(model);
}

QList<HuggingFaceInferenceImageModel> HuggingFaceDiscoveredImageModelStore::models()
{
    return m_list.models();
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
    // Everything but the license is required here, while the writer always emits these members. A
    // new field read as required would make entries stored before it unreadable.
    model.repositoryID = o.required<QString>("repositoryID"_L1);
    model.downloads = o.required<std::int64_t>("downloads"_L1);
    model.likes = o.required<std::int64_t>("likes"_L1);
    model.license = o.optional<QString>("license"_L1);
    model.isGated = o.required<bool>("isGated"_L1);
    return model;
}

} // namespace tessary::json
