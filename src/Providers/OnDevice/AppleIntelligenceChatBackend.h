#pragma once

#include "AppleIntelligenceAdapter.h"
#include "InferenceBackend.h"
#include "OnDeviceLanguageModelService.h"

#include <memory>

namespace tessary {

// The chat backend of the on-device model. Tools are refused; the history is flattened into
// one prompt; the model's growing snapshots become token deltas. Unlike the cloud backends, a
// stopped reply ends by throwing CancelledError.
class AppleIntelligenceChatBackend final : public ToolSupportingInferenceBackend {
public:
    AppleIntelligenceChatBackend(AppleIntelligenceAdapter::AvailabilityProbe availability,
                                 std::shared_ptr<OnDeviceLanguageModelService> model);

    // The one model while it is available, otherwise none; never fails.
    QCoro::Task<QList<LocalModel>> listModels() override;

    // The model name and the tool choice are not used: there is one model and no tools.
    AsyncStream<InferenceEvent> streamWithTools(QList<ChatMessage> messages, QString model, QList<ToolDefinition> tools,
                                                std::optional<ToolChoice> toolChoice,
                                                GenerationContext context) override;

    // What a new snapshot adds to the previous one, in user-perceived characters: the rest
    // when it extends the previous text, nothing when it is the same, otherwise (the text was
    // rewritten or shortened) the whole snapshot, since no event can take text back.
    static std::optional<QString> snapshotDelta(const QString &previous, const QString &snapshot);

    static QString toolsRefusedMessage();

private:
    AppleIntelligenceAdapter::AvailabilityProbe m_availability;
    std::shared_ptr<OnDeviceLanguageModelService> m_model;
};

} // namespace tessary
