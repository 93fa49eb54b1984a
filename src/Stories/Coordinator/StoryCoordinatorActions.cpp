// The workspace's actions whose steps come with the illustrations and private mode. Until then
// each one changes nothing.
#include "StoryCoordinator.h"

namespace tessary {

// Ended private illustrations wait for private mode.
QCoro::Task<> StoryCoordinator::abandonEndedPrivateIllustrations(QSet<QUuid>)
{
    co_return;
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
