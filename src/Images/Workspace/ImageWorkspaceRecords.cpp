/*
 * Turns image jobs, bridge phases, errors and setup steps into the values and sentences the image
 * workspace presents. Nearly every function maps its input straight to a result and keeps no state
 * between calls. Input that fits no known case gets a general answer instead of an error.
 */
#include "ImageWorkspaceRecords.h"

#include "InferenceError.h"
#include "KelvoImageError.h"
#include "KelvoImageWire.h"

namespace tessary {

QueuedImageGeneration QueuedImageGeneration::row(const MediaImageJob &job)
{
    // Filled by position, so the order must match the struct's members. The prompt is cut to an
    // excerpt, while the job's id still leads back to the full recipe.
    return {job.id, KelvoImageWire::leadingCharacters(job.recipe.prompt, excerptCharacters), job.recipe.imageCount,
            job.modelLabel};
}

QList<QueuedImageGeneration> QueuedImageGeneration::rows(const QList<MediaImageJob> &jobs)
{
    QList<QueuedImageGeneration> out;
    for (const MediaImageJob &job : jobs) {
        // Only jobs not yet sent are queued, and one whose tracking was given up is left out. The
        // others keep the order they came in.
        if (job.state == MediaJobState::unsent && job.trackingAbandoned != true)
            out.append(row(job));
    }
    return out;
}

QString SubmittedImageSettings::summary() const
{
    // Without a step count the size stands alone; with size "1024x1024" and 30 steps the result is
    // "1024x1024 · 30 steps".
    if (!steps)
        return size;
    return size + QStringLiteral(" · ") + QString::number(*steps) + QStringLiteral(" steps");
}

ImageGenerationStage imageGenerationStageFromBridgePhase(const std::optional<QString> &phase, bool isDone)
{
    // Being done outranks the phase, so a finished job that still reports "saving" counts as
    // completed.
    if (isDone)
        return ImageGenerationStage::completed;
    if (!phase)
        return ImageGenerationStage::generating;
    if (*phase == QLatin1String("queued"))
        return ImageGenerationStage::queued;
    if (*phase == QLatin1String("preparing"))
        return ImageGenerationStage::preparing;
    if (*phase == QLatin1String("loading"))
        return ImageGenerationStage::loading;
    if (*phase == QLatin1String("saving"))
        return ImageGenerationStage::saving;
    // Even "cancelled" maps to the cancelling stage; only isDone leads to completed.
    if (*phase == QLatin1String("cancelling") || *phase == QLatin1String("cancelled"))
        return ImageGenerationStage::cancelling;
    // A phase this code doesn't know is treated like a missing one, so a new bridge phase still
    // shows as work in progress.
    return ImageGenerationStage::generating;
}

ImageGenerationAccessibilityFeedback ImageGenerationAccessibilityFeedback::completed(std::int64_t count)
{
    ImageGenerationAccessibilityFeedback feedback;
    feedback.kind = Kind::completed;
    feedback.imageCount = count;
    return feedback;
}

ImageGenerationAccessibilityFeedback ImageGenerationAccessibilityFeedback::failed(const QString &reason)
{
    ImageGenerationAccessibilityFeedback feedback;
    feedback.kind = Kind::failed;
    feedback.reason = reason;
    return feedback;
}

ImageGenerationAccessibilityFeedback ImageGenerationAccessibilityFeedback::cancelled()
{
    ImageGenerationAccessibilityFeedback feedback;
    feedback.kind = Kind::cancelled;
    return feedback;
}

QString ImageGenerationAccessibilityFeedback::announcement() const
{
    switch (kind) {
    case Kind::completed:
        // One image needs its own singular sentence. A count of zero or less falls through to the
        // wording without a number.
        if (imageCount == 1)
            return QStringLiteral("Image generation complete. 1 image is ready.");
        if (imageCount >= 2)
            return QStringLiteral("Image generation complete. ") + QString::number(imageCount)
                   + QStringLiteral(" images are ready.");
        return QStringLiteral("Image generation complete.");
    case Kind::failed:
        // The reason is spoken exactly as given, so it should read as a sentence of its own.
        return QStringLiteral("Image generation failed. ") + reason;
    case Kind::cancelled:
        // With no default label, compilers can warn when a new kind isn't handled, and the return
        // after the switch covers the remaining path.
        break;
    }
    return QStringLiteral("Image generation cancelled.");
}

ImageGenerationAccessibilityFeedback::FocusTarget ImageGenerationAccessibilityFeedback::focusTarget() const
{
    // Focus goes to what needs attention next: the images after a success, the message after a
    // failure, and the controls after a cancellation.
    switch (kind) {
    case Kind::completed:
        return FocusTarget::result;
    case Kind::failed:
        return FocusTarget::error;
    case Kind::cancelled:
        break;
    }
    return FocusTarget::controls;
}

GenerationFailure::Cause GenerationFailure::causeOf(const std::exception_ptr &error)
{
    // Rethrowing is the way to recover the type behind an exception_ptr. A null pointer throws
    // nothing and ends as other, as do the remaining cases of the two known error types.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const KelvoImageError &kelvo) {
        if (kelvo.errorCase() == KelvoImageError::Case::modelNotDownloaded)
            return Cause::missingWeights;
    } catch (const InferenceError &inference) {
        if (inference.errorCase() == InferenceError::Case::kelvoUnavailable)
            return Cause::bridgeUnavailable;
    } catch (...) {
    }
    return Cause::other;
}

// Gives the sentence telling the user what to do before generating; only a ready model yields none
// among the listed steps.
std::optional<QString> LocalImageModelSetup::message() const
{
    switch (step) {
    case Step::installRuntime:
        return displayName + QStringLiteral(" needs the local image runtime. Install it, then try again.");
    case Step::download:
        return QStringLiteral("Download ") + displayName + QStringLiteral(" before generating.");
    case Step::installedOutsideApp:
        return displayName
               + QStringLiteral(" runs from a runtime and weights installed outside Tessary. Install them, then "
                                "refresh models.");
    case Step::ready:
        return std::nullopt;
    case Step::startBridge:
        return QStringLiteral(
            "Kelvo is offline. Start the local bridge to check this model and render on this computer.");
    case Step::restartBridge:
        return QStringLiteral("The local bridge is from an older version of Tessary. Restart it to update.");
    }
    // Reached only if step holds a value outside the listed ones.
    return std::nullopt;
}

} // namespace tessary
