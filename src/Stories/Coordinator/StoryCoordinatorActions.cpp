// The workspace's actions whose steps come with the illustrations and private mode. Until then
// each one changes nothing.
#include "StoryCoordinator.h"

namespace tessary {

// Ended private illustrations wait for private mode.
QCoro::Task<> StoryCoordinator::abandonEndedPrivateIllustrations(QSet<QUuid>)
{
    co_return;
}

} // namespace tessary
