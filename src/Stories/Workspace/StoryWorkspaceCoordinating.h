#pragma once

// moc reads <coroutine> correctly only when QCoro brings it in first.
#include <QCoro/QCoroTask>

#include "MediaImageJob.h"
#include "ModelDescriptor.h"
#include "ModelID.h"
#include "ProviderWorkspaceAvailability.h"
#include "StoryCharacterPresentation.h"
#include "StoryDocument.h"
#include "StoryLedgerEntries.h"
#include "StoryWorkspacePresentations.h"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <optional>

namespace tessary {

// Built by the character editor, the Special editor and the import preview.
struct StoryCharacterEditDraft;
struct StorySpecialEditDraft;
struct StoryImportPreviewPresentation;

// Everything the stories workspace shows and asks for, answered by the story coordinator, the
// one implementation (tests use a fake). Every member is used on the interface thread. Reads
// never fail: without a selection they answer absent, empty or false. `changed` is emitted after
// any answer may have changed, and views read again then; they never rebuild a presentation
// themselves. The throwing members throw TessaryError whose message the caller shows unchanged.
class StoryWorkspaceCoordinating : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~StoryWorkspaceCoordinating() override;

    // Library, selection and what the selected story shows.
    virtual QList<StoryLibraryPresentation> libraryPresentations() const = 0; // filtered by librarySearch()
    virtual std::optional<StoryDocument> selectedStory() const = 0;
    virtual QList<StoryCharacterPresentation> castPresentations() const = 0;
    virtual QList<StoryLedgerEntryPresentation> ledgerEntries() const = 0;
    // Renewed whenever a story is selected, begun, saved, imported, branched, undone or deleted,
    // a turn is applied, the library is erased, or private mode begins or ends. Sheets capture it
    // when they open and hand it back with their save.
    virtual QUuid workspaceRevision() const = 0;
    virtual bool canEditSelectedStory() const = 0;
    virtual bool isIdle() const = 0;
    virtual bool canBranch() const = 0;
    virtual bool canContinue() const = 0;
    virtual std::optional<QString> continuationBlockReason() const = 0;
    virtual std::optional<QString> compatibilityNotice() const = 0;

    // The Special.
    virtual std::optional<JSONValue> specialRecord() const = 0;
    // Saves the Special editor's draft after the edit gate, off the interface thread; true
    // whenever it does not throw.
    virtual QCoro::Task<bool> saveSpecialSettings(StorySpecialEditDraft draft, QUuid revision) = 0;
    virtual std::optional<QString> specialLabel() const = 0;
    virtual std::optional<QString> specialStatusText() const = 0;
    virtual bool canUseSpecial() const = 0;
    virtual void useSpecial() = 0;

    virtual bool canRecheckCompatibility() const = 0;
    virtual void recheckCompatibility(const QUuid &revision) = 0;
    virtual bool isIllustrationError() const = 0;

    virtual QString librarySearch() const = 0;
    virtual void setLibrarySearch(const QString &search) = 0;
    virtual std::optional<QString> selectedStoryID() const = 0;
    virtual std::optional<StoryLibraryPresentation> selectedLibraryItem() const = 0;
    virtual std::optional<StoryScenePresentation> latestScene() const = 0;
    virtual QList<StoryScenePresentation> scenePresentations() const = 0;
    virtual QString streamingNarrative() const = 0;
    virtual StorySetupDraft setup() const = 0;
    virtual void setSetup(const StorySetupDraft &setup) = 0;
    virtual QString customAction() const = 0;
    virtual void setCustomAction(const QString &action) = 0;

