#pragma once

#include "ImageReference.h"
#include "ImageUpscaleProvenance.h"
#include "JsonCoding.h"
#include "MediaImageOrder.h"
#include "ModelID.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace tessary {

// The settings that produced an image. Stored with every gallery image and every queued
// batch, so its JSON form is a stored format.
struct GeneratedImageRecipe {
    // The model that made the image: a provider model by its full id, or a model of the local
    // bridge by the bridge's own id.
    class Model {
    public:
        enum class Kind { provider, local };

        Model() = default;
        static Model provider(ModelID id) { return Model(std::move(id)); }
        static Model local(QString name) { return Model(std::move(name)); }

        Kind kind() const { return m_value.index() == 0 ? Kind::provider : Kind::local; }
        // The payload of the case; absent for the other case.
        const ModelID *providerModel() const { return std::get_if<ModelID>(&m_value); }
        const QString *localName() const { return std::get_if<QString>(&m_value); }

        friend bool operator==(const Model &, const Model &) = default;

    private:
        explicit Model(ModelID id)
            : m_value(std::move(id))
        {}
        explicit Model(QString name)
            : m_value(std::move(name))
        {}

        std::variant<ModelID, QString> m_value;
    };

    Model model;
    QString prompt;
    // Empty when none.
    QString negativePrompt;
    std::int64_t steps = 0;
    // Width "x" height, as the form holds it.
    QString size;
    double guidance = 0;
    std::optional<QString> quality;
    // How many images the batch asked for.
    std::int64_t imageCount = 0;
    QList<ImageReference> referenceImages;
    std::optional<std::int64_t> seed;
    // Set on an upscaled copy.
    std::optional<ImageUpscaleProvenance> upscaleProvenance;
    // Set on a result of a queued batch.
    std::optional<MediaImageOrder> mediaOrder;

    // Field by field; a NaN guidance equals nothing.
    friend bool operator==(const GeneratedImageRecipe &, const GeneratedImageRecipe &) = default;
};

} // namespace tessary

namespace tessary::json {

// {"provider":{"_0":"<model id>"}} or {"local":{"_0":"<name>"}}. Other keys are ignored; none
// or both of the two fail.
template <>
struct JsonCoding<GeneratedImageRecipe::Model> {
    static void write(JsonWriter &w, const GeneratedImageRecipe::Model &v);
    static GeneratedImageRecipe::Model read(const JsonNode &n);
};

// The four optional fields are written only when present and read as absent when missing or
// null; every other key is required, and "referenceImages" even when the list is empty.
template <>
struct JsonCoding<GeneratedImageRecipe> {
    static void write(JsonWriter &w, const GeneratedImageRecipe &v);
    static GeneratedImageRecipe read(const JsonNode &n);
};

} // namespace tessary::json
