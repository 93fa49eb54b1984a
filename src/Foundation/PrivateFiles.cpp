/*
 * Creates folders and files that only their owner can reach, and replaces files so that a reader
 * finds the old content or the new, not a mix. An atomic write goes through one TemporaryFile in a
 * fixed order: create, write and sync, name, close, rename. A throw on the way leaves its
 * destructor to close and unlink what remains. Failed system calls mostly become a FileSystemError
 * with their errno, but the restrict functions pass over what is not this user's own, and
 * syncFolder does not report failure.
 */
#include "PrivateFiles.h"

#include "FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tessary {

namespace {

constexpr mode_t privateFolderMode = 0700;
constexpr mode_t privateFileMode = 0600;
// mkostemp needs its template to end in six X, and isTemporaryFileFor counts on the same length.
constexpr qsizetype temporarySuffixLength = 6;

// Works on the text alone: "a/b" gives "a", "/b" gives "/" and "b" gives ".". Callers pass cleaned
// paths, since "a/b/" would give "a/b", the folder itself.
QByteArray parentFolder(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

[[noreturn]] void throwFolderError(const QByteArray &path, int error)
{
    throw FileSystemError::fromErrno(QStringLiteral("create the folder"), QFile::decodeName(path), error);
}

// mkdir -p, each new folder private.
void createMissingFolders(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return;
        throwFolderError(path, ENOTDIR);
    }
    if (errno != ENOENT)
        throwFolderError(path, errno);
    const QByteArray parent = parentFolder(path);
    // Ends the recursion: "/" is its own parent, and "." is the working folder.
    if (parent != path && parent != ".")
        createMissingFolders(parent);
    if (::mkdir(path.constData(), privateFolderMode) != 0) {
        const int error = errno;
        // Another process may have made the folder between the stat and the mkdir. That counts as
        // success, and its mode is left alone here.
        if (error == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return;
        throwFolderError(path, error);
    }
    // The umask may have taken bits away that the user needs.
    if (::chmod(path.constData(), privateFolderMode) != 0)
        throwFolderError(path, errno);
}

bool unnamedFilesCanBeLinked()
{
    // Naming an unnamed file goes through its /proc link.
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

QByteArray randomSuffix()
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(temporarySuffixLength, Qt::Uninitialized);
    // sizeof counts the closing null and bounded leaves out its upper limit, so the index runs
    // from 0 to 61.
    for (char &c : suffix)
        c = alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))];
    return suffix;
}

// Closes the file and removes its temporary name unless the write got through.
class TemporaryFile {
public:
    explicit TemporaryFile(QString path)
        : m_path(std::move(path))
    {}
    ~TemporaryFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_name.isEmpty())
            ::unlink(m_name.constData());
    }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    // An unnamed file in the folder when the system has them, else a named one.
    void create(const QByteArray &target)
    {
        if (unnamedFilesCanBeLinked()) {
            // Opened in the target's own folder, because neither linkat nor rename can cross file
            // systems.
            m_fd = ::open(parentFolder(target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, privateFileMode);
            if (m_fd >= 0)
                return;
            // Not every file system has them.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                fail(errno);
        }
        // For "a.txt" the template is "a.txt.XXXXXX". mkostemp fills in the X in place, and m_name
        // is set only once the file exists, so the destructor does not unlink a name that was
        // never made.
        QByteArray name = target + '.' + QByteArray(temporarySuffixLength, 'X');
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (m_fd < 0)
            fail(errno);
        m_name = name;
    }

    void write(std::span<const QByteArrayView> chunks)
    {
        write([&](const PrivateFiles::ChunkWriter &out) {
            for (const QByteArrayView chunk : chunks)
                out(chunk);
        });
    }
    void write(const PrivateFiles::ChunkProducer &produce)
    {
        // Exactly private: the umask may have taken away the owner's bits as well.
        if (::fchmod(m_fd, privateFileMode) != 0)
            fail(errno);
        produce([this](QByteArrayView chunk) { PrivateFiles::writeAll(m_fd, chunk, m_path); });
        // The data has to reach the disk before the rename, else a crash could leave the target's
        // name on an empty or partial file.
        if (::fsync(m_fd) != 0)
            fail(errno);
    }

    // Gives the complete file its temporary name in the target's folder.
    void name(const QByteArray &target)
    {
        // A file from mkostemp has its name already. An unnamed one needs a temporary name first,
        // since linkat cannot replace an existing target and rename needs a name to start from.
        if (!m_name.isEmpty())
            return;
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = target + '.' + randomSuffix();
            // AT_SYMLINK_FOLLOW links the open file rather than the /proc link. A suffix already
            // in use gives EEXIST, and the next attempt draws another.
            if (::linkat(AT_FDCWD, link.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
                m_name = name;
                return;
            }
            if (errno != EEXIST)
                fail(errno);
        }
        fail(EEXIST);
    }

    void close()
    {
        // Cleared before the close, so that a throw below does not let the destructor close the
        // same number again, when another thread may already hold it.
        const int fd = std::exchange(m_fd, -1);
        // Some file systems report a failed write only here. EINTR still closes the file.
        if (::close(fd) != 0 && errno != EINTR)
            fail(errno);
    }

    void renameTo(const QByteArray &target)
    {
        if (::rename(m_name.constData(), target.constData()) != 0)
            fail(errno);
        // The temporary name no longer exists, so the destructor must not unlink it. After a
        // failed rename it stays set and the file is removed.
        m_name.clear();
    }

private:
    [[noreturn]] void fail(int error) const
    {
        throw FileSystemError::fromErrno(QStringLiteral("write"), m_path, error);
    }

    QString m_path;
    int m_fd = -1;
    QByteArray m_name;
};

} // namespace

