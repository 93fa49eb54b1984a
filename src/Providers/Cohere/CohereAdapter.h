#pragma once

#include "AsyncStream.h"
#include "ChatMessage.h"
#include "GenerationContext.h"
#include "InferenceEvent.h"
#include "JSONValue.h"
#include "NativeProviderConnection.h"
#include "ProviderAdapter.h"
#include "ProviderError.h"
#include "ToolChoice.h"
#include "ToolDefinition.h"

#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessary {

// The Cohere API's origin, made once.
const QUrl &cohereOrigin();

// Cohere on the chat side: its descriptor, the paged live model list, the streamed v2 chat
// reply, and how the service's in-stream failures read. Copies share one configuration; the
// chat backend holds a copy.
class CohereAdapter : public ProviderAdapter {
public:
    struct Configuration {
        // An empty origin means the official one.
        NativeProviderConnection connection;
        // Most pages one discovery may fetch.
        int maximumModelPages = 8;
        // Bytes all pages of one discovery may use together.
        qint64 maximumModelResponseBytes = 2'097'152;
    };

    static constexpr int modelPageSize = 1000;

    explicit CohereAdapter(Configuration configuration);

    const Configuration &configuration() const { return *m_configuration; }

    // fetchModelNames.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

    // The chat models the key can use, page by page within the page count and byte budget,
    // in the order of orderedModelNames. Throws the mapped ProviderError; no partial list.
    QCoro::Task<QList<ModelDescriptor>> fetchModelNames(CancellationToken cancellation) const;

    // The curated names (identifiers without their provider) that were discovered, in curated
    // order, then every other discovered name in ascending order.
    static QStringList orderedModelNames(const QStringList &curated, const QStringList &discovered);

    // Returns at once. The stream ends after `completed`; quietly when the consumer stops
    // listening or the context is cancelled; otherwise with the mapped ProviderError.
    AsyncStream<InferenceEvent> makeStream(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                           std::optional<ToolChoice> toolChoice, GenerationContext context) const;

    // An "error" event as the user sees it: by its code, compared without case; the message
    // ("Cohere stream error" when there is none) with the key replaced.
    static ProviderError mapWireError(const std::optional<QString> &code, const std::optional<QString> &message,
                                      const QString &apiKey);
    // Returns for a finish reason of a reply that ended normally; throws providerMessage for
    // "ERROR" and "TIMEOUT", which end a reply the service failed to generate.
    static void checkFinishReason(const QString &reason, const QString &apiKey);

    // The first non-empty text under `key`: the object's own member, else depth first through
    // its members in ascending order of their names, or an array's elements in order.
    static std::optional<QString> firstStringValue(const QString &key, const JSONValue &value);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
