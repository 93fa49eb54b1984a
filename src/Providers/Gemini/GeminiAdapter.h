#pragma once

#include "AsyncStream.h"
#include "ChatMessage.h"
#include "GeminiStreamResponse.h"
#include "GenerationContext.h"
#include "InferenceEvent.h"
#include "NativeProviderConnection.h"
#include "NormalizedRetryAfter.h"
#include "ProviderAdapter.h"
#include "ProviderError.h"
#include "ToolChoice.h"
#include "ToolDefinition.h"

#include <QUrl>

#include <memory>
#include <optional>

namespace tessary {

// The Gemini API's origin, made once.
const QUrl &geminiOrigin();

// Google Gemini on the chat side: its descriptor, the paged live model list, the streamed
// generate-content reply, and how the service's in-stream failures read. Copies share one
// configuration; the chat backend holds a copy.
class GeminiAdapter : public ProviderAdapter {
public:
    struct Configuration {
        // An empty origin means the official one.
        NativeProviderConnection connection;
        // Most pages one discovery may fetch.
        int maximumModelPages = 8;
        // Bytes all pages of one discovery may use together.
        qint64 maximumModelResponseBytes = 2'097'152;
    };

    static constexpr int modelPageSize = 100;
    static constexpr qsizetype maximumFunctionArgumentBytes = 262'144;

    explicit GeminiAdapter(Configuration configuration);

    const Configuration &configuration() const { return *m_configuration; }

    // fetchModelNames.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

    // The models the key can use to generate content, page by page: at most
    // `maximumModelPages` requests within one budget of `maximumModelResponseBytes`. A page
    // token must be clean, at most 4096 bytes and new; a token on the last allowed page fails
    // rather than cut the list. Throws the mapped ProviderError; no partial list.
    QCoro::Task<QList<ModelDescriptor>> fetchModelNames(CancellationToken cancellation) const;

    // Returns at once. The stream ends after `completed`; quietly when the consumer stops
    // listening or the context is cancelled; otherwise with the mapped ProviderError.
    AsyncStream<InferenceEvent> makeStream(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                           std::optional<ToolChoice> toolChoice, GenerationContext context) const;

    // One event-stream payload sorted into its family, first match winning: "[DONE]" (alone or
    // within white space) gives nothing; a non-empty object whose "event_type" is a text, as
    // an interaction event; else an object with "candidates", "error" or "promptFeedback", as
    // a response; else an array of responses (an empty one gives nothing). Anything else
    // throws ProviderTransportError::malformedFrame.
    static QList<GeminiStreamPayload> classifyPayload(QByteArrayView payload);

    // A function call's "args" (absent: {}) as compact JSON text. Throws malformedFrame when
    // it is not an object, responseTooLarge past 262,144 bytes.
    static QString functionArgumentsText(const std::optional<QByteArray> &args);

    // An in-stream error object as the user sees it; the key is replaced in its message first.
    static ProviderError mapStatusError(const GeminiStreamResponse::WireError &error, const QString &apiKey);
    // The first retry delay of the details ("12s", "1.5s"), capped at a day; absent when the
    // first one given is not such a text.
    static std::optional<NormalizedRetryAfter>
    retryDelay(const std::optional<QList<GeminiStreamResponse::Detail>> &details);
    static bool hasQuotaFailure(const std::optional<QList<GeminiStreamResponse::Detail>> &details);
    // Returns for a reason that ends a candidate normally, throws its ProviderError otherwise.
    static void finishReasonMessage(const QString &reason);
    // A prompt the service blocked before generating.
    static ProviderError blockedPrompt(const QString &blockReason, const QString &apiKey);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
