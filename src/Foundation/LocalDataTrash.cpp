#include "LocalDataTrash.h"

#include "DesktopTrash.h"
#include "FileDescriptor.h"
#include "FileNameBytes.h"
#include "LocalDataPaths.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessary {

namespace {

bool underTestHarness()
{
    static const bool harness = qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS");
    return harness;
}

} // namespace

LocalDataTrash::LocalDataTrash(std::function<void(const QString &path)> moveByPath)
    : moveToTrash([moveByPath = std::move(moveByPath)](const LocalDataTrashEntry &entry) { moveByPath(entry.path); })
{}

LocalDataTrash LocalDataTrash::system()
{
    if (underTestHarness())
        return LocalDataTrash{MoveEntry([](const LocalDataTrashEntry &) {
            throw LocalDataTrashError(LocalDataTrashError::Case::unavailableInTests);
        })};
    return desktop(DesktopTrash::standardHomeTrash());
}

LocalDataTrash LocalDataTrash::desktop(const QString &homeTrash)
{
    return LocalDataTrash{
        MoveEntry([trash = DesktopTrash(homeTrash)](const LocalDataTrashEntry &entry) { trash.moveToTrash(entry); })};
}

void LocalDataTrash::moveFolderToTrash(const QString &folder) const
{
    const QString path = normalizedPath(folder);
    const qsizetype slash = path.lastIndexOf(u'/');
    if (path == u"/" || slash < 0)
        throw LocalDataTrashError(LocalDataTrashError::Case::unreachable);
    const QString parentPath = slash == 0 ? QStringLiteral("/") : path.left(slash);
    const QByteArray name = encodedFileName(QStringView(path).sliced(slash + 1));
    const auto missing = [&] {
        if (unreachableAncestor(path))
            throw LocalDataTrashError(LocalDataTrashError::Case::unreachable);
    };

    // The folder above may be reached through a link; the item itself never is. Opened as a
    // place only, so that a folder this user may not list still hands its items on.
    const FileDescriptor parent(::open(encodedFileName(parentPath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen()) {
        if (errno == ENOENT || errno == ENOTDIR)
            return missing();
        throw LocalDataTrashError(LocalDataTrashError::Case::unreachable);
    }
    struct stat st {};
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return missing();
    } else if (S_ISLNK(st.st_mode)) {
        throw LocalDataTrashError(LocalDataTrashError::Case::symbolicLink);
    }
    moveToTrash(LocalDataTrashEntry{parent.get(), name, path});
}

} // namespace tessary
