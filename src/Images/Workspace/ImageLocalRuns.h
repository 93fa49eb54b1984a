#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ImageGenerationViewModel.h"

#include <exception>
#include <optional>

namespace tessary {

// Why a failed local batch may be held and retried: admission refused it for memory or a busy
// runtime, the bridge was busy, or it could not be reached. None for every other error.
std::optional<ImageQueueHold::Reason> isRetryableLocalError(const std::exception_ptr &error);

// A batch of a local model with a descriptor, through the router: its requests one after
// another, each stream's events mirrored into the workspace, finished images filed, and the
// batch ended by the finish, the hold, the failure or the stop the renderer did not confirm.
QCoro::Task<> runRouterBatchTask(ImageBatchRuns::Workspace workspace, std::shared_ptr<ProviderRouter> router,
                                 ModelDescriptor descriptor, QList<ImageGenerationRequest> requests,
                                 GeneratedImageRecipe recipe, QUuid generationID, CancellationToken token);

// A batch of a bridge model without a descriptor: its one request submitted as a bridge job,
// its status polled by the workspace itself, the finished image fetched from the bridge's own
// origin and filed, and the bridge's copy deleted.
QCoro::Task<> runBridgeJob(ImageBatchRuns::Workspace workspace, std::shared_ptr<KelvoImageJobServing> service,
                           ImageGenerationRequest request, GeneratedImageRecipe recipe, QUuid generationID,
                           CancellationToken token);

// The two local run paths, for the composition root; the cloud path is left as it is.
void addLocalImageRuns(ImageBatchRuns &runs);

} // namespace tessary
