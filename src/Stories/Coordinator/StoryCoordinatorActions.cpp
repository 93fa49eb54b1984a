// The workspace's actions whose steps come with the illustrations. Until then each one changes
// nothing.
#include "StoryCoordinator.h"

namespace tessary {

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
