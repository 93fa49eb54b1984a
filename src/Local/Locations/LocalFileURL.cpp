/*
 * Brings paths into one normal form by text alone, without looking at the disk, so links are not
 * resolved. Both URL functions go through standardizedPath; expandingTilde stands apart and does
 * not normalise its result.
 */
#include "LocalFileURL.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace tessary {

QString standardizedPath(const QString &path)
{
    // Only a leading "/" makes a path absolute: Qt also takes ":/…" for one (a resource).
    QString absolute = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    // "/a/./b//../c/" becomes "/a/c".
    QString cleaned = QDir::cleanPath(absolute);
    // ".." above the root stays at the root.
    while (cleaned == QLatin1String("/..") || cleaned.startsWith(QLatin1String("/../")))
        cleaned = cleaned.size() == 3 ? QStringLiteral("/") : cleaned.mid(3);
    return cleaned;
}

QUrl standardizedFileURL(const QString &path)
{
    return QUrl::fromLocalFile(standardizedPath(path));
}

// A leading "/" in `relativePath` does not restart at the root: "/a" and "/b" give "/a/b". A ".."
// can climb out of `url`: "/a" and "../b" give "/b".
QUrl appendingPath(const QUrl &url, const QString &relativePath)
{
    return standardizedFileURL(url.toLocalFile() + QLatin1Char('/') + relativePath);
}

QString expandingTilde(const QString &path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    // For "~ann/x" the slash is at 4, so the user is the 3 characters "ann" and the rest is "/x".
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;

    const QByteArray name = user.toLocal8Bit();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return path;
    // `pw_dir` points into `buffer`, so the text is copied out before the buffer goes.
    return QString::fromLocal8Bit(found->pw_dir) + rest;
}

} // namespace tessary
