#pragma once

#include <QCoro/QCoroTask>

#include "GeminiAdapter.h"
#include "ImageGenerating.h"
#include "ProviderError.h"
#include "ProviderTransport.h"
#include "resolveProviderCredential.h"

#include <memory>
#include <optional>

namespace tessary {

// Gemini's image models: one non-streamed generateContent call per request, the prompt and
// any reference images inline, images read from inline data or an https file URI. Blocked
// prompts and harmful finish reasons fail even when an image came with them. Keeps no state.
class GeminiImageAdapter final : public ImageGenerating {
public:
    struct Configuration {
        std::shared_ptr<ProviderTransport> transport;
        ProviderCredentialSource credential;
        // Always the Gemini origin outside tests.
        QUrl origin = geminiOrigin();
    };

    static constexpr qint64 maximumReplyBytes = 50'331'648;

    explicit GeminiImageAdapter(Configuration configuration);

    // The curated Gemini models with the images capability, in catalogue order.
    QCoro::Task<QList<ModelDescriptor>> imageModels() override;
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor model,
                                               GenerationContext context) override;

    // "W:H" reduced by the sides' greatest common divisor ("1536x1024" gives "3:2").
    static QString aspectRatio(int width, int height);
    // The request body for a checked request, keys sorted.
    static QByteArray requestBody(const ImageGenerationRequest &request, const QString &aspectRatio);
    // The images of a reply, in the order found. Throws contentPolicy for a blocked prompt or
    // a harmful finish reason, providerMessage for an error or a reply of text only (key
    // redacted), malformedResponse otherwise.
    static QList<GeneratedImage> parseResponse(QByteArrayView body, const ModelDescriptor &model, const QString &key);
    // What one candidate's finish reason means: none for a harmless one.
    static std::optional<ProviderError> blockMessage(const QString &finishReason, const QString &key);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
