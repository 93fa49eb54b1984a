#pragma once

#include "OnDeviceLanguageModelService.h"

namespace tessary {

// The service on a system that has no on-device model, as Linux has none: it says so, and
// never answers.
class UnsupportedOnDeviceLanguageModelService final : public OnDeviceLanguageModelService {
public:
    bool osSupportsModel() const override { return false; }
    ModelAvailability modelAvailability() const override { return ModelAvailability::otherReason; }
    // Fails at once; callers check availability first and never get here.
    AsyncStream<QString> streamResponse(QString instructions, QString prompt) override;
};

} // namespace tessary
