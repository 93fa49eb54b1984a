#pragma once

#include "AppleIntelligenceAvailability.h"
#include "ChatMessage.h"
#include "ProviderAdapter.h"
#include "ProviderError.h"

#include <QList>
#include <QString>

#include <exception>
#include <functional>

namespace tessary {

// What the on-device model is given of a conversation: its instructions and one prompt.
struct OnDevicePrompt {
    QString instructions;
    QString prompt;

    friend bool operator==(const OnDevicePrompt &, const OnDevicePrompt &) = default;
};

// The catalogue side of the on-device model: one model, offered while the system says it can
// answer. No network and no key.
class AppleIntelligenceAdapter : public ProviderAdapter {
public:
    using AvailabilityProbe = std::function<AppleIntelligenceAvailability()>;

    explicit AppleIntelligenceAdapter(AvailabilityProbe availability);

    // The system's answer now, e.g. for a status line; asked afresh on every call.
    AppleIntelligenceAvailability availability() const { return m_availability(); }

    // The one model while it is available; otherwise fails with the state's message as a
    // ProviderError::providerMessage.
    QCoro::Task<QList<ModelDescriptor>> discoverModels(CancellationToken cancellation) override;

    // The one model: "appleIntelligence:on-device", chat only.
    static ModelDescriptor onDeviceModel();

    // A history flattened into instructions (the system texts) and a prompt (the user and
    // assistant texts); tool messages, images, thinking and tool calls are not sent.
    static OnDevicePrompt prompt(const QList<ChatMessage> &messages);

    // A generation failure as the user sees it.
    static ProviderError mapError(const std::exception_ptr &error);

private:
    AvailabilityProbe m_availability;
};

} // namespace tessary
