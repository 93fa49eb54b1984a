#pragma once

#include <QString>

#include <optional>

namespace tessary {

class OnDeviceLanguageModelService;

// Whether the on-device model can answer now, and if not, why.
enum class AppleIntelligenceAvailability {
    available,
    unsupportedOS,     // the system has no on-device model service
    deviceNotEligible, // this computer cannot run the model
    notEnabled,        // the user has not turned the model on
    modelNotReady,     // still downloading, and every other reason the system gives
};

// What the user is told for a state; none for `available`.
std::optional<QString> unavailableMessage(AppleIntelligenceAvailability availability);

// The system's answer, asked afresh on every call.
AppleIntelligenceAvailability currentAppleIntelligenceAvailability(const OnDeviceLanguageModelService &service);

} // namespace tessary
