// The workspace's actions whose steps come with the turn, the illustrations, the Special, the
// character edits, the transfers and private mode. Until then each one changes nothing, and
// those that report success refuse instead.
#include "StoryCoordinator.h"

#include "StoryTransferError.h"
#include "StoryImportPreviewPresentation.h"

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

StoryTransferError notAvailableYet()
{
    return StoryTransferError::invalid(u"This story action is not available in this version."_s);
}

} // namespace

// Waits for the turn.
void StoryCoordinator::useSpecial() {}

// Ended private illustrations wait for private mode.
QCoro::Task<> StoryCoordinator::abandonEndedPrivateIllustrations(QSet<QUuid>)
{
    co_return;
}

// Waits for beginning a story.
void StoryCoordinator::startNewStory() {}

// Waits for beginning a story.
void StoryCoordinator::reviewDraftSetup() {}

bool StoryCoordinator::beginStory()
{
    // Waits for beginning a story.
    return false;
}

QCoro::Task<StoryImportPreviewPresentation> StoryCoordinator::prepareImport(QUrl)
{
    // Waits for import and export.
    throw notAvailableYet();
}

QCoro::Task<bool> StoryCoordinator::commitImport()
{
    // Waits for import and export.
    throw notAvailableYet();
}

void StoryCoordinator::cancelImport()
{
    m_importRevision.reset();
}

QCoro::Task<> StoryCoordinator::exportPlaythrough(QUrl, QUuid)
{
    // Waits for import and export.
    throw notAvailableYet();
}

QCoro::Task<bool> StoryCoordinator::branchStory(qsizetype, QString, QUuid)
{
    // Waits for branching.
    throw notAvailableYet();
}

// Waits for continuing the story.
void StoryCoordinator::choose(const StoryChoicePresentation &) {}

// Waits for continuing the story.
void StoryCoordinator::submitCustomAction() {}

// Waits for stopping and retrying; nothing runs a turn before then.
void StoryCoordinator::stopGeneration() {}

// Waits for stopping and retrying.
void StoryCoordinator::retryScene() {}

// Waits for scene application and undo.
void StoryCoordinator::undoLastTurn() {}

// Waits for the illustration request.
void StoryCoordinator::illustrateLatestScene() {}

// Waits for stopping and retrying; nothing illustrates before then.
void StoryCoordinator::stopIllustration() {}

// Waits for the illustration queue's tracking.
void StoryCoordinator::checkIllustrationResult(const QUuid &) {}

// Waits for the illustration queue's tracking.
void StoryCoordinator::abandonIllustrationTracking(const QUuid &) {}

// Waits for the illustration request.
void StoryCoordinator::continueWithoutImages() {}

} // namespace tessary
