#include "ManagedProcessAccessLease.h"

namespace tessary {

void ManagedProcessAccessLease::release()
{
    // Run outside the lock: the action may touch the lease's owner.
    if (auto action = takeReleaseAction())
        action();
}

std::function<void()> ManagedProcessAccessLease::takeReleaseAction()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_releaseAction, {});
}

} // namespace tessary
