/*
 * Keeps the prompt library in one JSON file and guards that file against being overwritten while
 * its content is unknown. A load removes leftover temporary files, reads, decodes and validates;
 * bad content is moved aside, while a file the system will not let it read stays where it is.
 * m_blocked carries the outcome from load() to save(): as long as it is set and something is still
 * at the path, saves are refused. A save runs its checks before it touches the disk.
 */
#include "PromptLibraryFileStore.h"

#include "FileDescriptor.h"
#include "FileSystemError.h"
#include "PrivateFiles.h"
#include "PromptLibraryStorageError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

using Case = PromptLibraryStorageError::Case;

// Uses lstat, so a symbolic link counts as an entry even when its target is gone.
bool entryExists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Why a library file was not taken, before the quarantine decides the message.
struct Refusal {
    // Becomes the error that load() reports if the file can be moved aside; if it cannot,
    // corruptManifestKeptInPlace takes its place.
    Case errorCase;
};

// The file's bytes: only a non-empty regular file of at most `maximumBytes`, never through a
// symbolic link, and never more than the limit however the file grows while it is read.
QByteArray readLibraryFile(const QString &path, qint64 maximumBytes)
{
    // O_NOFOLLOW makes a link at the path fail with ELOOP, and O_NONBLOCK keeps the open from
    // waiting for a writer when the path is a FIFO.
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A link in the library's place is refused as content; any other failure is the system's.
    if (fd.get() < 0 && errno == ELOOP)
        throw Refusal{Case::corruptManifest};
    if (fd.get() < 0)
        throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
    // The type and size are taken from the open descriptor, not the path, so they describe the
    // very file that is read below.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        throw Refusal{Case::corruptManifest};
    if (st.st_size > maximumBytes)
        throw Refusal{Case::libraryTooLarge};
    // The extra byte reveals growth at the limit: with a limit of 10 and a size of 10, the buffer
    // holds 11, and an eleventh byte makes done exceed the limit.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until the buffer is full
    // or a read returns 0, the end of the file. A read interrupted by a signal is repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileSystemError::fromErrno(QStringLiteral("read"), path, errno);
        if (n == 0)
            break;
        done += n;
        if (done > maximumBytes)
            throw Refusal{Case::libraryTooLarge};
    }
    // Cuts off the uninitialized tail. A file that shrank after fstat can even end up empty here,
    // hence the second check.
    bytes.truncate(done);
    if (bytes.isEmpty())
        throw Refusal{Case::corruptManifest};
    return bytes;
}

} // namespace

QString PromptLibraryFileStore::defaultRootDirectory()
{
    return PrivateFiles::appDataFolder() + QStringLiteral("/Prompt Library");
}

// cleanPath drops a trailing slash, so the paths built by appending '/' get a single separator.
PromptLibraryFileStore::PromptLibraryFileStore(QString rootDirectory, LocalDataTrash trash, qint64 maximumBytes)
    : m_rootDirectory(QDir::cleanPath(rootDirectory))
    , m_trash(std::move(trash))
    , m_maximumBytes(maximumBytes)
{}

QString PromptLibraryFileStore::libraryPath() const
{
    return m_rootDirectory + u'/' + libraryFileName();
}

QString PromptLibraryFileStore::recoveryDirectory() const
{
    return m_rootDirectory + u'/' + recoveryFolderName();
}

// Returns the stored document, or an empty one when there is no file. Every other outcome throws
// PromptLibraryStorageError and leaves m_blocked telling save() whether the path is still
// occupied.
PromptLibraryDocument PromptLibraryFileStore::load()
{
    removeTemporaryFiles();
    const QString path = libraryPath();
    if (!entryExists(path)) {
        m_blocked = false;
        return {};
    }
    Case failure = Case::corruptManifest;
    try {
        const QByteArray bytes = readLibraryFile(path, m_maximumBytes);
        PromptLibraryDocument document = json::decode<PromptLibraryDocument>(bytes);
        document.validate();
        m_blocked = false;
        return document;
    } catch (const Refusal &refusal) {
        failure = refusal.errorCase;
    } catch (const PromptLibraryStorageError &error) {
        // This handler has to come before the one for TessaryError, its base class, or an error
        // from validate() would lose its own case.
        failure = error.errorCase();
    } catch (const TessaryError &) {
        // Not being able to read the file says nothing of what it holds: it stays.
        if (const std::optional<FileSystemError> unreadable = PrivateFiles::readFailureIn(std::current_exception())) {
            m_blocked = true;
            throw PromptLibraryStorageError(Case::libraryUnreadable, unreadable->reason());
        }
        failure = Case::corruptManifest;
    }
    try {
        quarantineCorruptFile();
    } catch (const TessaryError &) {
        // Reported below: the file stays where it is and holds off every save.
    }
    // Looks at the disk instead of at whether the quarantine threw, because that can also throw
    // after the move, while syncing the folders. An oversized file that was moved reports
    // libraryTooLarge; one still in place reports corruptManifestKeptInPlace.
    m_blocked = entryExists(path);
    throw PromptLibraryStorageError(m_blocked ? Case::corruptManifestKeptInPlace : failure);
}

void PromptLibraryFileStore::save(const PromptLibraryDocument &document)
{
    document.validate();
    const QByteArray bytes = json::encode(document);
    // The same limit applies in load(), so a file written here is not refused for its size when
    // read back with the same limit.
    if (bytes.size() > m_maximumBytes)
        throw PromptLibraryStorageError(Case::saveTooLarge);
    // Once the user has moved the unreadable file away by hand, saving works again without another
    // load.
    if (m_blocked && !entryExists(libraryPath()))
        m_blocked = false;
    if (m_blocked)
        throw PromptLibraryStorageError(Case::libraryBlocked);
    PrivateFiles::makeFolder(m_rootDirectory);
    PrivateFiles::writeAtomically(libraryPath(), {QByteArrayView(bytes)});
    PrivateFiles::syncFolder(m_rootDirectory);
}

void PromptLibraryFileStore::eraseLibrary()
{
    // Takes the whole folder, "Recovery" included. If the move throws, m_blocked keeps its value.
    m_trash.moveFolderToTrash(m_rootDirectory);
    m_blocked = false;
}

void PromptLibraryFileStore::quarantineCorruptFile() const
{
    const QString path = libraryPath();
    if (!entryExists(path))
        return;
    const QString recovery = recoveryDirectory();
    PrivateFiles::makeFolder(recovery);
    // The UUID keeps two files quarantined within the same second apart.
    const QString name = QStringLiteral("prompt-library-corrupt-%1-%2.json")
                             .arg(QDateTime::currentSecsSinceEpoch())
                             .arg(json::uuidText(QUuid::createUuid()));
    PrivateFiles::moveWithoutReplacing(path, recovery + u'/' + name, path);
    // The move changes two folders, so both are synced, the one that received the file first.
    PrivateFiles::syncFolder(recovery);
    PrivateFiles::syncFolder(m_rootDirectory);
}

void PromptLibraryFileStore::removeTemporaryFiles() const
{
    // A save killed between naming its temporary file and the rename leaves it behind.
    const QByteArray fileName = QFile::encodeName(libraryFileName());
    const QDir root(m_rootDirectory);
    const QStringList names = root.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QByteArray encoded = QFile::encodeName(name);
        if (!PrivateFiles::isTemporaryFileFor(encoded, fileName))
            continue;
        const QByteArray path = QFile::encodeName(m_rootDirectory) + '/' + encoded;
        // The listing can include links to files; lstat limits the removal to regular files. A
        // failed unlink is ignored, so a leftover does not stop the load.
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.constData());
    }
}

} // namespace tessary
