#include "LocalDataPaths.h"

#include "FileNameBytes.h"

#include <QDir>

#include <cerrno>
#include <sys/stat.h>

namespace tessary {

namespace {

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return path;
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

} // namespace

QString normalizedPath(const QString &path)
{
    const QString absolute = path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
    QString result = QDir::cleanPath(absolute);
    // ".." above the root stays at the root.
    while (result == u"/.." || result.startsWith(u"/../"))
        result = result.size() == 3 ? QStringLiteral("/") : result.mid(3);
    while (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

LocalDataItemKind itemKind(const QString &path)
{
    struct stat st {};
    if (::lstat(encodedFileName(normalizedPath(path)).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? LocalDataItemKind::missing : LocalDataItemKind::unreadable;
    if (S_ISLNK(st.st_mode))
        return LocalDataItemKind::symbolicLink;
    if (S_ISDIR(st.st_mode))
        return LocalDataItemKind::directory;
    return LocalDataItemKind::file;
}

std::optional<QString> unreachableAncestor(const QString &path)
{
    QString current = normalizedPath(path);
    for (;;) {
        struct stat st {};
        const QByteArray encoded = encodedFileName(current);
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

bool isAbsentAndReachable(const QString &path)
{
    return itemKind(path) == LocalDataItemKind::missing && !unreachableAncestor(path);
}

} // namespace tessary
