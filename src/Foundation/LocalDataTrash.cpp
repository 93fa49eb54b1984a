#include "LocalDataTrash.h"

#include "FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace tessary {

namespace {

enum class ItemKind { missing, symbolicLink, directory, file, unreadable };

QString normalizedPath(const QString &path)
{
    QString result = QDir::cleanPath(path);
    while (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

ItemKind itemKind(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ItemKind::missing : ItemKind::unreadable;
    if (S_ISLNK(st.st_mode))
        return ItemKind::symbolicLink;
    if (S_ISDIR(st.st_mode))
        return ItemKind::directory;
    return ItemKind::file;
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return path;
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// The first place on the way up from a missing path that blocks reaching it, if any.
std::optional<QString> unreachableAncestor(const QString &path)
{
    QString current = normalizedPath(path);
    for (;;) {
        struct stat st {};
        const QByteArray encoded = QFile::encodeName(current);
        if (::lstat(encoded.constData(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                return std::nullopt;
            struct stat target {};
            if (::stat(encoded.constData(), &target) == 0 && S_ISDIR(target.st_mode))
                return std::nullopt;
            return current;
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return current;
        const QString parent = parentPath(current);
        if (parent == current)
            return std::nullopt;
        current = parent;
    }
}

bool underTestHarness()
{
    static const bool harness = qEnvironmentVariableIsSet("TESSARY_TEST_HARNESS");
    return harness;
}

} // namespace

LocalDataTrash LocalDataTrash::system()
{
    return LocalDataTrash{[](const QString &path) {
        if (underTestHarness())
            throw LocalDataTrashError(LocalDataTrashError::Case::unavailableInTests);
        QFile item(path);
        if (!item.moveToTrash())
            throw FileSystemError(QStringLiteral("move to the Trash"), path, item.errorString());
    }};
}

void LocalDataTrash::moveFolderToTrash(const QString &folder) const
{
    const QString path = normalizedPath(folder);
    switch (itemKind(path)) {
    case ItemKind::directory:
    case ItemKind::file:
    case ItemKind::unreadable:
        moveToTrash(path);
        return;
    case ItemKind::symbolicLink:
        throw LocalDataTrashError(LocalDataTrashError::Case::symbolicLink);
    case ItemKind::missing:
        if (unreachableAncestor(path))
            throw LocalDataTrashError(LocalDataTrashError::Case::unreachable);
        return;
    }
}

} // namespace tessary
