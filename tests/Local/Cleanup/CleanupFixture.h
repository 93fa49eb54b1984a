#pragma once

// Fixture trees for the cleanup's tests: an app folder, a temporary folder and a folder
// outside both under one temporary root, a Trash that records what it was given, and child
// processes that hold files open or run from a fixture folder.

#include "LocalDataCleanupLocations.h"
#include "LocalDataCleanupMeasurement.h"
#include "LocalDataCleanupRemoval.h"
#include "LocalDataTrash.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

Q_DECLARE_METATYPE(tessary::LocalDataCleanupCategory)
Q_DECLARE_METATYPE(tessary::LocalDataCleanupMeasurement)

namespace cleanup_test {

using namespace tessary;

class Fixture {
public:
    Fixture()
    {
        if (!m_dir.isValid())
            throw std::runtime_error("no temporary folder");
        folder(QStringLiteral("app"));
        folder(QStringLiteral("tmp"));
        folder(QStringLiteral("outside"));
    }

    QString path(const QString &relative) const { return m_dir.path() + u'/' + relative; }
    QUrl url(const QString &relative) const { return QUrl::fromLocalFile(path(relative)); }

    QString folder(const QString &relative) const
    {
        if (!QDir().mkpath(path(relative)))
            throw std::runtime_error("mkpath failed");
        return path(relative);
    }

    // A file with `size` bytes of content.
    QString file(const QString &relative, qsizetype size = 10) const
    {
        if (!QDir().mkpath(QFileInfo(path(relative)).path()))
            throw std::runtime_error("mkpath failed");
        QFile file(path(relative));
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
            throw std::runtime_error("write failed");
        return path(relative);
    }

    // A file named by bytes that need not be text, with `size` bytes of content.
    QByteArray fileNamed(const QByteArray &relative, qsizetype size = 10) const
    {
        const QByteArray path = QFile::encodeName(m_dir.path()) + '/' + relative;
        for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1)) {
            if (::mkdir(path.left(slash).constData(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error("mkdir failed");
        }
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const QByteArray content(size, 'x');
        const bool written = fd >= 0 && ::write(fd, content.constData(), size_t(size)) == ssize_t(size);
        if (fd >= 0)
            ::close(fd);
        if (!written)
            throw std::runtime_error("write failed");
        return path;
    }

    bool existsNamed(const QByteArray &relative) const
    {
        struct stat st {};
        return ::lstat((QFile::encodeName(m_dir.path()) + '/' + relative).constData(), &st) == 0;
    }

    // A symbolic link at `relative` to the absolute `destination`.
    void link(const QString &destination, const QString &relative) const
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        if (::symlink(QFile::encodeName(destination).constData(), QFile::encodeName(path(relative)).constData()) != 0)
            throw std::runtime_error("symlink failed");
    }

    void hardLink(const QString &existing, const QString &relative) const
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        if (::link(QFile::encodeName(path(existing)).constData(), QFile::encodeName(path(relative)).constData()) != 0)
            throw std::runtime_error("link failed");
    }

    bool exists(const QString &relative) const
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path(relative)).constData(), &st) == 0;
    }

    // The app folder under the fixture, its Ollama log under "stack" unless told otherwise.
    LocalDataCleanupLocations locations() const
    {
        LocalDataCleanupLocations locations;
        locations.applicationSupportRoot = url(QStringLiteral("app"));
        locations.ollamaLog = url(QStringLiteral("stack/logs/ollama.out"));
        locations.temporaryRoot = url(QStringLiteral("tmp"));
        locations.refusesUnderTests = false;
        return locations;
    }

    // Every path below `relative` with its kind and content, to show that nothing changed.
    QMap<QString, QByteArray> snapshot(const QString &relative) const
    {
        QMap<QString, QByteArray> entries;
        QDirIterator it(path(relative), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            const QFileInfo info(entry);
            QByteArray value;
            if (info.isSymLink()) {
                value = "link:" + QFile::encodeName(info.symLinkTarget());
            } else if (info.isDir()) {
                value = "folder";
            } else {
                QFile file(entry);
                value = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
            }
            entries.insert(entry.mid(m_dir.path().size() + 1), value);
        }
        return entries;
    }

private:
    QTemporaryDir m_dir;
};

inline QSet<LocalDataCleanupCategory> categories(std::initializer_list<LocalDataCleanupCategory> list)
{
    return QSet<LocalDataCleanupCategory>(list.begin(), list.end());
}

// Each failure as "category:name:reason".
inline QStringList described(const QList<LocalDataCleanupFailure> &failures)
{
    static const char *reasons[] = {"couldNotMoveToTrash", "couldNotDelete", "symbolicLinkInPath", "outsideAppFolder",
                                    "couldNotRead",        "inUse",          "notCleared"};
    QStringList lines;
    for (const LocalDataCleanupFailure &failure : failures)
        lines.append(rawValue(failure.category) + u':' + failure.name + u':'
                     + QString::fromLatin1(reasons[int(failure.reason)]));
    return lines;
}

// The allocated bytes of one item, as the measurement counts them.
inline qint64 allocated(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        throw std::runtime_error("lstat failed");
    return qint64(st.st_blocks) * 512;
}