QString PrivateFiles::appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tessary");
}

void PrivateFiles::makeFolder(const QString &path)
{
    createMissingFolders(QFile::encodeName(QDir::cleanPath(path)));
    // A folder that was there before keeps its mode through the call above, so it is tightened
    // here.
    restrictFolder(path);
}

void PrivateFiles::restrictFolder(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(QDir::cleanPath(path));
    struct stat st {};
    // lstat sees a link at the path as a link, so it is left alone along with the folder it points
    // to.
    if (::lstat(encoded.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return;
    // A sticky folder is shared by everyone (/tmp, where root owns it): never ours to close.
    if (st.st_mode & S_ISVTX)
        return;
    // The mask takes in the setuid and setgid bits too, so a folder at 02700 also gets the chmod.
    if ((st.st_mode & 07777) != privateFolderMode && ::chmod(encoded.constData(), privateFolderMode) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("protect the folder"), path, errno);
}

// Works on the open descriptor, so a path swapped meanwhile does not matter. A mode of 0644
// becomes 0600, while 0500 stays as it is.
void PrivateFiles::restrictFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return;
    // Group and others lose their access; what the owner has stays.
    if (st.st_mode & 077)
        ::fchmod(fd, st.st_mode & 0700);
}

void PrivateFiles::writeAtomically(const QString &path, std::span<const QByteArrayView> chunks)
{
    // The span is captured without copying its chunks, which is enough because the producer runs
    // before this call returns.
    writeAtomically(path, [chunks](const ChunkWriter &write) {
        for (const QByteArrayView chunk : chunks)
            write(chunk);
    });
}

void PrivateFiles::writeAtomically(const QString &path, const ChunkProducer &produce)
{
    const QString clean = QDir::cleanPath(path);
    const QByteArray target = QFile::encodeName(clean);
    TemporaryFile file(clean);
    file.create(target);
    file.write(produce);
    file.name(target);
    // Closed before the rename, so an error reported only at close leaves the old file in place.
    file.close();
    file.renameTo(target);
}

bool PrivateFiles::isTemporaryFileFor(QByteArrayView entryName, QByteArrayView fileName)
{
    // For "notes" a match has 5 + 1 + 6 = 12 bytes, such as "notes.aB3xY9". The size is compared
    // first, which keeps the later accesses in range.
    if (entryName.size() != fileName.size() + 1 + temporarySuffixLength || !entryName.startsWith(fileName)
        || entryName.at(fileName.size()) != '.')
        return false;
    const QByteArrayView suffix = entryName.last(temporarySuffixLength);
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

void PrivateFiles::writeAll(int fd, QByteArrayView bytes, const QString &path)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // Each call is asked for at most 1 GiB, so 3 GiB takes at least three; a short write just
        // moves `data` on and the loop continues.
        const ssize_t written = ::write(fd, data, size_t(std::min<qsizetype>(left, qsizetype(1) << 30)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(QStringLiteral("write"), path, errno);
        }
        // A short write is followed by one that reports why; none at all has no reason.
        if (written == 0)
            throw FileSystemError::fromErrno(QStringLiteral("write"), path, EIO);
        data += written;
        left -= written;
    }
}

void PrivateFiles::syncFolder(const QString &folder)
{
    // Syncing the folder itself makes names created or renamed in it last through a crash; syncing
    // a file does not ensure that.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void PrivateFiles::moveWithoutReplacing(const QString &from, const QString &to, const QString &path)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The kernel checks and moves in one step here, and an existing target comes back as EEXIST,
    // which is thrown below. `path` serves only for the error text.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS)
        throw FileSystemError::fromErrno(QStringLiteral("move"), path, error);
    // A file system without no-replace renames.
    struct stat st {};
    // lstat also finds a link that leads nowhere, so such a link counts as an existing target.
    if (::lstat(target.constData(), &st) == 0)
        throw FileSystemError::fromErrno(QStringLiteral("move"), path, EEXIST);
    if (::rename(source.constData(), target.constData()) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("move"), path, errno);
}

bool PrivateFiles::isReadFailure(int error)
{
    // These errors mean that reading did not work, not that the item is absent: ENOENT, for one,
    // gives false.
    switch (error) {
    case EACCES:
    case EPERM:
    case EIO:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case EINTR:
    case EBUSY:
    case ETIMEDOUT:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case EREMOTEIO:
        return true;
    default:
        return false;
    }
}

std::optional<FileSystemError> PrivateFiles::readFailureIn(const std::exception_ptr &error)
{
    try {
        // rethrow_exception needs a non-null pointer; a null one skips it and ends at nullopt, as
        // do other exception types and codes.
        if (error)
            std::rethrow_exception(error);
    } catch (const FileSystemError &failure) {
        if (isReadFailure(failure.code()))
            return failure;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace tessary
