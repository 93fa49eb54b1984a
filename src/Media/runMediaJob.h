#pragma once

#include <QCoro/QCoroTask>

#include "AsyncClock.h"
#include "Cancellation.h"
#include "CloudMediaScheduler.h"
#include "GeneratedImage.h"
#include "GuardedImageLoader.h"
#include "ImageGenerating.h"
#include "MediaImageJob.h"

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// Rewrites a prompt the provider refused: the refused prompt, the image model that refused,
// the writer model and the revision number (1 or 2). Returns the revised prompt.
using MediaPromptRewriter = std::function<QCoro::Task<QString>(QString prompt, ModelDescriptor model, ModelID writer,
                                                               int revision, CancellationToken cancellation)>;
// Saves the given copy of the job durably; throws when it could not.
using MediaJobRecorder = std::function<void(const MediaImageJob &job)>;
// Hands the finished images of one request, with the recipe that made them, to the owner.
using MediaImageDelivery = std::function<void(const QList<GeneratedImage> &images, const GeneratedImageRecipe &recipe)>;

// What a run takes from its surroundings beside the job's own collaborators.
struct MediaJobRunEnvironment {
    // The run's cancellation: a cancelled run stops at the next point that tests it.
    CancellationToken cancellation;
    // Measures the look-up deadline; the continuous clock when absent.
    AsyncClock *clock = nullptr;
    // A new loader for each download of an image that came only as a link; the system's
    // guarded loader when absent.
    std::function<GuardedImageLoader()> makeLoader;
    // Awaited after each delivery, before the job forgets its results: an owner that keeps
    // them off the calling thread returns once they are kept, and throws when they were not.
    std::function<QCoro::Task<>()> deliveryKept;
};

// Runs one paid cloud media job from its next request, one request at a time, each inside a
// provider place of `scheduler`. Every state change is handed to `recordJob` before the next
// step, so a run that stopped anywhere can be run again later without paying twice: a request
// that may already be with the provider is looked up (a RecoverableImageGenerating backend),
// never sent again, and results already recorded are delivered again without asking the
// provider. A refused prompt may be rewritten by `rewritePrompt` (at most twice per request
// over the job's life) and sent again under a new task id.
//
// With `returnsAfterDelivery` the run returns right after the first delivery with the
// request's place still held, for the caller to release; otherwise it runs every request and
// returns the finished job. On an error the job as last saved is the truth.
QCoro::Task<MediaImageJob> runMediaJob(MediaImageJob job, std::shared_ptr<ImageGenerating> backend,
                                       bool returnsAfterDelivery, std::optional<MediaPromptRewriter> rewritePrompt,
                                       MediaJobRecorder recordJob, MediaImageDelivery deliverImages,
                                       CloudMediaScheduler &scheduler, MediaJobRunEnvironment environment = {});

} // namespace tessary