    // Turns and illustrations in flight.
    virtual bool isGenerating() const = 0;
    virtual bool isGeneratingImage() const = 0;
    virtual std::optional<QString> illustratingSceneID() const = 0;
    virtual bool canRetryIllustrationStop() const = 0;
    virtual QList<MediaImageJob> trackedIllustrationJobs() const = 0;
    virtual qsizetype endedPrivateIllustrationCount() const = 0;
    // The jobs behind endedPrivateIllustrationCount(), emptied at once: a second call gives none.
    virtual QSet<QUuid> takeEndedPrivateIllustrationIDs() = 0;
    virtual bool canEditCharacters() const = 0;
    virtual bool canRetry() const = 0;
    virtual std::optional<QString> errorMessage() const = 0;

    // Models.
    virtual QList<ModelDescriptor> textModels() const = 0;
    virtual QList<ProviderWorkspaceAvailability> textAvailability() const = 0;
    virtual std::optional<ModelID> selectedTextModelID() const = 0;
    virtual QList<ModelDescriptor> imageModels() const = 0;
    virtual QList<ProviderWorkspaceAvailability> imageAvailability() const = 0;
    virtual std::optional<ModelID> selectedImageModelID() const = 0;
    virtual bool imageRejectionRecoveryEnabled() const = 0;
    virtual void setImageRejectionRecoveryEnabled(bool enabled) = 0;
    virtual bool canRetryWriterStop() const = 0;
    virtual void retryWriterStop() = 0;

    // Actions. None of the tasks throws unless it says so. A task reads what it is given by
    // reference before it first suspends.
    virtual QCoro::Task<> loadLibrary() = 0;
    // Releases the cloud slots of those jobs without cancelling their remote work.
    virtual QCoro::Task<> abandonEndedPrivateIllustrations(QSet<QUuid> ids) = 0;
    virtual void selectStory(const QString &id) = 0;
    virtual void startNewStory() = 0; // only when idle
    virtual void reviewDraftSetup() = 0;
    virtual bool beginStory() = 0;
    virtual QCoro::Task<StoryImportPreviewPresentation> prepareImport(QUrl file) = 0; // throws
    virtual QCoro::Task<bool> commitImport() = 0;                                     // throws
    virtual void cancelImport() = 0;
    virtual QCoro::Task<> exportPlaythrough(QUrl file, QUuid revision) = 0;                                // throws
    virtual QCoro::Task<bool> renameStory(QString title, QUuid revision) = 0;                              // throws
    virtual QCoro::Task<bool> branchStory(qsizetype sceneCount, QString title, QUuid revision) = 0;        // throws
    virtual QCoro::Task<bool> saveCharacterEdit(const StoryCharacterEditDraft &draft, QUuid revision) = 0; // throws
    virtual void choose(const StoryChoicePresentation &choice) = 0;
    virtual void submitCustomAction() = 0;
    virtual void stopGeneration() = 0;
    virtual void retryScene() = 0;
    virtual void undoLastTurn() = 0;
    virtual void deleteSelectedStory() = 0;
    virtual void selectNarratorModel(const ModelID &model) = 0;
    virtual void selectImageModel(const ModelID &model) = 0;
    virtual void illustrateLatestScene() = 0;
    virtual void stopIllustration() = 0;
    virtual void checkIllustrationResult(const QUuid &job) = 0;
    virtual void abandonIllustrationTracking(const QUuid &job) = 0;
    virtual void continueWithoutImages() = 0;

Q_SIGNALS:
    void changed();
};

// What the edit gate looks at, as the coordinator knows it when a sheet saves.
struct StoryEditGateState {
    QUuid currentRevision;
    bool isIdle = false;
    bool canEditSelectedStory = false;
    std::optional<QString> continuationBlockReason;
};

// The gate every save from a sheet passes, in order: a revision other than the current one is
// StoryTransferError::staleOwner(); work in flight is invalid("Finish generation and
// acknowledged cleanup before changing this story."); and, for saves that change the story's
// content (`changesContent`), a story that cannot be edited is invalid with its continuation
// block reason, else "This copy is read-only.".
void passStoryEditGate(const QUuid &capturedRevision, const StoryEditGateState &state, bool changesContent);

} // namespace tessary
