#pragma once

#include <QCoro/QCoroTask>

#include "AdmittedLocalStream.h"
#include "ImageGenerating.h"

#include <memory>
#include <optional>

namespace tessary {

// A local image backend behind local admission, under the label "image generation": each
// request is first checked against the model the router resolved, its memory estimate comes
// from that model's figures for the requested size, and a stop the bridge has not confirmed
// keeps the lease held until it confirms every job. A model that reports no memory figures at
// all (an image server of the user's own) is admitted while memory pressure is normal, and
// otherwise refused with the offer to load it anyway.
class AdmittedLocalImageBackend final : public ImageGenerating {
public:
    static const QString admissionLabel;
    // The largest estimate a staged size may have.
    static constexpr quint64 stagedSizeLimit = quint64(7) << 30;

    struct Configuration {
        std::shared_ptr<ImageGenerating> backend;
        AdmittedLocalStream::Environment environment;
        std::optional<ModelDescriptor> resolvedModel;
        // For a model without memory figures: load it whatever the memory pressure.
        bool loadAnyway = false;
    };

    explicit AdmittedLocalImageBackend(Configuration configuration);

    // The backend behind the gate.
    const std::shared_ptr<ImageGenerating> &backend() const { return m_configuration->backend; }

    QCoro::Task<QList<ModelDescriptor>> imageModels() override;
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                               GenerationContext context) override;

    // The memory a request of `size` needs with this model, when the model says.
    static std::optional<quint64> sizeEstimate(const ModelDescriptor &model, const QString &size);
    // Whether the size is one the bridge renders in stages, which keeps only the fixed headroom.
    static bool isStagedSize(const ModelDescriptor &model, const QString &size, std::optional<quint64> estimate);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
