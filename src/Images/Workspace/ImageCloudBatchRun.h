#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "GuardedImageLoader.h"
#include "ImageGenerationViewModel.h"

#include <functional>

namespace tessary {

// What the cloud run takes from the app beyond the workspace; tests inject their clocks and a
// loader that reaches their loopback image host.
struct ImageCloudRunEnvironment {
    // The runner's look-up deadline; the continuous clock when absent.
    AsyncClock *clock = nullptr;
    // The writer's 45-second limit; the continuous clock when absent.
    AsyncClock *writerClock = nullptr;
    // Downloads of images that came only as links; the system's guarded loader when absent.
    std::function<GuardedImageLoader()> makeLoader;
};

// The body of every cloud batch: the model's backend from the router, the job through the
// media job runner with the workspace's progress, results and rewrite hooks, and the end of
// the batch chosen by the state last stored.
decltype(ImageBatchRuns::cloud) imageCloudBatchRun(ImageCloudRunEnvironment environment = {});

// Whether the job is paid cloud work, as against a local render recorded in the queue.
bool isCloudImageJob(const MediaImageJob &job);

// Asks the job's writer for a revision of a refused prompt on the router's writer model.
QCoro::Task<QString> recoverRejectedPrompt(QString prompt, ModelDescriptor model, ModelID writer, int revision,
                                           std::shared_ptr<ProviderRouter> router, CancellationToken cancellation,
                                           AsyncClock *clock = nullptr);

} // namespace tessary
