#pragma once

#include "AsyncStream.h"

#include <QString>

namespace tessary {

// The operating system's own language model: whether it can answer, and a reply as growing
// text snapshots. The adapter asks nothing else of it.
class OnDeviceLanguageModelService {
public:
    // What the system says of its general model.
    enum class ModelAvailability { available, deviceNotEligible, notEnabled, modelNotReady, otherReason };

    virtual ~OnDeviceLanguageModelService() = default;

    // The system has an on-device model service at all.
    virtual bool osSupportsModel() const = 0;
    // Asked afresh every time; only meaningful when osSupportsModel().
    virtual ModelAvailability modelAvailability() const = 0;

    // A new session on the general model with `instructions`, no tools and the default
    // options, answering `prompt`. Each event is the whole text generated so far. Fails with
    // OnDeviceGenerationError; dropping or cancelling the stream ends the generation.
    virtual AsyncStream<QString> streamResponse(QString instructions, QString prompt) = 0;
};

} // namespace tessary
