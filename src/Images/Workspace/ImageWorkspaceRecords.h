#pragma once

#include "ChatMessage.h"
#include "GeneratedImage.h"
#include "GeneratedImageRecipe.h"
#include "ImageReference.h"
#include "MediaImageJob.h"
#include "ModelDescriptor.h"
#include "ModelID.h"

#include <QDateTime>
#include <QMetaType>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <optional>

namespace tessary {

// The small in-memory records of the image workspace: its queue rows, the running batch,
// its announcements, the local set-up and the model browser's hand-overs. None is stored on
// disk; all compare field by field unless said otherwise.

// Why the running batch waits and when it retries. Without a retry time the waiting list
// stays paused until the user resumes it.
struct ImageQueueHold {
    enum class Reason { memory, busy, bridgeUnavailable };

    Reason reason = Reason::busy;
    QString message;
    QUuid batchID;
    // Held failures in a row, from 1.
    std::int64_t attempt = 1;
    std::optional<QDateTime> retriesAt;

    friend bool operator==(const ImageQueueHold &, const ImageQueueHold &) = default;
};

// One waiting batch as the queue list shows it; its id is the media job's.
struct QueuedImageGeneration {
    static constexpr qsizetype excerptCharacters = 80;

    QUuid id;
    QString promptExcerpt;
    std::int64_t imageCount = 1;
    QString modelLabel;

    // The row of a job: the first 80 user-perceived characters of its prompt.
    static QueuedImageGeneration row(const MediaImageJob &job);
    // The rows of the waiting jobs (unsent, tracking not abandoned), in queue order.
    static QList<QueuedImageGeneration> rows(const QList<MediaImageJob> &jobs);

    friend bool operator==(const QueuedImageGeneration &, const QueuedImageGeneration &) = default;
};

// One batch as capture made it: its media job, before it is numbered and owned.
struct QueuedImageWork {
    MediaImageJob job;
};

// One request of a batch's plan: how many images it asks for, and its seed (an unsigned
// 32-bit value) when it has one.
struct ImageRequestPlanEntry {
    std::int64_t count = 1;
    std::optional<std::int64_t> seed;

    friend bool operator==(const ImageRequestPlanEntry &, const ImageRequestPlanEntry &) = default;
};

// Which request of a multi-request batch renders now, from 1.
struct ImageBatchProgress {
    std::int64_t current = 1;
    std::int64_t total = 1;

    friend bool operator==(const ImageBatchProgress &, const ImageBatchProgress &) = default;
};

// What the running batch was sent with, shown beside it.
struct SubmittedImageSettings {
    QString size;
    std::optional<std::int64_t> steps;

    // "768x768 · 8 steps", or the size alone without steps.
    QString summary() const;

    friend bool operator==(const SubmittedImageSettings &, const SubmittedImageSettings &) = default;
};

enum class ImageGenerationStage { submitting, queued, preparing, loading, generating, saving, completed, cancelling };

// The stage a bridge progress report stands for; phase texts compare exactly.
ImageGenerationStage imageGenerationStageFromBridgePhase(const std::optional<QString> &phase, bool isDone);

// The generation form at one moment.
struct ImageGenerationFormSnapshot {
    std::optional<ModelID> providerModelID;
    QString modelID;
    QString prompt;
    QString negativePrompt;
    std::int64_t steps = 8;
    QString size;
    double guidance = 3.0;
    std::optional<QString> quality;
    std::int64_t imageCount = 1;
    QList<ImageReference> referenceImages;
    QString seed;

    friend bool operator==(const ImageGenerationFormSnapshot &, const ImageGenerationFormSnapshot &) = default;
};

// One announcement after a batch. Every announcement has a new id, so two equal outcomes in a
// row are still two changes.
struct ImageGenerationAccessibilityFeedback {
    enum class Kind { completed, failed, cancelled };
    enum class FocusTarget { result, error, controls };

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::completed;
    // For completed.
    std::int64_t imageCount = 0;
    // For failed: the reason.
    QString reason;

    static ImageGenerationAccessibilityFeedback completed(std::int64_t count);
    static ImageGenerationAccessibilityFeedback failed(const QString &reason);
    static ImageGenerationAccessibilityFeedback cancelled();

    QString announcement() const;
    FocusTarget focusTarget() const;

    friend bool operator==(const ImageGenerationAccessibilityFeedback &,
                           const ImageGenerationAccessibilityFeedback &) = default;
};

// The classified cause of the last failed batch, for set-up guidance. It has no equality:
// every assignment of it notifies.
struct GenerationFailure {
    enum class Cause { missingWeights, bridgeUnavailable, other };

    Cause cause = Cause::other;
    ModelID model;
    // The workspace's current model when the batch failed.
    std::optional<QString> selection;

    // missingWeights for a model that is not downloaded, bridgeUnavailable for a bridge that
    // does not run, other for everything else.
    static Cause causeOf(const std::exception_ptr &error);
};

// What is known of the local stack.
struct LocalImageStackStatus {
    bool bridgeIsReachable = false;
    bool bridgeIsOutdated = false;
    bool imageRuntimeIsInstalled = false;

