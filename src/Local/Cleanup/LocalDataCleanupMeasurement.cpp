#include "LocalDataCleanupMeasurement.h"

#include "FileNameBytes.h"
#include "LocalDataCleanupPaths.h"
#include "LocalDataCleanupTargets.h"
#include "LocalDataPaths.h"
#include "fileByteCountText.h"

#include <cerrno>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

// Adds one item's allocated size. A file with more than one hard link joins the group of its
// inode, so its blocks count once and only when every link was met. Linux offers no way to
// read which files share blocks as clones (reflinks), so the clone rule never applies and such
// a file counts its whole allocated size as its own.
void accountItem(LocalDataUsage &usage, const struct stat &st)
{
    if (S_ISDIR(st.st_mode))
        return; // the file system reports no allocated size of its own for a folder here
    const qint64 size = qint64(st.st_blocks) * 512;
    if (size <= 0)
        return;
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        LocalDataUsage::CloneGroup &group = usage.linkGroups[LocalDataFileID{quint64(st.st_dev), quint64(st.st_ino)}];
        group.sharedBytes = qMax(group.sharedBytes, size);
        const int links =
            st.st_nlink > nlink_t(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(st.st_nlink);
        group.cloneCount = qMax(group.cloneCount, links);
        ++group.members;
        return;
    }
    usage.privateBytes += size;
}

// Everything below the open folder, each subfolder opened relative to its parent without
// following a link. Elements that cannot be read are skipped.
void accountTree(LocalDataUsage &usage, int folder, const CancellationToken &cancellation)
{
    if (cancellation.isCancelled())
        return;
    DIR *dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        return;
    }
    const int fd = ::dirfd(dir);
    unsigned read = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (++read % 256 == 0 && cancellation.isCancelled())
            break;
        const char *name = entry->d_name;
        if ((name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0))
            continue;
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            accountItem(usage, st);
            continue;
        }
        const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            accountTree(usage, child, cancellation);
    }
    ::closedir(dir);
}

} // namespace

LocalDataUsage measureItem(const QUrl &url, const CancellationToken &cancellation)
{
    LocalDataUsage usage;
    const QByteArray path = encodedFileName(normalizedPath(pathOfFileURL(url)));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return usage;
    if (!S_ISDIR(st.st_mode)) {
        accountItem(usage, st);
        return usage;
    }
    const int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0)
        accountTree(usage, folder, cancellation);
    return usage;
}

LocalDataCleanupMeasurement measureLocalData(const LocalDataCleanupLocations &locations,
                                             const QList<QUrl> &keptModelFolders, const CancellationToken &cancellation)
{
    LocalDataCleanupMeasurement measurement;
    if (locations.isRefusedUnderTests())
        return measurement;

    const LocalDataKeptModelFolders kept(keptModelFolders);
    for (const LocalDataCleanupCategory category : allCases<LocalDataCleanupCategory>()) {
        const LocalDataCleanupTargets found = cleanupTargets(category, locations);
        LocalDataUsage total;
        LocalDataUsage permanent;
        for (const LocalDataCleanupTarget &target : found.targets) {
            // An abandoned measurement is thrown away: what it has so far is enough.
            if (cancellation.isCancelled())
                return measurement;
            if (!std::holds_alternative<LocalDataTargetVerdict::Proceed>(targetVerdict(target).outcome))
                continue;
            if (kept.overlaps(target.url)) {
                measurement.keptForModelFolders.append(target.url);
                continue;
            }
            const LocalDataUsage usage = measureItem(target.url, cancellation);
            addUsage(total, usage);
            if (target.disposition != LocalDataCleanupDisposition::trash) {
                LocalDataUsage withoutUnattributed = usage;
                withoutUnattributed.unattributedSharedBytes = 0;
                addUsage(permanent, withoutUnattributed);
            }
            measurement.presentCategories.insert(category);
        }
        if (!found.unreadableFolders.isEmpty()) {
            measurement.unreadableFolders.insert(category, found.unreadableFolders);
            measurement.presentCategories.insert(category);
        }
        measurement.sizes.insert(category, freedBytes(total));
        measurement.permanentBytes.insert(category, freedBytes(permanent));
        measurement.usage.insert(category, total);
    }
    return measurement;
}

qint64 LocalDataCleanupMeasurement::selectedBytes(const QSet<LocalDataCleanupCategory> &categories) const
{
    LocalDataUsage combined;
    for (const LocalDataCleanupCategory category : categories)
        addUsage(combined, usage.value(category));
    return freedBytes(combined);
}

qint64 LocalDataCleanupMeasurement::sharedBytes(LocalDataCleanupCategory category) const
{
    const auto found = usage.constFind(category);
    if (found == usage.constEnd())
        return 0;
    return retainedSharedBytes(found->cloneGroups) + found->unattributedSharedBytes
           + retainedSharedBytes(found->linkGroups);
}

QString LocalDataCleanupMeasurement::sizeDescription(LocalDataCleanupCategory category) const
{
    if (category == LocalDataCleanupCategory::settings)
        return QStringLiteral("Keyring and preferences");
    const auto size = sizes.constFind(category);
    if (size == sizes.constEnd())
        return QStringLiteral("Measuring\u2026");
    const qint64 shared = sharedBytes(category);

    QString text;
    if (*size == 0 && shared == 0) {
        text = category == LocalDataCleanupCategory::legacyData
                   ? QStringLiteral("Preferences only (may hold conversations)")
                   : QStringLiteral("Empty");
    } else {
        text = fileByteCountText(*size);
        const qint64 permanent = permanentBytes.value(category);
        if (category == LocalDataCleanupCategory::legacyData && permanent > 0)
            text += QStringLiteral(", including ") + fileByteCountText(permanent) + QStringLiteral(" of old runtimes");
        if (shared > 0)
            text += QStringLiteral(", plus ") + fileByteCountText(shared) + QStringLiteral(" shared");
    }
    if (!unreadableFolders.value(category).isEmpty())
        text += QStringLiteral("; some folders can\u2019t be read");
    return text;
}

} // namespace tessary
