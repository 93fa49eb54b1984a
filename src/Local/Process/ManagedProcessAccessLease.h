#pragma once

#include <functional>
#include <mutex>

namespace tessary {

// Access to a model folder that must stay open while a process uses it. Shared by the
// request, its owner and the process's handlers; whoever comes first releases it, and the
// action runs once. Dropping the last reference does not run the action.
class ManagedProcessAccessLease {
public:
    explicit ManagedProcessAccessLease(std::function<void()> releaseAction = {})
        : m_releaseAction(std::move(releaseAction))
    {}
    ManagedProcessAccessLease(const ManagedProcessAccessLease &) = delete;
    ManagedProcessAccessLease &operator=(const ManagedProcessAccessLease &) = delete;

    // Runs the action unless it already ran or was taken.
    void release();

    // Takes the action out without running it; later releases do nothing.
    std::function<void()> takeReleaseAction();

private:
    std::mutex m_mutex;
    std::function<void()> m_releaseAction;
};

} // namespace tessary
