#include "MediaQueueFileStore.h"

#include "FileDescriptor.h"
#include "FileSystemError.h"
#include "MediaQueueError.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

constexpr mode_t queueFileMode = 0600;

// Why a load stops; turned into MediaQueueError damaged with the store made unreadable.
struct Refusal {};

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// The whole file behind an open descriptor, never more than `maximumBytes` however the file
// grows while it is read.
QByteArray readAll(int fd, qint64 size, qint64 maximumBytes)
{
    if (size > maximumBytes)
        throw Refusal{};
    QByteArray bytes(qsizetype(size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(std::min<qsizetype>(bytes.size() - done, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Refusal{};
        if (n == 0)
            break;
        done += n;
    }
    if (done > maximumBytes)
        throw Refusal{};
    bytes.truncate(done);
    return bytes;
}

} // namespace

MediaQueueFileStore::MediaQueueFileStore(const QString &path, qint64 maximumBytes)
    : m_path(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
    , m_folder(QFileInfo(m_path).path())
    , m_maximumBytes(maximumBytes)
{}

void MediaQueueFileStore::checkFolderChain() const
{
    // From the queue folder up to "/", which is not examined. Folders not made yet are fine.
    // Inside the app's data folder the walk ends with that folder: what lies above it is the
    // user's own layout, where links are common (a linked ~/.local/share, /home on some systems).
    QByteArray current = QFile::encodeName(m_folder);
    const QByteArray appData = QFile::encodeName(QDir::cleanPath(PrivateFiles::appDataFolder()));
    const QByteArray end =
        current == appData || current.startsWith(appData + '/') ? parentOf(appData) : QByteArrayLiteral("/");
    bool queueFolder = true;
    while (current != "/" && current != end) {
        struct stat st {};
        if (::lstat(current.constData(), &st) != 0) {
            if (errno != ENOENT)
                throw MediaQueueError(MediaQueueError::Case::damaged);
        } else {
            if (!S_ISDIR(st.st_mode))
                throw MediaQueueError(MediaQueueError::Case::damaged);
            if (queueFolder && st.st_uid != ::geteuid())
                throw MediaQueueError(MediaQueueError::Case::damaged);
        }
        queueFolder = false;
        current = parentOf(current);
    }
}

QList<MediaImageJob> MediaQueueFileStore::load()
{
    try {
        return readQueue();
    } catch (const std::exception &) {
        // The reason is dropped: whatever it was, the file stays as it is and nothing is
        // written over it in this run.
    } catch (const Refusal &) {
    }
    m_readable = false;
    throw MediaQueueError(MediaQueueError::Case::damaged);
}

QList<MediaImageJob> MediaQueueFileStore::readQueue() const
{
    checkFolderChain();
    const QByteArray path = QFile::encodeName(m_path);
    struct stat st {};
    // Followed, so a link to nothing counts as no file.
    if (::stat(path.constData(), &st) != 0) {
        if (errno != ENOENT)
            throw Refusal{};
        removeTemporaryFiles();
        return {};
    }
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        throw Refusal{};
    removeTemporaryFiles();
    PrivateFiles::restrictFolder(m_folder);

    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0)
        throw Refusal{};
    // The file checked above, not one swapped in since.
    if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() || opened.st_dev != st.st_dev
        || opened.st_ino != st.st_ino)
        throw Refusal{};
    if ((opened.st_mode & 07777) != queueFileMode && ::fchmod(fd.get(), queueFileMode) != 0)
        throw Refusal{};
    return decodeQueue(readAll(fd.get(), opened.st_size, m_maximumBytes));
}

QList<MediaImageJob> MediaQueueFileStore::decodeQueue(QByteArrayView bytes)
{
    Snapshot snapshot;
    try {
        snapshot = json::decode<Snapshot>(bytes);
    } catch (const TessaryError &) {
        throw MediaQueueError(MediaQueueError::Case::damaged);
    }
    if (snapshot.version != currentVersion)
        throw MediaQueueError(MediaQueueError::Case::damaged);
    QSet<QUuid> ids;
    qsizetype unsent = 0;
    for (const MediaImageJob &job : std::as_const(snapshot.jobs)) {
        if (ids.contains(job.id))
            throw MediaQueueError(MediaQueueError::Case::damaged);
        ids.insert(job.id);
        if (job.state == MediaJobState::unsent && ++unsent > maximumUnsentJobs)
            throw MediaQueueError(MediaQueueError::Case::damaged);
    }
    for (const MediaImageJob &job : std::as_const(snapshot.jobs)) {
        if (!job.isWellFormed())
            throw MediaQueueError(MediaQueueError::Case::damaged);
    }
    return snapshot.jobs;
}

void MediaQueueFileStore::save(const QList<MediaImageJob> &jobs)
{
    if (!m_readable)
        throw MediaQueueError(MediaQueueError::Case::damaged);
    checkFolderChain();
    // Encoded before anything is made, so a job that cannot be written leaves no trace.
    const QByteArray bytes = json::encode(Snapshot{currentVersion, jobs});
    if (bytes.size() > m_maximumBytes)
        throw MediaQueueError(MediaQueueError::Case::saveFailed);
    PrivateFiles::makeFolder(m_folder);
    checkFolderChain();
    try {
        PrivateFiles::writeAtomically(m_path, {QByteArrayView(bytes)});
    } catch (const FileSystemError &) {
        throw MediaQueueError(MediaQueueError::Case::saveFailed);
    }
    PrivateFiles::syncFolder(m_folder);
}

void MediaQueueFileStore::removeTemporaryFiles() const
{
    // A save killed between naming its complete temporary file and the rename leaves it.
    const QByteArray fileName = QFile::encodeName(QFileInfo(m_path).fileName());
    const QByteArray folder = QFile::encodeName(m_folder);
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QByteArray encoded = QFile::encodeName(name);
        if (!PrivateFiles::isTemporaryFileFor(encoded, fileName))
            continue;
        const QByteArray path = folder + '/' + encoded;
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.constData());
    }
}

} // namespace tessary

namespace tessary::json {

void JsonCoding<MediaQueueFileStore::Snapshot>::write(JsonWriter &w, const MediaQueueFileStore::Snapshot &v)
{
    w.beginObject();
    writeField(w, "version", v.version);
    writeField(w, "jobs", v.jobs);
    w.endObject();
}

MediaQueueFileStore::Snapshot JsonCoding<MediaQueueFileStore::Snapshot>::read(const JsonNode &n)
{
    const JsonObjectNode o = n.object();
    return {o.required<std::int64_t>("version"_L1), o.required<QList<MediaImageJob>>("jobs"_L1)};
}

} // namespace tessary::json
