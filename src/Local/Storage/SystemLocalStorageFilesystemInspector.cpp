/*
 * Classifies a folder by a chain of POSIX calls, each of which can end the inspection early: stat,
 * a read check, opening and listing, then free space and a write check. The order matters, because
 * a later call's answer means something only once the earlier ones have succeeded.
 */
#include "SystemLocalStorageFilesystemInspector.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tessary {

namespace {

// Reads at most one entry besides "." and "..". False with `failed` set when listing broke.
bool hasFirstEntry(DIR *directory, bool &failed)
{
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end;
        // clearing it first tells the two apart.
        errno = 0;
        const dirent *entry = ::readdir(directory);
        if (!entry) {
            failed = errno != 0;
            return false;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            return true;
    }
}

} // namespace

StorageDirectoryMetadata SystemLocalStorageFilesystemInspector::inspectDirectory(const QUrl &folder) const
{
    return inspect(folder.toLocalFile());
}

StorageDirectoryMetadata SystemLocalStorageFilesystemInspector::inspect(const QString &path)
{
    const StorageDirectoryMetadata unavailable = StorageDirectoryMetadata::unavailable();
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty())
        return {StorageDirectoryState::missing, false, std::nullopt};

    struct stat info {};
    // For /a/file/x, where /a/file is a regular file, stat gives ENOTDIR, which counts as missing;
    // EACCES, for example, gives unavailable.
    if (::stat(encoded.constData(), &info) != 0) {
        // Only a path that is not there is missing; one we cannot reach is unavailable.
        if (errno == ENOENT || errno == ENOTDIR)
            return {StorageDirectoryState::missing, false, std::nullopt};
        return unavailable;
    }
    if (!S_ISDIR(info.st_mode))
        return {StorageDirectoryState::notDirectory, false, std::nullopt};
    if (::access(encoded.constData(), R_OK) != 0)
        return unavailable;

    DIR *directory = ::opendir(encoded.constData());
    if (!directory)
        return unavailable;
    bool failed = false;
    const bool isNonempty = hasFirstEntry(directory, failed);
    ::closedir(directory);
    if (failed)
        return unavailable;

    std::optional<qint64> freeSpace;
    struct statvfs volume {};
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1,000,000 blocks of
    // 4096 make 4,096,000,000 bytes. A failed query leaves the value unset and does not fail the
    // inspection.
    if (::statvfs(encoded.constData(), &volume) == 0)
        freeSpace = qint64(volume.f_bavail) * qint64(volume.f_frsize);

    const bool writable = ::access(encoded.constData(), W_OK) == 0;
    return {writable ? StorageDirectoryState::available : StorageDirectoryState::notWritable, isNonempty, freeSpace};
}

} // namespace tessary
