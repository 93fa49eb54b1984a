#pragma once

#include <QCoro/QCoroTask>

#include "ImageGenerating.h"
#include "OpenAIAdapter.h"
#include "ProviderError.h"
#include "ProviderTransport.h"
#include "resolveProviderCredential.h"

#include <memory>
#include <optional>

namespace tessary {

// OpenAI's image generation: one request to "v1/images/generations" per generation, taking
// inline base64 images (always PNG) and result URLs. Only the curated OpenAI image models
// are served. A 400 that names billing or a content policy keeps that meaning. Keeps no state.
class OpenAIImageAdapter final : public ImageGenerating {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        // Always the OpenAI origin outside tests.
        QUrl origin = openAIOrigin();
    };

    static constexpr qint64 maximumReplyBytes = 50'331'648;

    explicit OpenAIImageAdapter(Configuration configuration);

    // The curated OpenAI models with the images capability, in catalogue order.
    QCoro::Task<QList<ModelDescriptor>> imageModels() override;
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                               GenerationContext context) override;

    // The request body for a checked request and its resolved model, keys sorted.
    static QByteArray requestBody(const ImageGenerationRequest &request, const ModelDescriptor &model);
    // What a 400 reply's (redacted) body means: quota for billing, contentPolicy for a
    // policy, safety or moderation refusal; none otherwise.
    static std::optional<ProviderError> classifyRejection(const QString &body);
    // The images of a reply: exactly `count`, base64 before URL. Throws the reply's error
    // (key redacted) or malformedResponse.
    static QList<GeneratedImage> parseResponse(QByteArrayView body, int count, const ModelDescriptor &model,
                                               const QString &key);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
