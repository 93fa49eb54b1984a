#pragma once

// A stand-in story coordinator for the stories workspace views' tests: an in-memory library of
// story documents whose presentations come from the real builders, with the flags a coordinator
// derives (turn or illustration running, a blocked story) set by the test, and every action
// recorded instead of performed. It keeps the coordinator's rules that views rely on: the edit
// gate on every save, the revision renewed when another story is selected, `startNewStory` only
// when idle, choices taken only from the latest scene while the story can continue, and the ended
// private illustrations handed out once. Header-only, so that the support library does not pull
// in the story libraries; link TessaryStoryWorkspace to use it.

#include "StoryPresentationCache.h"
#include "StorySpecialEditDraft.h"
#include "StoryTransferError.h"
#include "StoryWorkspaceCoordinating.h"

#include <QStringList>

namespace tessary::test {

class FakeStoryWorkspaceCoordinator : public StoryWorkspaceCoordinating {
public:
    explicit FakeStoryWorkspaceCoordinator(QList<StoryDocument> library = {},
                                           StoryMechanicsReplayer replayer = shippedMechanicsReplayer())
        : m_library(std::move(library))
        , m_cache(std::move(replayer))
    {}

    // What the test sets: the coordinator's derived flags.
    bool generating = false;
    bool generatingImage = false;
    bool readOnly = false; // the selected story is a read-only copy
    std::optional<QString> blockReason;
    QSet<QUuid> endedPrivateIDs;
    QList<ModelDescriptor> offeredTextModels;
    QList<ModelDescriptor> offeredImageModels;
    std::function<StorySceneImage(const QString &)> resolveImage;
    // The turn's recovery, the illustration's error and the scene being illustrated, when set.
    bool retryable = false;
    bool illustrationError = false;
    std::optional<QString> illustratingID;
    // Every action asked for, in order: "choose <choice id>", "action <text>", "useSpecial"...
    QStringList calls;
    // The revisions handed to the saves that passed the gate.
    QList<QUuid> savedRevisions;
    // How often the cast, the ledger and every scene card were read.
    mutable int castReads = 0;
    mutable int ledgerReads = 0;
    mutable int scenePresentationReads = 0;

    const QList<StoryDocument> &library() const { return m_library; }
    void setLibrary(QList<StoryDocument> library)
    {
        m_library = std::move(library);
        m_cache.clear();
        renewRevision();
    }

    // What a turn in flight shows, as the coordinator's turn sets it.
    void setStreamingNarrative(const QString &text)
    {
        m_streaming = text;
        Q_EMIT changed();
    }
    void setErrorMessage(const std::optional<QString> &error)
    {
        m_error = error;
        Q_EMIT changed();
    }
    // Replaces the stored story with the same id, as an applied turn does.
    void replaceStory(const StoryDocument &story)
    {
        for (StoryDocument &stored : m_library) {
            if (stored.id == story.id)
                stored = story;
        }
        Q_EMIT changed();
    }

    QList<StoryLibraryPresentation> libraryPresentations() const override
    {
        QList<StoryLibraryPresentation> rows;
        for (const StoryDocument &story : m_library)
            rows.append(makeLibraryPresentation(story));
        return filteredLibrary(rows, m_search);
    }
    std::optional<StoryDocument> selectedStory() const override
    {
        for (const StoryDocument &story : m_library) {
            if (m_selectedID && story.id == *m_selectedID)
                return story;
        }
        return std::nullopt;
    }
    QList<StoryCharacterPresentation> castPresentations() const override
    {
        ++castReads;
        const auto story = selectedStory();
        return story ? presentationsOf(*story).cast : QList<StoryCharacterPresentation>();
    }
    QList<StoryLedgerEntryPresentation> ledgerEntries() const override
    {
        ++ledgerReads;
        const auto story = selectedStory();
        return story ? presentationsOf(*story).ledger : QList<StoryLedgerEntryPresentation>();
    }
    QUuid workspaceRevision() const override { return m_revision; }
    bool canEditSelectedStory() const override { return isIdle() && selectedStory() && !readOnly && !blockReason; }
    bool isIdle() const override { return !generating && !generatingImage; }
    bool canBranch() const override
    {
        const auto story = selectedStory();
        return isIdle() && story && !story->scenes.isEmpty() && !readOnly;
    }
    // As the coordinator's: a turn being written does not close the story (its views disable
    // what must wait for the turn).
    bool canContinue() const override
    {
        const auto story = selectedStory();
        return story && !readOnly && !(story->scenes.size() && story->scenes.last().isEnding) && !blockReason;
    }
    std::optional<QString> continuationBlockReason() const override
    {
        return selectedStory() ? blockReason : std::nullopt;
    }
    std::optional<QString> compatibilityNotice() const override { return continuationBlockReason(); }

