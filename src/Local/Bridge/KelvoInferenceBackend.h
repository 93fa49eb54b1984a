#pragma once

#include <QCoro/QCoroTask>

#include "InferenceBackend.h"
#include "LoadAnywayCarrying.h"
#include "LocalChatMemoryReporting.h"
#include "ModelDescriptor.h"

#include <QUrl>

#include <chrono>
#include <memory>

namespace tessary {

class KelvoHTTPClient;

// The chat client of the local bridge. It lists the bridge's language models, reports a
// model's memory requirement to local admission, and streams one reply per request. Every chat
// job that was handed to the network is followed by a stop request for it, and a stop the
// bridge does not confirm is not forgotten: the stream (or its cleanup) ends with
// LocalTextStopPending, whose retry asks again. The producer runs on whether or not the
// consumer still reads, so the stop is sent even after the consumer has gone.
class KelvoInferenceBackend final : public ToolSupportingInferenceBackend,
                                    public LoadAnywayCarrying,
                                    public LocalChatMemoryReporting {
public:
    struct Timeouts {
        std::chrono::milliseconds health{5'000};
        std::chrono::milliseconds chat{300'000};
        std::chrono::milliseconds stop{15'000};
    };

    static QUrl defaultBaseURL();

    KelvoInferenceBackend(QUrl baseURL, std::shared_ptr<KelvoHTTPClient> session, bool loadAnyway = false);
    KelvoInferenceBackend(QUrl baseURL, std::shared_ptr<KelvoHTTPClient> session, bool loadAnyway, Timeouts timeouts);

    const QUrl &baseURL() const { return m_fields->baseURL; }
    bool loadsAnyway() const { return m_fields->loadAnyway; }

    QCoro::Task<QList<LocalModel>> listModels() override;
    // The bridge's chat models as descriptors: "localKelvo:" and the bridge's name.
    QCoro::Task<QList<ModelDescriptor>> localModels();
    QCoro::Task<quint64> memoryRequirement(QString model) override;
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;
    std::shared_ptr<ToolSupportingInferenceBackend> withLoadAnyway() const override;

    struct Fields {
        QUrl baseURL;
        std::shared_ptr<KelvoHTTPClient> session;
        bool loadAnyway = false;
        Timeouts timeouts;
        QUrl url(const QString &path) const;
    };

private:
    std::shared_ptr<const Fields> m_fields;
};

} // namespace tessary
