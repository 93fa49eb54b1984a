#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace tessary {

// A child process started directly from an executable path (no shell, no search of PATH)
// with a complete environment and one descriptor for both standard output and standard
// error (unless it is given one for each). Its working folder is the application's, and so
// is its standard input unless it is given one. Signal dispositions
// and the signal mask are reset to the defaults, so a signal the application ignores is
// not ignored by the child.
//
// The exit is watched through a process file descriptor on the event loop and the child
// is reaped there. Destroying the object never signals the child: a detached server keeps
// running. Belongs to the thread that started it, which must run an event loop.
class ChildProcess : public QObject {
    Q_OBJECT

public:
    struct Options {
        QString program; // absolute path
        QStringList arguments;
        QMap<QString, QString> environment;
        int outputDescriptor = -1; // becomes standard output and standard error
        bool newSession = false;   // setsid: no controlling terminal, own process group
        int inputDescriptor = -1;  // becomes standard input when set
        int errorDescriptor = -1;  // becomes standard error in place of the output when set
    };

    // Throws ManagedProcessStartError when the system refuses, or when the program path,
    // an argument or a variable cannot be passed to a process as it stands.
    static std::unique_ptr<ChildProcess> start(const Options &options, QObject *parent = nullptr);

    ~ChildProcess() override;

    pid_t processID() const { return m_pid; }
    bool hasExited() const { return m_status.has_value(); }
    // The exit code, or the number of the signal that ended the child.
    std::optional<int> terminationStatus() const { return m_status; }

    // Sends the terminate signal while the child has not been reaped.
    void terminate();
    // Sends the kill signal while the child has not been reaped.
    void kill();

    // Watch exits by polling instead of a process descriptor, as on kernels without one.
    static void setPollingForTesting(bool polling);

Q_SIGNALS:
    // Once, from the event loop, after the child has been reaped.
    void exited(int status);

private:
    explicit ChildProcess(pid_t pid, QObject *parent);
    void watch();
    void reap();

    pid_t m_pid;
    int m_pidfd = -1;
    std::optional<int> m_status;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_poll = nullptr;
};

} // namespace tessary
