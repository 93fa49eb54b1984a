#pragma once

#include <QCoro/QCoroTask>

#include "AdmittedLocalStream.h"
#include "InferenceBackend.h"

#include <memory>
#include <optional>

namespace tessary {

// A local chat backend behind local admission, under the label "text generation" with the
// fixed 4 GiB headroom: its model's memory requirement is asked at the moment of each
// request when the backend can report it, idle models are reclaimed when memory is short,
// and the lease is freed only once the wrapped stream's cleanups have confirmed its stop.
class AdmittedLocalChatBackend final : public ToolSupportingInferenceBackend {
public:
    static const QString admissionLabel;

    struct Configuration {
        std::shared_ptr<ToolSupportingInferenceBackend> backend;
        AdmittedLocalStream::Environment environment;
        // The descriptor's requirement, used when the backend cannot report one.
        std::optional<quint64> requiredBytes;
        // The user chose to load despite a shortfall: the second admission may override it.
        bool loadAnyway = false;
        // False for a model of the user's own server that reports no memory figure: the router
        // has judged memory, admission keeps local work to one task at a time.
        bool checksMemory = true;
    };

    explicit AdmittedLocalChatBackend(Configuration configuration);

    const Configuration &configuration() const { return *m_configuration; }

    QCoro::Task<QList<LocalModel>> listModels() override;
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

private:
    std::shared_ptr<const Configuration> m_configuration;
};

} // namespace tessary
