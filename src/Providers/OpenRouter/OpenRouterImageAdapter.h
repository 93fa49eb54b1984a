#pragma once

#include <QCoro/QCoroTask>

#include "ImageGenerating.h"
#include "OpenRouterCatalogClient.h"
#include "ProviderTransport.h"
#include "resolveProviderCredential.h"

#include <memory>

namespace tessary {

// OpenRouter's image generation: one request to "api/v1/images" per generation, checked
// against the live catalogue entry of its model (from the shared cache, else a fresh read),
// with pictures coming back inline as base64. Keeps no state of its own.
class OpenRouterImageAdapter final : public ImageGenerating {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        // Reads the image catalogue and holds the cache the chat adapter shares.
        std::shared_ptr<OpenRouterCatalogClient> catalog;
    };

    static constexpr qint64 maximumReplyBytes = 100'663'296;

    explicit OpenRouterImageAdapter(Configuration configuration);

    // The usable image models of a fresh catalogue read; the cache is replaced with it.
    QCoro::Task<QList<ModelDescriptor>> imageModels() override;
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                               GenerationContext context) override;

    // The request body for a request checked against `entry`, keys sorted. invalidRequest
    // when the entry cannot take the count, size, quality or reference images asked for.
    static QByteArray requestBody(const ImageGenerationRequest &request, const OpenRouterImageCatalogModel &entry);
    // The pictures of a reply: exactly `count`. Throws the reply's error (key redacted) or
    // malformedResponse.
    static QList<GeneratedImage> parseResponse(QByteArrayView body, int count, const QString &key);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
