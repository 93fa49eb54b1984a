#include "DirectoryCreation.h"

#include "FileSystemError.h"
#include "LocalFileURL.h"

#include <cerrno>

#include <sys/stat.h>

namespace tessary {

namespace {

bool isDirectoryAt(const QByteArray &path)
{
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void createDirectoryWithIntermediates(const QString &path)
{
    const QString target = standardizedPath(path);
    // Every prefix that ends at a component, shortest first.
    qsizetype end = 0;
    while (end < target.size()) {
        end = target.indexOf(QLatin1Char('/'), end + 1);
        if (end < 0)
            end = target.size();
        const QString prefix = target.left(end);
        const QByteArray encoded = prefix.toLocal8Bit();
        if (::mkdir(encoded.constData(), 0777) == 0)
            continue;
        const int error = errno;
        if (error == EEXIST && isDirectoryAt(encoded))
            continue;
        // A parent we may not list can still hold a folder we can enter.
        if ((error == EACCES || error == EPERM) && end < target.size() && isDirectoryAt(encoded))
            continue;
        throw FileSystemError::fromErrno(QStringLiteral("create the folder"), prefix, error == EEXIST ? ENOTDIR : error);
    }
}

} // namespace tessary
