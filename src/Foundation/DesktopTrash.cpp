#include "DesktopTrash.h"

#include "FileDescriptor.h"
#include "FileNameBytes.h"
#include "FileSystemError.h"
#include "LocalDataPaths.h"
#include "PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int folderNoFollowFlags = folderFlags | O_NOFOLLOW;
const QByteArray infoSuffix = QByteArrayLiteral(".trashinfo");
// More names than this taken means something else is wrong.
constexpr int nameAttempts = 10'000;

const QString moving = QStringLiteral("move to the Trash");

[[noreturn]] void fail(const QString &path, int code)
{
    throw FileSystemError::fromErrno(moving, path, code);
}

// One trash: its folder, where its "files" and "info" are, and the folder the recorded paths
// are relative to (none: absolute paths, as in the home trash).
struct Trash {
    FileDescriptor files;
    FileDescriptor info;
    std::optional<QByteArray> topFolder;
};

// A folder of the trash, made private to this user when missing, never through a link.
FileDescriptor trashFolder(int parent, const char *name)
{
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        return FileDescriptor();
    return FileDescriptor(::openat(parent, name, folderNoFollowFlags));
}

std::optional<Trash> openTrash(FileDescriptor folder, std::optional<QByteArray> topFolder)
{
    if (!folder.isOpen())
        return std::nullopt;
    Trash trash{trashFolder(folder.get(), "files"), trashFolder(folder.get(), "info"), std::move(topFolder)};
    if (!trash.files.isOpen() || !trash.info.isOpen())
        return std::nullopt;
    return trash;
}

// The folder of this user, owned by this user: a trash someone else made is not used.
bool isOwnFolder(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<Trash> homeTrash(const QString &path)
{
    const QByteArray encoded = encodedFileName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(path).path());
        ::mkdir(encoded.constData(), 0700);
    }
    return openTrash(FileDescriptor(::open(encoded.constData(), folderFlags)), std::nullopt);
}

// The device of the path, or of the nearest folder above it that exists.
std::optional<dev_t> deviceOf(QString path)
{
    for (;;) {
        struct stat st {};
        if (::stat(encodedFileName(path).constData(), &st) == 0)
            return st.st_dev;
        if (path == u"/" || (errno != ENOENT && errno != ENOTDIR))
            return std::nullopt;
        path = QFileInfo(path).path();
    }
}