    std::optional<JSONValue> specialRecord() const override
    {
        const auto story = selectedStory();
        if (!story)
            return std::nullopt;
        const auto &mechanics = mechanicsOf(*story);
        return mechanics ? mechanics->special : story->facts.special;
    }
    QCoro::Task<bool> saveSpecialSettings(StorySpecialEditDraft, QUuid revision) override
    {
        passStoryEditGate(revision, gateState(), true);
        if (!selectedStory())
            throw StoryTransferError::staleOwner();
        savedRevisions.append(revision);
        calls.append(QStringLiteral("saveSpecialSettings"));
        co_return true;
    }
    std::optional<QString> specialLabel() const override
    {
        const auto record = specialRecord();
        const auto *object = record ? record->objectValue() : nullptr;
        const auto *label = object ? jsonMember(*object, QStringLiteral("label")) : nullptr;
        return label && label->stringValue() ? std::optional(*label->stringValue()) : std::nullopt;
    }
    std::optional<QString> specialStatusText() const override
    {
        return specialLabel() ? std::optional(QStringLiteral("Unlimited uses")) : std::nullopt;
    }
    bool canUseSpecial() const override { return canContinue() && !generating && specialLabel().has_value(); }
    void useSpecial() override
    {
        if (canUseSpecial())
            calls.append(QStringLiteral("useSpecial"));
    }

    bool canRecheckCompatibility() const override { return false; }
    void recheckCompatibility(const QUuid &revision) override
    {
        passStoryEditGate(revision, gateState(), false);
        throw StoryTransferError::invalid(QStringLiteral("This source is a recorded or restricted copy."));
    }
    bool isIllustrationError() const override { return illustrationError; }

    QString librarySearch() const override { return m_search; }
    void setLibrarySearch(const QString &search) override
    {
        m_search = search;
        Q_EMIT changed();
    }
    std::optional<QString> selectedStoryID() const override { return selectedStory() ? m_selectedID : std::nullopt; }
    std::optional<StoryLibraryPresentation> selectedLibraryItem() const override
    {
        const auto story = selectedStory();
        return story ? std::optional(makeLibraryPresentation(*story)) : std::nullopt;
    }
    // The newest card alone, as the coordinator makes it.
    std::optional<StoryScenePresentation> latestScene() const override
    {
        const auto story = selectedStory();
        return story ? makeLatestScenePresentation(*story, sceneContext(*story)) : std::nullopt;
    }
    QList<StoryScenePresentation> scenePresentations() const override
    {
        ++scenePresentationReads;
        const auto story = selectedStory();
        return story ? makeScenePresentations(*story, sceneContext(*story)) : QList<StoryScenePresentation>();
    }
    QString streamingNarrative() const override { return m_streaming; }
    StorySetupDraft setup() const override { return m_setup; }
    void setSetup(const StorySetupDraft &setup) override
    {
        m_setup = setup;
        Q_EMIT changed();
    }
    QString customAction() const override { return m_customAction; }
    void setCustomAction(const QString &action) override
    {
        m_customAction = action;
        Q_EMIT changed();
    }

    bool isGenerating() const override { return generating; }
    bool isGeneratingImage() const override { return generatingImage; }
    std::optional<QString> illustratingSceneID() const override
    {
        if (illustratingID)
            return illustratingID;
        const auto latest = latestScene();
        return generatingImage && latest ? std::optional(latest->id) : std::nullopt;
    }
    bool canRetryIllustrationStop() const override { return false; }
    QList<MediaImageJob> trackedIllustrationJobs() const override { return {}; }
    qsizetype endedPrivateIllustrationCount() const override { return endedPrivateIDs.size(); }
    QSet<QUuid> takeEndedPrivateIllustrationIDs() override
    {
        const QSet<QUuid> taken = std::exchange(endedPrivateIDs, {});
        if (!taken.isEmpty())
            Q_EMIT changed();
        return taken;
    }
    bool canEditCharacters() const override
    {
        const auto story = selectedStory();
        return canEditSelectedStory() && !story->scenes.isEmpty();
    }
    bool canRetry() const override { return retryable; }
    std::optional<QString> errorMessage() const override { return m_error; }

