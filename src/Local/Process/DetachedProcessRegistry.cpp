/*
 * Holds each detached child in a map by process ID until its exit signal arrives, then removes the
 * entry and gives up what it held.
 */
#include "DetachedProcessRegistry.h"

#include "EventLoop.h"

#include <QCoreApplication>
#include <QPointer>

#include <unistd.h>

namespace tessary {

namespace {
QPointer<DetachedProcessRegistry> sharedRegistry;
}

DetachedProcessRegistry &DetachedProcessRegistry::shared()
{
    Q_ASSERT(QCoreApplication::instance());
    // The pointer clears itself when the application object deletes the registry, so a later
    // application object gets a new one.
    if (!sharedRegistry)
        sharedRegistry = new DetachedProcessRegistry(QCoreApplication::instance());
    return *sharedRegistry;
}

DetachedProcessRegistry::DetachedProcessRegistry(QObject *parent)
    : QObject(parent)
{}

DetachedProcessRegistry::~DetachedProcessRegistry()
{
    for (auto &[pid, entry] : m_processes) {
        if (entry.logDescriptor >= 0)
            ::close(entry.logDescriptor);
    }
}

void DetachedProcessRegistry::add(std::unique_ptr<ChildProcess> child, int logDescriptor,
                                  std::shared_ptr<ManagedProcessAccessLease> lease)
{
    const pid_t pid = child->processID();
    connect(child.get(), &ChildProcess::exited, this, [this, pid] { childExited(pid); });
    m_processes[pid] = Entry{std::move(child), logDescriptor, std::move(lease)};
}

void DetachedProcessRegistry::childExited(pid_t pid)
{
    auto found = m_processes.find(pid);
    if (found == m_processes.end())
        return;
    // Moved out and erased first, so runningCount no longer includes this child when the lease's
    // action runs.
    Entry entry = std::move(found->second);
    m_processes.erase(found);
    if (entry.logDescriptor >= 0)
        ::close(entry.logDescriptor);
    // The child is inside its own signal: let it go from the event loop.
    entry.child.release()->deleteLater();
    // Posted rather than called, so the action does not run inside the child's signal.
    if (entry.lease)
        postToEventLoop([lease = std::move(entry.lease)] { lease->release(); });
}

} // namespace tessary