// The real path of an open folder, as the kernel names it.
std::optional<QByteArray> folderPath(int fd)
{
    char buffer[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
    if (length <= 0 || length >= ssize_t(sizeof buffer) || buffer[0] != '/')
        return std::nullopt;
    return QByteArray(buffer, length);
}

// The top folder of the file system `device` that holds `path`: the highest folder above it
// on the same device.
QByteArray topFolderOf(QByteArray path, dev_t device)
{
    while (path.size() > 1) {
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : path.left(slash);
        struct stat st {};
        if (::stat(parent.constData(), &st) != 0 || st.st_dev != device)
            break;
        path = parent;
    }
    return path;
}

std::optional<Trash> topFolderTrash(const QByteArray &top)
{
    const FileDescriptor topFd(::open(top.constData(), folderFlags));
    if (!topFd.isOpen())
        return std::nullopt;
    const QByteArray uid = QByteArray::number(::geteuid());
    // An administrator's ".Trash" counts only when it is a real folder with the sticky bit.
    const FileDescriptor shared(::openat(topFd.get(), ".Trash", folderNoFollowFlags));
    struct stat st {};
    if (shared.isOpen() && ::fstat(shared.get(), &st) == 0 && (st.st_mode & S_ISVTX)) {
        FileDescriptor own = trashFolder(shared.get(), uid.constData());
        if (own.isOpen() && isOwnFolder(own.get())) {
            if (std::optional<Trash> trash = openTrash(std::move(own), top))
                return trash;
        }
    }
    FileDescriptor own = trashFolder(topFd.get(), (".Trash-" + uid).constData());
    if (!own.isOpen() || !isOwnFolder(own.get()))
        return std::nullopt;
    return openTrash(std::move(own), top);
}

// The name the item gets in the trash: its own, then "name.2", "name.3" and so on, each cut so
// that its info file's name fits the file system.
QByteArray candidateName(const QByteArray &name, int attempt)
{
    const QByteArray suffix = attempt == 1 ? QByteArray() : '.' + QByteArray::number(attempt);
    const qsizetype room = NAME_MAX - infoSuffix.size() - suffix.size();
    QByteArray kept = name.left(room);
    // Never half a character of a name that is UTF-8.
    if (kept.size() < name.size()) {
        while (!kept.isEmpty() && (uchar(name[kept.size()]) & 0xC0) == 0x80)
            kept.chop(1);
    }
    return kept + suffix;
}

enum class Move { moved, otherFileSystem };

// Reserves a name with the info file, then renames the entry into "files" under it.
Move moveInto(const Trash &trash, const LocalDataTrashEntry &entry, const QByteArray &originalPath)
{
    QByteArray recorded = originalPath;
    if (trash.topFolder) {
        const QByteArray prefix = *trash.topFolder == "/" ? QByteArray("/") : *trash.topFolder + '/';
        recorded = originalPath.mid(prefix.size());
    }
    const QByteArray content = DesktopTrash::infoFileContent(recorded, QDateTime::currentDateTime());
    for (int attempt = 1; attempt <= nameAttempts; ++attempt) {
        const QByteArray name = candidateName(entry.name, attempt);
        const QByteArray infoName = name + infoSuffix;
        const int info = ::openat(trash.info.get(), infoName.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (info < 0) {
            if (errno == EEXIST)
                continue;
            fail(entry.path, errno);
        }
        const FileDescriptor infoFile(info);
        const auto dropInfo = [&] { ::unlinkat(trash.info.get(), infoName.constData(), 0); };
        try {
            PrivateFiles::writeAll(infoFile.get(), content, entry.path);
        } catch (...) {
            dropInfo();
            throw;
        }
        // An item left in "files" without its info file keeps its name.
        int moved =
            ::renameat2(entry.parent, entry.name.constData(), trash.files.get(), name.constData(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            struct stat st {};
            if (::fstatat(trash.files.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                dropInfo();
                continue;
            }
            moved = ::renameat(entry.parent, entry.name.constData(), trash.files.get(), name.constData());
        }
        if (moved == 0)
            return Move::moved;
        const int error = errno;
        dropInfo();
        if (error == EEXIST)
            continue;
        if (error == EXDEV)
            return Move::otherFileSystem;
        fail(entry.path, error);
    }
    fail(entry.path, EEXIST);
}

} // namespace

DesktopTrash::DesktopTrash(QString homeTrash)
    : m_homeTrash(std::move(homeTrash))
{}

QString DesktopTrash::standardHomeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

QByteArray DesktopTrash::infoFileContent(const QByteArray &originalPath, const QDateTime &deletedAt)
{
    return "[Trash Info]\nPath=" + originalPath.toPercentEncoding("/")
           + "\nDeletionDate=" + deletedAt.toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss")).toLatin1() + '\n';
}

void DesktopTrash::moveToTrash(const LocalDataTrashEntry &entry) const
{
    struct stat parent {};
    struct stat item {};
    if (::fstat(entry.parent, &parent) != 0)
        fail(entry.path, errno);
    if (::fstatat(entry.parent, entry.name.constData(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        fail(entry.path, errno);
    // Where the item is now, by the folder that holds it, not by the path it had.
    const std::optional<QByteArray> folder = folderPath(entry.parent);
    const QByteArray original =
        folder ? (*folder == "/" ? QByteArray() : *folder) + '/' + entry.name : encodedFileName(entry.path);

    const QString home = normalizedPath(m_homeTrash);
    const std::optional<dev_t> homeDevice = deviceOf(home);
    if (!homeDevice || *homeDevice == item.st_dev) {
        const std::optional<Trash> trash = homeTrash(home);
        if (!trash)
            fail(entry.path, errno);
        if (moveInto(*trash, entry, original) == Move::moved)
            return;
        // The same file system mounted a second time: its own top folder's trash takes it.
    }
    const std::optional<Trash> top = folder ? topFolderTrash(topFolderOf(*folder, parent.st_dev)) : std::nullopt;
    if (!top || moveInto(*top, entry, original) != Move::moved)
        throw FileSystemError(moving, entry.path, QStringLiteral("no Trash on its disk can take it"));
}

} // namespace tessary
