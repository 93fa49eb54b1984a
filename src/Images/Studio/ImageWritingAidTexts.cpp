/*
 * Builds the wording, symbols and yes/no answers for the prompt-writing aids and the rows of image
 * jobs. Nothing here keeps state: each function works only from its arguments. Where a model runs
 * is the recurring question, usually asked of its provider, and it decides whether a text says
 * that data is sent away. The help texts join the destination note onto their own sentences, and
 * the row filter relies on the local-record test.
 */
#include "ImageWritingAidTexts.h"

#include "ImageModelOrdering.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessary::ImageStudio {

QString writingModelLabel(const ModelDescriptor &model)
{
    const ProviderID provider = model.id.providerID();
    QString label = model.displayName + u" · "_s + displayName(provider);
    if (isOnDevice(provider))
        label += u" · on this computer"_s;
    return label;
}

QString writerMenuLabel(const std::optional<ModelDescriptor> &writer)
{
    return writer ? writer->displayName : u"Write with"_s;
}

QString writerMenuAccessibleName(const std::optional<ModelDescriptor> &writer)
{
    return u"Write with "_s + (writer ? writer->displayName : u"a model"_s);
}

// Starts with a space and ends with a full stop, so callers can append it straight after a
// finished sentence. The empty result for an on-device writer then leaves no stray gap.
QString writerDestinationNote(const ModelDescriptor &writer)
{
    const ProviderID provider = writer.id.providerID();
    if (isOnDevice(provider))
        return {};
    return u" The prompt is sent to "_s + displayName(provider) + u'.';
}

QString writerHelpText(const std::optional<ModelDescriptor> &writer)
{
    if (!writer)
        return u"Choose a model to write with"_s;
    return u"Enhance, Remix, and Steer use "_s + writer->displayName + u'.' + writerDestinationNote(*writer)
           + u" Use the menu to choose another writer."_s;
}

QString rewriteHelpText(ImagePromptRewrite::Kind kind, const std::optional<ModelDescriptor> &writer,
                        const std::optional<ModelDescriptor> &target)
{
    // Must stay ahead of the destination note, which dereferences the writer. A missing target is
    // no obstacle, since a generic phrase takes its place in the sentence.
    if (!writer)
        return u"Choose a model to write with"_s;
    const QString targetName = target ? target->displayName : u"the selected image model"_s;
    const QString destination = writerDestinationNote(*writer);
    switch (kind) {
    case ImagePromptRewrite::Kind::enhance:
        return u"Rewrites the prompt for "_s + targetName + u" using "_s + writer->displayName
               + u", keeping the subject and adding detail that was implied."_s + destination;
    case ImagePromptRewrite::Kind::remix:
        return u"Writes a different take of this prompt for "_s + targetName + u" using "_s + writer->displayName
               + u". Same subject, different picture."_s + destination;
    // Steer leaves the switch for the return after it, so the function ends in a return whatever
    // the kind.
    case ImagePromptRewrite::Kind::steer:
        break;
    }
    return u"Changes the prompt in the direction you type, for "_s + targetName + u", using "_s + writer->displayName
           + u'.' + destination;
}

QString rewriteTitle(ImagePromptRewrite::Kind kind)
{
    switch (kind) {
    case ImagePromptRewrite::Kind::enhance:
        return u"Enhance"_s;
    case ImagePromptRewrite::Kind::remix:
        return u"Remix"_s;
    case ImagePromptRewrite::Kind::steer:
        break;
    }
    return u"Steer"_s;
}

// An empty kind gets the same wand as enhance, so a symbol can be had when no rewrite is set.
QString rewriteSymbol(const std::optional<ImagePromptRewrite> &kind)
{
    if (kind && kind->kind == ImagePromptRewrite::Kind::remix)
        return u"arrow.triangle.2.circlepath"_s;
    if (kind && kind->kind == ImagePromptRewrite::Kind::steer)
        return u"arrow.turn.up.right"_s;
    return u"wand.and.stars"_s;
}

QString rewriteProgressText(const std::optional<ImagePromptRewrite> &kind)
{
    if (kind && kind->kind == ImagePromptRewrite::Kind::remix)
        return u"Remixing…"_s;
    if (kind && kind->kind == ImagePromptRewrite::Kind::steer)
        return u"Steering…"_s;
    return u"Enhancing…"_s;
}

bool showsLocalRewriteNote(bool isGenerating, const std::optional<ModelDescriptor> &writer)
{
    // The order matters: the writer is dereferenced only once it is known to be there. Without a
    // writer the answer is false, even during generation.
    return isGenerating && writer && !modelRunsOffDevice(*writer);
}

QString localRewriteNote()
{
    return u"Local rewrites wait for image generation to finish. Choose an available cloud writer such as xAI in "
           u"Write with to rewrite now."_s;
}

bool showsRejectionSwitch(const std::optional<ModelID> &imageModel)
{
    return imageModel && !isOnDevice(imageModel->providerID());
}

bool rejectionSwitchEnabled(bool hasWriter, bool isOn)
{
    // With no writer and the switch on, this gives true, so it can be turned off. Once off it
    // gives false, and it cannot be turned on again until there is a writer.
    return hasWriter || isOn;
}

QString cloudTaskStatus(const MediaImageJob &job)
{
    // Abandoned tracking takes the place of the job's state, whatever that state is.
    const QString state = job.trackingAbandoned == true ? u"Tracking abandoned"_s : rawValue(job.state);
    return job.modelLabel + u" · "_s + state;
}

QList<MediaImageJob> trackedRowsWithoutRunning(const QList<MediaImageJob> &tracked, const QList<MediaImageJob> &running,
                                               const std::optional<QUuid> &renderingJobID)
{
    // Example: with A, B and C tracked, B running and C the local render under way, only A is
    // returned. If C had a cloud model, A and C would be.
    QList<MediaImageJob> rows;
    for (const MediaImageJob &job : tracked) {
        const bool hasRunningRow =
            std::any_of(running.begin(), running.end(), [&](const MediaImageJob &r) { return r.id == job.id; });
        // An empty rendering ID equals no job ID, so nothing is held back when no render is under
        // way.
        const bool rendersNow = renderingJobID == job.id && isLocalTaskRecord(job);
        if (!hasRunningRow && !rendersNow)
            rows.append(job);
    }
    return rows;
}

bool isLocalTaskRecord(const MediaImageJob &job)
{
    // A job without a model counts as local, and testing that first keeps the dereference valid.
    return !job.model || isOnDevice(job.model->id.providerID());
}

VisionModelNote visionModelNote(const ModelDescriptor &model)
{
    const ProviderID provider = model.id.providerID();
    if (isOnDevice(provider))
        return {u"On-device vision models can miss or invent details. Check the prompt before using it."_s,
                u"exclamationmark.circle"_s};
    return {u"The image you choose is sent to "_s + displayName(provider) + u'.', u"network"_s};
}

} // namespace tessary::ImageStudio
