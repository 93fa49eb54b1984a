#pragma once

#include "AdoptedModelList.h"
#include "JsonCoding.h"
#include "ModelDescriptor.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

class UserDefaults;

// One text-to-image model that Hugging Face serves itself ("hf-inference"), as found by the
// search and as an adopted model is stored. Identified by its repository id.
struct HuggingFaceInferenceImageModel {
    QString repositoryID;
    std::int64_t downloads = 0;
    std::int64_t likes = 0;
    std::optional<QString> license;
    bool isGated = false;

    // The image model it offers as "huggingFace:" + repository id: one 1024x1024 image with
    // the service's defaults.
    ModelDescriptor descriptor() const;

    friend bool operator==(const HuggingFaceInferenceImageModel &, const HuggingFaceInferenceImageModel &) = default;
};

// The Hugging Face Inference models the user adopted, newest first and at most 40, kept in
// the user defaults under "huggingFaceDiscoveredInferenceImageModels". Every operation reads
// the stored value afresh; a value that cannot be read counts as an empty list and is left as
// it is until the next adoption. Entries with an invalid repository id are never listed.
class HuggingFaceDiscoveredImageModelStore {
public:
    static constexpr qsizetype maximumModels = 40;
    static inline const QString defaultsKey = QStringLiteral("huggingFaceDiscoveredInferenceImageModels");

    // `defaults` must outlive the store.
    explicit HuggingFaceDiscoveredImageModelStore(UserDefaults &defaults);

    // Puts a model with a valid repository id first (replacing the entry of the same id,
    // compared exactly) and returns the stored list; an invalid id writes nothing.
    QList<HuggingFaceInferenceImageModel> add(const HuggingFaceInferenceImageModel &model);
    QList<HuggingFaceInferenceImageModel> models();
    // The adopted models' descriptors, in stored order.
    QList<ModelDescriptor> descriptors();

private:
    AdoptedModelList<HuggingFaceInferenceImageModel> m_list;
};

} // namespace tessary

namespace tessary::json {

// The field names as keys; "license" written only when present.
template <>
struct JsonCoding<HuggingFaceInferenceImageModel> {
    static void write(JsonWriter &w, const HuggingFaceInferenceImageModel &v);
    static HuggingFaceInferenceImageModel read(const JsonNode &n);
};

} // namespace tessary::json
