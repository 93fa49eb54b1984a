#include "LocalDataTrash.h"
#include "LocalDataTrashPath.h"

#include "DesktopTrash.h"
#include "FileDescriptor.h"
#include "FileNameBytes.h"
#include "LocalDataPaths.h"
#include "PrivateFiles.h"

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

LocalDataOpenedFolder openFolderBelowRoot(const QString &root, const QStringList &components, bool placeOnly)
{
    using Failure = LocalDataOpenedFolder::Failure;
    const int flags = (placeOnly ? O_PATH : O_RDONLY) | O_DIRECTORY | O_CLOEXEC;
    const auto failed = [](Failure failure, bool atRoot = false) {
        return LocalDataOpenedFolder{FileDescriptor(), failure, atRoot};
    };
    // The root itself may be reached through a link; nothing below it may.
    FileDescriptor current(::open(encodedFileName(normalizedPath(root)).constData(), flags));
    if (!current.isOpen()) {
        if (errno == ENOENT)
            return failed(Failure::missing, true);
        return failed(errno == ENOTDIR ? Failure::notAFolder : Failure::unreadable, true);
    }
    for (const QString &component : components) {
        const QByteArray name = encodedFileName(component);
        FileDescriptor next(::openat(current.get(), name.constData(), flags | O_NOFOLLOW));
        if (next.isOpen()) {
            current = std::move(next);
            continue;
        }
        struct stat st {};
        if (::fstatat(current.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failed(Failure::missing);
        if (S_ISLNK(st.st_mode))
            return failed(Failure::symbolicLink);
        return failed(S_ISDIR(st.st_mode) ? Failure::unreadable : Failure::notAFolder);
    }
    return {std::move(current), std::nullopt};
}

LocalDataTrash LocalDataTrash::system()
{
    LocalDataTrash trash;
    if (underTestHarness())
        trash.moveToTrash = [](const LocalDataTrashEntry &) {
            throw LocalDataTrashError(LocalDataTrashError::Case::unavailableInTests);
        };
    else
        trash = desktop(DesktopTrash::standardHomeTrash());
    trash.trustedRoot = PrivateFiles::appDataFolder();
    return trash;
}

LocalDataTrash LocalDataTrash::desktop(const QString &homeTrash)
{
    return LocalDataTrash{
        MoveEntry([trash = DesktopTrash(homeTrash)](const LocalDataTrashEntry &entry) { trash.moveToTrash(entry); })};
}

LocalDataTrash LocalDataTrash::trusting(QString root) const
{
    LocalDataTrash trash = *this;
    trash.trustedRoot = std::move(root);
    return trash;
}

LocalDataTrash::EntryMove LocalDataTrash::moveEntry(const LocalDataTrashEntry &entry) const
{
    struct stat st {};
    if (::fstatat(entry.parent, entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // One that cannot be read is handed on: the Trash says whether it can take it.
        if (errno == ENOENT)
            return EntryMove::gone;
    } else if (S_ISLNK(st.st_mode)) {
        return EntryMove::symbolicLink;
    }
    moveToTrash(entry);
    return EntryMove::moved;
}

void LocalDataTrash::moveFolderToTrash(const QString &folder) const
{
    using Failure = LocalDataOpenedFolder::Failure;
    const QString path = normalizedPath(folder);
    const qsizetype slash = path.lastIndexOf(u'/');
    if (path == u"/" || slash < 0)
        throw LocalDataTrashError(LocalDataTrashError::Case::unreachable);

    // From the trusted root when the item lies inside it, else from the folder above the item.
    QString root = slash == 0 ? QStringLiteral("/") : path.left(slash);
    QStringList below;
    if (!trustedRoot.isEmpty()) {
        const QString trusted = normalizedPath(trustedRoot);
        const QString prefix = trusted.endsWith(u'/') ? trusted : trusted + u'/';
        if (path.startsWith(prefix)) {
            root = trusted;
            below = QStringView(path).sliced(prefix.size()).toString().split(u'/', Qt::SkipEmptyParts);
            below.removeLast();
        }
    }
    const auto missing = [&] {
        if (unreachableAncestor(path))
            throw LocalDataTrashError(LocalDataTrashError::Case::unreachable);
    };

    // Opened as places only, so that a folder this user may not list still hands its items on.
    const LocalDataOpenedFolder parent = openFolderBelowRoot(root, below, true);
    if (parent.failure) {
        // Above the root links are followed, so a missing root may lie behind one that leads
        // nowhere; below it nothing on the way is a link, and a missing folder means the item
        // is gone.
        if (parent.failedAtRoot && *parent.failure != Failure::unreadable)
            return missing();
        if (*parent.failure == Failure::missing)
            return;
        throw LocalDataTrashError(*parent.failure == Failure::symbolicLink ? LocalDataTrashError::Case::symbolicLink
                                                                           : LocalDataTrashError::Case::unreachable);
    }
    const QByteArray name = encodedFileName(QStringView(path).sliced(slash + 1));
    switch (moveEntry(LocalDataTrashEntry{parent.folder.get(), name, path})) {
    case EntryMove::moved:
        return;
    case EntryMove::gone:
        return missing();
    case EntryMove::symbolicLink:
        throw LocalDataTrashError(LocalDataTrashError::Case::symbolicLink);
    }
}

} // namespace tessary
