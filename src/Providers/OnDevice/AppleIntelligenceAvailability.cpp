/*
 * Turns the service's two answers into one state, and a state into the text for the user. Both
 * functions are stateless, so every caller gets the same text for a state.
 */
#include "AppleIntelligenceAvailability.h"

#include "OnDeviceLanguageModelService.h"

namespace tessary {

std::optional<QString> unavailableMessage(AppleIntelligenceAvailability availability)
{
    switch (availability) {
    case AppleIntelligenceAvailability::available:
        return std::nullopt;
    case AppleIntelligenceAvailability::unsupportedOS:
        return QStringLiteral("Apple Intelligence requires macOS 26 or later.");
    case AppleIntelligenceAvailability::deviceNotEligible:
        return QStringLiteral("This Mac does not support Apple Intelligence.");
    case AppleIntelligenceAvailability::notEnabled:
        return QStringLiteral("Turn on Apple Intelligence in System Settings, then refresh.");
    // Shares the return after the switch; since otherReason maps to modelNotReady, its users read
    // the downloading text too.
    case AppleIntelligenceAvailability::modelNotReady:
        break;
    }
    return QStringLiteral("The on-device model is still downloading. Try again in a few minutes.");
}

AppleIntelligenceAvailability currentAppleIntelligenceAvailability(const OnDeviceLanguageModelService &service)
{
    // Must come first: UnsupportedOnDeviceLanguageModelService reports otherReason, which on its
    // own would become modelNotReady and tell the user to wait for a download.
    if (!service.osSupportsModel())
        return AppleIntelligenceAvailability::unsupportedOS;
    using Model = OnDeviceLanguageModelService::ModelAvailability;
    switch (service.modelAvailability()) {
    case Model::available:
        return AppleIntelligenceAvailability::available;
    case Model::deviceNotEligible:
        return AppleIntelligenceAvailability::deviceNotEligible;
    case Model::notEnabled:
        return AppleIntelligenceAvailability::notEnabled;
    case Model::modelNotReady:
    case Model::otherReason:
        break;
    }
    return AppleIntelligenceAvailability::modelNotReady;
}

} // namespace tessary