    friend bool operator==(const LocalImageStackStatus &, const LocalImageStackStatus &) = default;
};

// The step the selected local image model needs before it can render.
struct LocalImageModelSetup {
    enum class Step { installRuntime, download, installedOutsideApp, ready, startBridge, restartBridge };

    Step step = Step::ready;
    QString displayName;
    // For download: the bridge model to download, and whether part of it is on disk already.
    QString modelID;
    bool resumes = false;

    // The banner text; none when ready.
    std::optional<QString> message() const;

    friend bool operator==(const LocalImageModelSetup &, const LocalImageModelSetup &) = default;
};

// A model picked in the model browser, with the settings' default image model of that moment.
struct BrowserSelection {
    ModelID model;
    std::optional<ModelID> defaultWhenChosen;

    friend bool operator==(const BrowserSelection &, const BrowserSelection &) = default;
};

enum class BrowserDownloadPhase { downloading, checking, ended };

// A model-browser download of a local bridge model that the workspace follows.
struct BrowserDownload {
    ModelID model;
    std::optional<ModelID> defaultWhenStarted;
    bool isSuperseded = false;
    BrowserDownloadPhase phase = BrowserDownloadPhase::downloading;

    friend bool operator==(const BrowserDownload &, const BrowserDownload &) = default;
};

struct ReferenceImageLimits {
    std::int64_t maximumCount = 4;
    std::int64_t maximumBytes = 10'485'760;
    std::int64_t maximumTotalBytes = 33'554'432;

    friend bool operator==(const ReferenceImageLimits &, const ReferenceImageLimits &) = default;
};

// The image model family a rewritten prompt is written for.
enum class ImagePromptFamily {
    flux3,
    flux2,
    flux1,
    zImage,
    qwenImage,
    gptImage,
    geminiImage,
    grokImage,
    stableDiffusion,
    generic
};

// The kind of a prompt rewrite; a steer rewrite carries its instruction. The static members
// build the writer's request for a target image model and read its reply; none keeps state.
struct ImagePromptRewrite {
    enum class Kind { steer, enhance, remix };

    Kind kind = Kind::enhance;
    QString steerText;

    static ImagePromptRewrite steer(const QString &text) { return {Kind::steer, text}; }
    static ImagePromptRewrite enhance() { return {Kind::enhance, {}}; }
    static ImagePromptRewrite remix() { return {Kind::remix, {}}; }

    // The writer's reply is collected up to this many UTF-8 bytes; a prompt has at most this
    // many user-perceived characters.
    static constexpr qsizetype maximumReplyBytes = 65'536;
    static constexpr qsizetype maximumPromptCharacters = 4000;

    static ImagePromptFamily targetFamily(const ModelDescriptor &target);
    static QString familyDisplayName(ImagePromptFamily family);
    // Whether the writer is asked for a negative prompt too.
    static bool asksForNegative(const ModelDescriptor &target);
    // "square", "landscape", "portrait", or none for a size that does not read as WxH.
    static std::optional<QString> sizeShape(const QString &size);
    // The system message, then the user message.
    static QList<ChatMessage> systemPrompt(const QString &prompt, const QString &negativePrompt,
                                           const ModelDescriptor &target, const std::optional<QString> &size,
                                           bool asksForNegative, const ImagePromptRewrite &kind);
    struct ParsedReply {
        QString prompt;
        std::optional<QString> negativePrompt;
    };
    // None when the reply holds no prompt of 1 to 4,000 characters.
    static std::optional<ParsedReply> parseReply(const QString &reply, bool asksForNegative);
    static QString enhancementNote(const ImagePromptRewrite &kind, const ModelDescriptor &target,
                                   const ModelDescriptor &writer);
    static QString removingThinkBlocks(const QString &text);
    static std::optional<QString> labeledValue(const QString &line, const QString &label);
    static QString directionSummary(const QString &direction);
    // The failure text's beginning for this kind, such as "Couldn’t enhance the prompt".
    QString failureTitle() const;

    friend bool operator==(const ImagePromptRewrite &a, const ImagePromptRewrite &b)
    {
        return a.kind == b.kind && (a.kind != Kind::steer || a.steerText == b.steerText);
    }
};

// A model's text answer cleaned for use as a prompt: trimmed, a surrounding code fence removed,
// cut before a later explanation, analysis or notes section, and one pair of surrounding double
// quotes removed.
QString strippingCodeFence(const QString &text);

// The prompt texts before a rewrite. No equality: every assignment of it notifies.
struct PromptTextsBeforeEnhancement {
    QString prompt;
    QString negativePrompt;
};

// The history and form private mode sets aside. No equality: every assignment notifies.
struct SavedImageGalleryState {
    QList<GeneratedImage> images;
    QHash<QUuid, GeneratedImageRecipe> recipes;
    ImageGenerationFormSnapshot form;
    // The model-browser selection the form's model came from, with the default it replaced.
    std::optional<BrowserSelection> browserSelection;
};

} // namespace tessary

Q_DECLARE_METATYPE(tessary::ImagePromptRewrite)
Q_DECLARE_METATYPE(tessary::ImagePromptFamily)
