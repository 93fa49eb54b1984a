#pragma once

#include <QCoro/QCoroTask>

#include "HuggingFaceAdapter.h"
#include "HuggingFaceInferenceImageModel.h"
#include "ImageGenerating.h"
#include "ProviderHTTPResponse.h"
#include "ProviderTransport.h"
#include "resolveProviderCredential.h"

#include <memory>

namespace tessary {

// Hugging Face's text-to-image through the HF Inference provider of its router: one POST per
// generation, one image per generation. Serves the curated Hugging Face image models and the
// ones the user adopted. The image comes back as raw bytes (by Content-Type) or as JSON (an
// image URL or base64); a JSON text or error object is the service's message. Keeps no state.
class HuggingFaceImageAdapter final : public ImageGenerating {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        qint64 maximumResponseBytes = 33'554'432;
        // The adopted models; the curated ones alone when absent.
        std::shared_ptr<HuggingFaceDiscoveredImageModelStore> discoveredModels;
        // Always the router origin outside tests.
        QUrl origin = huggingFaceRouterOrigin();
    };

    explicit HuggingFaceImageAdapter(Configuration configuration);

    // The curated image models, then the adopted ones not already listed.
    QCoro::Task<QList<ModelDescriptor>> imageModels() override;
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                               GenerationContext context) override;
    QList<ModelDescriptor> catalogModels() const;

    // "<origin>/hf-inference/models/<owner>/<name>", each part percent-encoded.
    static QUrl inferenceURL(const QUrl &origin, const QString &repositoryID);
    // The request body for a checked request and its model, keys sorted.
    static QByteArray requestBody(const ImageGenerationRequest &request, const ModelDescriptor &model);
    // The one image of a reply. Throws providerMessage for the service's text or error (key
    // redacted), malformedResponse otherwise.
    static QList<GeneratedImage> parseResponse(QByteArrayView body, const ProviderHTTPResponse &response,
                                               const QString &key);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