    QList<ModelDescriptor> textModels() const override { return offeredTextModels; }
    QList<ProviderWorkspaceAvailability> textAvailability() const override { return {}; }
    std::optional<ModelID> selectedTextModelID() const override { return m_textModel; }
    QList<ModelDescriptor> imageModels() const override { return offeredImageModels; }
    QList<ProviderWorkspaceAvailability> imageAvailability() const override { return {}; }
    std::optional<ModelID> selectedImageModelID() const override { return m_imageModel; }
    bool imageRejectionRecoveryEnabled() const override { return m_rejectionRecovery; }
    void setImageRejectionRecoveryEnabled(bool enabled) override
    {
        m_rejectionRecovery = enabled;
        Q_EMIT changed();
    }
    bool canRetryWriterStop() const override { return false; }
    void retryWriterStop() override { calls.append(QStringLiteral("retryWriterStop")); }

    QCoro::Task<> loadLibrary() override
    {
        calls.append(QStringLiteral("loadLibrary"));
        co_return;
    }
    QCoro::Task<> abandonEndedPrivateIllustrations(QSet<QUuid> ids) override
    {
        QStringList names;
        for (const QUuid &id : ids)
            names.append(id.toString(QUuid::WithoutBraces));
        names.sort();
        calls.append(QStringLiteral("abandon ") + names.join(u','));
        co_return;
    }
    void selectStory(const QString &id) override
    {
        const bool known = std::any_of(m_library.cbegin(), m_library.cend(),
                                       [&id](const StoryDocument &story) { return story.id == id; });
        if (!known)
            return;
        if (m_selectedID != id) {
            generating = false;
            generatingImage = false;
            m_customAction.clear();
            renewRevision();
        }
        m_selectedID = id;
        m_streaming.clear();
        m_error.reset();
        Q_EMIT changed();
    }
    void startNewStory() override
    {
        if (!isIdle())
            return;
        m_setup = StorySetupDraft();
        Q_EMIT changed();
    }
    void reviewDraftSetup() override { calls.append(QStringLiteral("reviewDraftSetup")); }
    bool beginStory() override
    {
        calls.append(QStringLiteral("beginStory ") + m_setup.title);
        return isIdle();
    }
    QCoro::Task<StoryImportPreviewPresentation> prepareImport(QUrl) override
    {
        throw StoryTransferError::invalid(QStringLiteral("The fake coordinator imports nothing."));
    }
    QCoro::Task<bool> commitImport() override
    {
        if (!isIdle())
            throw StoryTransferError::invalid(
                QStringLiteral("Finish the current operation before importing this copy."));
        co_return false;
    }
    void cancelImport() override { calls.append(QStringLiteral("cancelImport")); }
    QCoro::Task<> exportPlaythrough(QUrl file, QUuid revision) override
    {
        passStoryEditGate(revision, {m_revision, true, true, std::nullopt}, false);
        calls.append(QStringLiteral("export ") + file.toString());
        co_return;
    }
    QCoro::Task<bool> renameStory(QString title, QUuid revision) override
    {
        passStoryEditGate(revision, gateState(), false);
        const QString trimmed = title.trimmed();
        if (trimmed.isEmpty() || trimmed.size() > 500)
            throw StoryTransferError::invalid(QStringLiteral("Use a title of 1–500 characters."));
        for (StoryDocument &story : m_library) {
            if (m_selectedID && story.id == *m_selectedID)
                story.title = trimmed;
        }
        savedRevisions.append(revision);
        renewRevision();
        co_return true;
    }
    QCoro::Task<bool> branchStory(qsizetype sceneCount, QString title, QUuid revision) override
    {
        passStoryEditGate(revision, gateState(), false);
        const auto story = selectedStory();
        if (!story || sceneCount < 1 || sceneCount > story->scenes.size())
            throw StoryTransferError::invalid(QStringLiteral("Choose a recorded scene to branch from."));
        if (readOnly)
            throw StoryTransferError::invalid(
                QStringLiteral("This source remains read-only. Reading and export are available."));
        calls.append(QStringLiteral("branch %1 ").arg(sceneCount) + title);
        co_return true;
    }
    QCoro::Task<bool> saveCharacterEdit(const StoryCharacterEditDraft &, QUuid revision) override
    {
        passStoryEditGate(revision, gateState(), true);
        savedRevisions.append(revision);
        calls.append(QStringLiteral("saveCharacterEdit"));
        co_return true;
    }
    void choose(const StoryChoicePresentation &choice) override
    {
        const auto latest = latestScene();
        if (!canContinue() || generating || !latest)
            return;
        for (const StoryChoicePresentation &offered : latest->choices) {
            if (offered.id == choice.id && offered.isEnabled) {
                calls.append(QStringLiteral("choose ") + choice.id);
                return;
            }
        }
    }
    void submitCustomAction() override
    {
        const QString action = m_customAction.trimmed();
        if (action.isEmpty() || !canContinue() || generating)
            return;
        calls.append(QStringLiteral("action ") + action);
        m_customAction.clear();
        Q_EMIT changed();
    }
    void stopGeneration() override { generating = false; }
    void retryScene() override { calls.append(QStringLiteral("retryScene")); }
    void undoLastTurn() override { calls.append(QStringLiteral("undoLastTurn")); }
    void deleteSelectedStory() override { calls.append(QStringLiteral("deleteSelectedStory")); }
    void selectNarratorModel(const ModelID &model) override
    {
        selectModel(model, offeredTextModels, m_textModel, m_setup.textModelLabel,
                    QStringLiteral("This narrator model is unavailable. Choose an available model from the browser."));
    }
    void selectImageModel(const ModelID &model) override
    {
        selectModel(model, offeredImageModels, m_imageModel, m_setup.imageModelLabel,
                    QStringLiteral("This image model is unavailable. Choose an available model from the browser."));
    }
    void illustrateLatestScene() override { calls.append(QStringLiteral("illustrateLatestScene")); }
    void stopIllustration() override { generatingImage = false; }
    void checkIllustrationResult(const QUuid &job) override
    {
        calls.append(QStringLiteral("check ") + job.toString(QUuid::WithoutBraces));
    }
    void abandonIllustrationTracking(const QUuid &job) override
    {
        calls.append(QStringLiteral("abandonTracking ") + job.toString(QUuid::WithoutBraces));
    }
    void continueWithoutImages() override { calls.append(QStringLiteral("continueWithoutImages")); }

private:
    StorySceneContext sceneContext(const StoryDocument &story) const
    {
        const auto &mechanics = mechanicsOf(story);
        return {canContinue(), continuationBlockReason(), mechanics ? &*mechanics : nullptr, resolveImage};
    }
    StoryEditGateState gateState() const
    {
        return {m_revision, isIdle(), canEditSelectedStory(), continuationBlockReason()};
    }
    const StoryPresentationCache::Presentations &presentationsOf(const StoryDocument &story) const
    {
        return m_cache.presentations(m_revision, story);
    }
    // The coordinator replays off the interface thread and builds the cast and ledger only when
    // they are read.
    const std::optional<StoryMechanicsState> &mechanicsOf(const StoryDocument &story) const
    {
        return m_cache.mechanics(m_revision, story);
    }
    void renewRevision() { m_revision = QUuid::createUuid(); }
    void selectModel(const ModelID &model, const QList<ModelDescriptor> &offered, std::optional<ModelID> &selected,
                     QString &label, const QString &unavailable)
    {
        const auto found = std::find_if(offered.cbegin(), offered.cend(),
                                        [&model](const ModelDescriptor &descriptor) { return descriptor.id == model; });
        if (found == offered.cend()) {
            m_error = unavailable;
        } else {
            selected = model;
            label = found->displayName;
        }
        Q_EMIT changed();
    }

    QList<StoryDocument> m_library;
    mutable StoryPresentationCache m_cache;
    std::optional<QString> m_selectedID;
    QUuid m_revision = QUuid::createUuid();
    QString m_search;
    QString m_streaming;
    StorySetupDraft m_setup;
    QString m_customAction;
    std::optional<QString> m_error;
    std::optional<ModelID> m_textModel;
    std::optional<ModelID> m_imageModel;
    bool m_rejectionRecovery = false;
};

} // namespace tessary::test
