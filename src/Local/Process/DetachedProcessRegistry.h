#pragma once

#include "ChildProcess.h"
#include "ManagedProcessAccessLease.h"

#include <QObject>

#include <map>
#include <memory>

namespace tessary {

// Keeps every running detached child watched after the launch call has returned: its exit
// closes the log descriptor and releases the lease. One instance, made on first use and
// owned by the application object, so it ends with the application without touching the
// children, which keep running.
class DetachedProcessRegistry : public QObject {
    Q_OBJECT

public:
    static DetachedProcessRegistry &shared();

    // Takes the child, its log descriptor (closed when the child exits) and its lease.
    void add(std::unique_ptr<ChildProcess> child, int logDescriptor, std::shared_ptr<ManagedProcessAccessLease> lease);

    // Detached children still running.
    int runningCount() const { return int(m_processes.size()); }

private:
    explicit DetachedProcessRegistry(QObject *parent);
    ~DetachedProcessRegistry() override;

    struct Entry {
        std::unique_ptr<ChildProcess> child;
        int logDescriptor = -1;
        std::shared_ptr<ManagedProcessAccessLease> lease;
    };
    void childExited(pid_t pid);

    std::map<pid_t, Entry> m_processes;
};

} // namespace tessary
