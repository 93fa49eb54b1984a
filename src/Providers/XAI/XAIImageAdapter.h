#pragma once

#include <QCoro/QCoroTask>

#include "ImageGenerating.h"
#include "ProviderTransport.h"
#include "XAIAdapter.h"
#include "resolveProviderCredential.h"

#include <memory>

namespace tessary {

// xAI's image generation: one request to "v1/images/generations" per generation, asking for
// result URLs and taking inline base64 images too. Only the curated xAI image models are
// served; a size outside the aspect-ratio table, a quality or a reference image is refused
// before anything is sent. Keeps no state.
class XAIImageAdapter final : public ImageGenerating {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        // Always the xAI origin outside tests.
        QUrl origin = xAIOrigin();
    };

    static constexpr qint64 maximumReplyBytes = 67'108'864;

    explicit XAIImageAdapter(Configuration configuration);

    // The curated xAI models whose images capability is supported, in catalogue order.
    QCoro::Task<QList<ModelDescriptor>> imageModels() override;
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                               GenerationContext context) override;

    // The aspect ratio xAI takes for one of its seven sizes; none for any other size.
    static std::optional<QString> aspectRatio(const QString &size);
    // The request body for a checked request and its resolved model, keys sorted.
    static QByteArray requestBody(const ImageGenerationRequest &request, const ModelDescriptor &model);
    // The images of a reply: exactly `count`, base64 before URL. Throws the reply's error
    // (key redacted) or malformedResponse.
    static QList<GeneratedImage> parseResponse(QByteArrayView body, int count, const ModelDescriptor &model,
                                               const QString &key);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
