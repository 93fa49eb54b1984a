/*
 * Returns a stream that has already failed with the unsupported-system message, so a reader gets
 * the error rather than waiting.
 */
#include "UnsupportedOnDeviceLanguageModelService.h"

#include "AppleIntelligenceAvailability.h"
#include "OnDeviceGenerationError.h"

namespace tessary {

AsyncStream<QString> UnsupportedOnDeviceLanguageModelService::streamResponse(QString, QString)
{
    auto [snapshots, continuation] = AsyncStream<QString>::make();
    continuation.fail(
        OnDeviceGenerationError::other(*unavailableMessage(AppleIntelligenceAvailability::unsupportedOS)));
    // A structured binding is not moved implicitly on return.
    return std::move(snapshots);
}

} // namespace tessary
