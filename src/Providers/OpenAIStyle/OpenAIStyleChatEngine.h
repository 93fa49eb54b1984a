#pragma once

#include "AsyncStream.h"
#include "GenerationContext.h"
#include "GroundingMetadata.h"
#include "InferenceEvent.h"
#include "ModelDescriptor.h"
#include "ProviderChatChunk.h"
#include "ProviderError.h"
#include "ProviderID.h"
#include "ProviderTransport.h"
#include "resolveProviderCredential.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// Where one request of the engine goes: an origin and two paths relative to it.
struct OpenAIStyleTargets {
    QUrl origin;
    QString chatPath;   // e.g. "v1/chat/completions"
    QString modelsPath; // e.g. "v1/models"

    friend bool operator==(const OpenAIStyleTargets &, const OpenAIStyleTargets &) = default;
};

// The shared client of the chat-completions dialect: one POST answered by a server-sent event
// stream of chunk objects, and one GET of a model list. Each adapter that speaks the dialect
// holds one engine configured for its provider and hands it an encoded request body; the
// engine sends it, reads the stream and turns it into events. An immutable value: copies
// share one configuration.
class OpenAIStyleChatEngine {
public:
    using TargetResolver = std::function<QCoro::Task<OpenAIStyleTargets>()>;

    struct Configuration {
        ProviderID provider = ProviderID::openAICompatible;
        // Scheme, host and port; no path.
        QUrl origin;
        QString chatPath = QStringLiteral("v1/chat/completions");
        std::shared_ptr<ProviderTransport> transport;
        qint64 maximumStreamBytes = 16'777'216;
        ProviderCredentialSource credential;
        // A stream that ends without "[DONE]" may still complete once every choice ended.
        bool completesOnTerminalFinishReasonAtEOF = false;
        bool requiresCredential = true;
        // Plain http to a host of this computer or the private network.
        bool allowCleartextLocalOrigin = false;
        // Extra headers of every request, set after the credential and before Content-Type.
        QList<QPair<QByteArray, QByteArray>> requestHeaders;
        // When set, asked before every request; its answer replaces origin and paths.
        TargetResolver resolveTargets;
        // Whether requests ask for usage with "stream_options"; a server whose request type
        // has no such member refuses it.
        bool asksForStreamUsage = true;
        // When set, reads each delta's "content" in place of the plain string rule.
        DeltaContentReader readDeltaContent;
        // Idle time-outs (never limits on the total time): chat streams and model lists; a
        // model list from a server that may be local gets the short one.
        std::chrono::milliseconds requestTimeout{60'000};
        std::chrono::milliseconds localModelListTimeout{5'000};
    };

    static constexpr qint64 maximumModelListBytes = 2'097'152;

    explicit OpenAIStyleChatEngine(Configuration configuration);

    // A cloud provider's configuration: a required key, https only, "[DONE]" required at the
    // end of every reply, at most 16 MiB per reply, no extra headers.
    static Configuration cloudConfiguration(ProviderID provider, QUrl origin, QString chatPath,
                                            std::shared_ptr<ProviderTransport> transport,
                                            ProviderCredentialSource credential);

    const Configuration &configuration() const { return *m_configuration; }
    ProviderID provider() const { return m_configuration->provider; }

    // Starts the reply's work and returns at once; `continuation` gets the events and is
    // finished exactly once: after `completed`, with the mapped ProviderError, or without
    // either when the consumer stops listening or the context is cancelled.
    void stream(AsyncStream<InferenceEvent>::Continuation continuation, QString model, QByteArray body,
                bool includeGrounding, GenerationContext context) const;
    // The same on a new stream.
    AsyncStream<InferenceEvent> stream(QString model, QByteArray body, bool includeGrounding,
                                       GenerationContext context) const;

    // The provider's live models. Throws the mapped ProviderError.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(std::optional<QString> modelsPath = std::nullopt,
                                                       CancellationToken cancellation = {}) const;

    // An in-band error of a chunk as the user sees it: the key scrubbed from the message,
    // the case chosen by the error's code.
    static ProviderError mapWireError(const QString &message, const std::optional<QString> &code,
                                      const std::optional<QString> &credential, ProviderID provider);

    // The chunk's citations and search results, when it carries either key.
    static std::optional<GroundingMetadata> groundingMetadata(const ProviderChatChunk &chunk);

    // A host of this computer: "localhost", the IPv6 loopback address, or an IPv4 address in
    // 127/8. Models listed by an OpenAI-compatible server there run locally.
    static bool isLoopbackHost(const QString &host);

    // `origin` with `relativePath` appended to its path; the path is taken as decoded text,
    // so characters such as "?" or "#" stay part of the path.
    static QUrl appendingPath(const QUrl &origin, const QString &relativePath);

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
