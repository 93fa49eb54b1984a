#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "ImageGenerating.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace tessary {

// An image backend whose remote task can be looked up again after an interruption, so that
// a task sent before a crash is found under its id instead of being sent, and paid for,
// twice. The caller chooses the task id and records it before submitting.
class RecoverableImageGenerating : public ImageGenerating {
public:
    // Sends one task under `taskID` and returns once the provider took it: the images when
    // they are ready already, nothing otherwise. Throws a ProviderError when the provider
    // refuses or the exchange fails, MediaRemoteTaskError when the answer reports a failed task.
    virtual QCoro::Task<std::optional<QList<GeneratedImage>>>
    submit(ImageGenerationRequest request, ModelDescriptor model, QUuid taskID, CancellationToken cancellation) = 0;

    // Asks for the task's result: nothing while it runs, its images (each with the provider's
    // link, and bytes only where the provider sent them) once finished. Throws
    // MediaRemoteTaskError when the provider reports that the task failed, a ProviderError
    // on any other failure.
    virtual QCoro::Task<std::optional<QList<GeneratedImage>>> poll(QUuid taskID, int imageCount,
                                                                   CancellationToken cancellation) = 0;
};

} // namespace tessary
