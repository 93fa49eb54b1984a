#pragma once

#include "ImageWorkspaceRecords.h"
#include "MediaImageJob.h"
#include "ModelDescriptor.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary::ImageStudio {

// The texts and rules of the writing aids and the cloud task rows, as pure functions.

// "Name · Provider", with " · on this computer" for a model that runs here. Both the writer
// menu and the analysis-model picker label their models so.
QString writingModelLabel(const ModelDescriptor &model);

// The writer menu: its label, its accessible name and its help.
QString writerMenuLabel(const std::optional<ModelDescriptor> &writer);
QString writerMenuAccessibleName(const std::optional<ModelDescriptor> &writer);
QString writerHelpText(const std::optional<ModelDescriptor> &writer);
// " The prompt is sent to <provider>." for a cloud writer; empty for one on this computer.
QString writerDestinationNote(const ModelDescriptor &writer);
// The help of the Enhance, Remix or Steer button.
QString rewriteHelpText(ImagePromptRewrite::Kind kind, const std::optional<ModelDescriptor> &writer,
                        const std::optional<ModelDescriptor> &target);
QString rewriteTitle(ImagePromptRewrite::Kind kind);
QString rewriteSymbol(const std::optional<ImagePromptRewrite> &kind);
// "Enhancing…", "Remixing…" or "Steering…".
QString rewriteProgressText(const std::optional<ImagePromptRewrite> &kind);
// While a batch runs and the chosen writer runs on this computer.
bool showsLocalRewriteNote(bool isGenerating, const std::optional<ModelDescriptor> &writer);
QString localRewriteNote();
// The rejected-prompt switch shows for a cloud image model; it can always be switched off.
bool showsRejectionSwitch(const std::optional<ModelID> &imageModel);
bool rejectionSwitchEnabled(bool hasWriter, bool isOn);

// "Model · state", or "Model · Tracking abandoned".
QString cloudTaskStatus(const MediaImageJob &job);
// The tracked jobs without those that have a running row and without the local render under way
// (it has the studio's progress and stop; its row would call it interrupted), in their order.
QList<MediaImageJob> trackedRowsWithoutRunning(const QList<MediaImageJob> &tracked, const QList<MediaImageJob> &running,
                                               const std::optional<QUuid> &renderingJobID);
// A job whose model runs on this computer (or has none): Abandon removes its record.
bool isLocalTaskRecord(const MediaImageJob &job);

// The analysis model's note and its symbol.
struct VisionModelNote {
    QString text;
    QString symbol;
    friend bool operator==(const VisionModelNote &, const VisionModelNote &) = default;
};
VisionModelNote visionModelNote(const ModelDescriptor &model);

} // namespace tessary::ImageStudio
