// The workspace's actions whose steps come with the illustrations, the Special, the character
// edits and private mode. Until then each one changes nothing, and those that report success
// refuse instead.
#include "StoryCoordinator.h"

#include "StoryTransferError.h"

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

StoryTransferError notAvailableYet()
{
    return StoryTransferError::invalid(u"This story action is not available in this version."_s);
}

} // namespace

// The Special's definition, label and status wait for the Special ability.
std::optional<JSONValue> StoryCoordinator::specialRecord() const
{
    return std::nullopt;
}

std::optional<QString> StoryCoordinator::specialLabel() const
{
    return std::nullopt;
}

std::optional<QString> StoryCoordinator::specialStatusText() const
{
    return std::nullopt;
}

bool StoryCoordinator::canUseSpecial() const
{
    return false;
}

bool StoryCoordinator::saveSpecialSettings(const StorySpecialEditDraft &, const QUuid &revision)
{
    // Waits for the Special ability's settings.
    requireEditable(revision, true);
    throw notAvailableYet();
}

// Ended private illustrations wait for private mode.
QCoro::Task<> StoryCoordinator::abandonEndedPrivateIllustrations(QSet<QUuid>)
{
    co_return;
}

QCoro::Task<bool> StoryCoordinator::saveCharacterEdit(const StoryCharacterEditDraft &, QUuid)
{
    // Waits for the character edits.
    throw notAvailableYet();
}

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