inline qint64 allocated(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw std::runtime_error("lstat failed");
    return qint64(st.st_blocks) * 512;
}

// Every file below the absolute `root` with its bytes.
inline QMap<QString, QByteArray> contentsOf(const QString &root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        entries.insert(file.fileName().mid(root.size() + 1),
                       file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
    }
    return entries;
}

// What work tried while a folder was in the Trash left behind: the trashed copy before and
// after it, and whether anything stood at the folder's place again.
struct WorkWhileTrashed {
    QMap<QString, QByteArray> trashedBefore;
    QMap<QString, QByteArray> trashedAfter;
    bool cameBack = true;
    bool ran = false;
};

// A Trash that moves each item into a folder of its own, relative to the folder it was checked
// in as the desktop's does, or refuses everything.
class RecordingTrash {
public:
    explicit RecordingTrash(QString bin)
        : m_state(std::make_shared<State>())
    {
        m_state->bin = std::move(bin);
        QDir().mkpath(m_state->bin);
    }

    LocalDataTrash trash() const
    {
        return LocalDataTrash{LocalDataTrash::MoveEntry([state = m_state](const LocalDataTrashEntry &entry) {
            QString destination;
            {
                std::lock_guard lock(state->mutex);
                if (state->refuses)
                    throw std::runtime_error("the Trash refused");
                const QByteArray to =
                    QFile::encodeName(state->bin) + '/' + QByteArray::number(state->moved.size()) + '-' + entry.name;
                if (::renameat(entry.parent, entry.name.constData(), AT_FDCWD, to.constData()) != 0)
                    throw std::runtime_error("rename failed");
                state->moved.append(entry.path);
                destination = QFile::decodeName(to);
            }
            if (state->afterMove)
                state->afterMove(entry.path, destination);
        })};
    }

    // Runs `work` on the main thread once `folder` is in the Trash, the removal waiting for it.
    // Set before any move.
    std::shared_ptr<WorkWhileTrashed> whileTrashed(const QString &folder, std::function<void()> work)
    {
        auto left = std::make_shared<WorkWhileTrashed>();
        m_state->afterMove = [folder, work = std::move(work), left](const QString &path, const QString &destination) {
            if (path != folder)
                return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [&] {
                    left->trashedBefore = contentsOf(destination);
                    work();
                    left->trashedAfter = contentsOf(destination);
                    left->cameBack = QFileInfo::exists(folder);
                    left->ran = true;
                },
                Qt::BlockingQueuedConnection);
        };
        return left;
    }

    QStringList moved() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->moved;
    }
    void setRefuses(bool refuses) { m_state->refuses = refuses; }

private:
    struct State {
        std::mutex mutex;
        QString bin;
        QStringList moved;
        bool refuses = false;
        std::function<void(const QString &, const QString &)> afterMove;
    };
    std::shared_ptr<State> m_state;
};

// Probes that report no process at all, counting how often they were asked.
struct QuietProbes {
    std::shared_ptr<int> executableReads = std::make_shared<int>(0);
    std::shared_ptr<int> openFileReads = std::make_shared<int>(0);
    QStringList executables;
    QSet<LocalDataFileID> openFiles;

    LocalDataCleanupProbes probes() const
    {
        return LocalDataCleanupProbes{[reads = executableReads, paths = executables] {
                                          ++*reads;
                                          return paths;
                                      },
                                      [reads = openFileReads, ids = openFiles] {
                                          ++*reads;
                                          return ids;
                                      }};
    }
};

// A child process that sleeps until the test ends it: run from `executable`, optionally
// holding `heldFile` open as descriptor 3 with `openFlags`.
class SleepingChild {
public:
    SleepingChild(const QString &executable, const QString &heldFile = {}, int openFlags = 0)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray held = QFile::encodeName(heldFile);
        if (!heldFile.isEmpty())
            posix_spawn_file_actions_addopen(&actions, 3, held.constData(), openFlags, 0);
        const QByteArray program = QFile::encodeName(executable);
        char seconds[] = "600";
        char *argv[] = {const_cast<char *>(program.constData()), seconds, nullptr};
        // glibc's posix_spawn returns once the child has run its program, so the child's
        // executable and descriptors are in place when the test goes on.
        const int error = ::posix_spawn(&m_pid, program.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::runtime_error("posix_spawn failed");
    }
    ~SleepingChild()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    SleepingChild(const SleepingChild &) = delete;
    SleepingChild &operator=(const SleepingChild &) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Copies the system's sleep program to `path`, so a process runs from a fixture folder.
inline void copySleepProgram(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    if (!QFile::copy(QStringLiteral("/bin/sleep"), path)
        || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ExeGroup | QFileDevice::ExeOther))
        throw std::runtime_error("copy of sleep failed");
}

// Permission fixtures (a folder that cannot be listed or changed) mean nothing to root: a
// test started as root goes on as the unprivileged "nobody".
inline bool continueWithoutRootPrivileges()
{
    if (::geteuid() != 0)
        return true;
    constexpr uid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
        return false;
    // Changing the user makes the process undumpable, which the leak checker and the reading
    // of its own "/proc" entries need it not to be.
    ::prctl(PR_SET_DUMPABLE, 1);
    return ::geteuid() == nobody;
}

} // namespace cleanup_test
