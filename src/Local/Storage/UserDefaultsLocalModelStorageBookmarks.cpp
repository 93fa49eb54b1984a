/*
 * Stores each runtime's chosen folder as two entries, a bookmark that must resolve to an existing
 * folder and a locator that is just a path for naming it. makeBookmark yields the bytes that
 * setChoice stores and resolveBookmark later checks, so both must agree on the format, a UTF-8
 * path. Resolving looks at the disk each time, while reading a locator does not, so a locator can
 * still name a folder that is gone.
 */
#include "UserDefaultsLocalModelStorageBookmarks.h"

#include "FileSystemError.h"
#include "LocalFileURL.h"
#include "UserDefaults.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

// 0 when a folder is at `path`, else the reason there is none.
int folderError(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return errno;
    // stat succeeds on a file too, so ENOTDIR is supplied here to give callers an errno value for
    // that case.
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

} // namespace

std::optional<QByteArray> UserDefaultsLocalModelStorageBookmarks::bookmarkData(LocalRuntimeID runtime) const
{
    return m_defaults.dataForKey(bookmarkKeyPrefix + rawValue(runtime));
}

void UserDefaultsLocalModelStorageBookmarks::setBookmarkData(const QByteArray &data, LocalRuntimeID runtime)
{
    m_defaults.setData(bookmarkKeyPrefix + rawValue(runtime), data);
}

std::optional<QUrl> UserDefaultsLocalModelStorageBookmarks::locator(LocalRuntimeID runtime) const
{
    const auto path = m_defaults.stringForKey(locatorKeyPrefix + rawValue(runtime));
    // Only an absolute path names a folder; anything else was not written by this store.
    if (!path || !path->startsWith(QLatin1Char('/')) || path->contains(QChar(0)))
        return std::nullopt;
    return standardizedFileURL(*path);
}

void UserDefaultsLocalModelStorageBookmarks::setLocator(const QUrl &folder, LocalRuntimeID runtime)
{
    m_defaults.setString(locatorKeyPrefix + rawValue(runtime), standardizedPath(folder.toLocalFile()));
}

void UserDefaultsLocalModelStorageBookmarks::setChoice(const QUrl &folder, const QByteArray &data,
                                                       LocalRuntimeID runtime)
{
    // One write for both keys: a kill between two would leave them naming different folders.
    m_defaults.writeTogether([&] {
        setLocator(folder, runtime);
        setBookmarkData(data, runtime);
    });
}

void UserDefaultsLocalModelStorageBookmarks::removeEntries(LocalRuntimeID runtime)
{
    // Both entries go in one write, so that no locator is left without its bookmark or the
    // reverse.
    m_defaults.writeTogether([&] {
        m_defaults.removeObject(bookmarkKeyPrefix + rawValue(runtime));
        m_defaults.removeObject(locatorKeyPrefix + rawValue(runtime));
    });
}

QByteArray UserDefaultsLocalModelStorageBookmarks::makeBookmark(const QUrl &folder) const
{
    const QString path = standardizedPath(folder.toLocalFile());
    // The folder must exist at this moment; otherwise the errno value from folderError is thrown
    // and no bookmark is made.
    if (const int error = folderError(path))
        throw FileSystemError::fromErrno(QStringLiteral("remember the folder"), path, error);
    return path.toUtf8();
}

ResolvedStorageBookmark UserDefaultsLocalModelStorageBookmarks::resolveBookmark(const QByteArray &data) const
{
    const QString path = QString::fromUtf8(data);
    // The bytes must be exactly the UTF-8 form of an absolute path. Decoding turns an invalid byte
    // such as 0xFF into U+FFFD, which would name a different folder, so that character is refused,
    // and so is text that does not encode back to the same bytes.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)) || path.contains(QChar::ReplacementCharacter)
        || path.toUtf8() != data)
        throw FileSystemError::fromErrno(QStringLiteral("find the folder"), path, EINVAL);
    if (const int error = folderError(path))
        throw FileSystemError::fromErrno(QStringLiteral("find the folder"), path, error);
    return {standardizedFileURL(path), false};
}

bool UserDefaultsLocalModelStorageBookmarks::startAccessing(const QUrl &folder)
{
    const QString path = folder.toLocalFile();
    // Listing a folder needs read permission and entering it needs execute permission, so both are
    // asked for.
    return folderError(path) == 0 && ::access(QFile::encodeName(path).constData(), R_OK | X_OK) == 0;
}

void UserDefaultsLocalModelStorageBookmarks::stopAccessing(const QUrl &)
{
    // Nothing was opened.
}

} // namespace tessary
