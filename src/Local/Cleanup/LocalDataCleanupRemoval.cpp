#include "LocalDataCleanupRemoval.h"

#include <QCoro/QCoroFuture>

#include "BackgroundWorkPool.h"
#include "LocalDataCleanupMeasurement.h"
#include "LocalDataCleanupPaths.h"
#include "LocalDataCleanupTargets.h"
#include "FileNameBytes.h"
#include "LocalDataPaths.h"
#include "LocalDataProcessProbe.h"
#include "RuntimeLocations.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

using Reason = LocalDataCleanupFailure::Reason;

bool isRegularFileWithoutLinks(const QString &folder, const QString &name)
{
    struct stat st {};
    return itemKind(folder) == LocalDataItemKind::directory
           && ::lstat(encodedFileName(folder + u'/' + name).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

class CleanupRun {
public:
    CleanupRun(const LocalDataCleanupLocations &locations, const QList<QUrl> &keptModelFolders,
               const LocalDataTrash &trash, const LocalDataCleanupProbes &probes)
        : m_locations(locations)
        , m_keptModelFolders(keptModelFolders)
        , m_trash(trash)
        , m_probes(probes)
    {}

    void clean(LocalDataCleanupCategory category)
    {
        const LocalDataCleanupTargets found = cleanupTargets(category, m_locations);
        for (const QUrl &folder : found.unreadableFolders) {
            if (m_reportedUnreadable.contains(folder))
                continue;
            m_reportedUnreadable.insert(folder);
            fail(category, lastPathComponent(folder), Reason::couldNotRead);
        }

        const QString app = normalizedPath(pathOfFileURL(m_locations.applicationSupportRoot));
        if (category == LocalDataCleanupCategory::managedRuntimes && !found.targets.isEmpty()
            && containsAnyPath(app + QStringLiteral("/Runtimes"), m_probes.runningExecutablePaths())) {
            fail(category, QStringLiteral("Runtimes"), Reason::inUse);
            return;
        }

        const QString outputs = app + QStringLiteral("/Outputs");
        const QString tag = QStringLiteral("CACHEDIR.TAG");
        const bool hadCacheTag =
            category == LocalDataCleanupCategory::generatedImages && isRegularFileWithoutLinks(outputs, tag);

        for (const LocalDataCleanupTarget &target : found.targets)
            clean(target);

        if (const std::optional<QUrl> store = m_locations.storeRoot(category);
            store && isAbsentAndReachable(pathOfFileURL(*store)))
            m_result.clearedStores.insert(category);

        // Backups skip the renders folder for its tag, which went with the folder's entries.
        if (hadCacheTag && itemKind(outputs) == LocalDataItemKind::directory
            && itemKind(outputs + u'/' + tag) == LocalDataItemKind::missing) {
            try {
                createBackupExcludedDirectory(fileURLOfPath(outputs));
            } catch (...) {
                // The next start of the local bridge writes it again.
            }
        }
    }

    LocalDataCleanupResult take() { return std::move(m_result); }

private:
    void fail(LocalDataCleanupCategory category, const QString &name, Reason reason)
    {
        m_result.failures.append(LocalDataCleanupFailure{category, name, reason});
    }

    void clean(const LocalDataCleanupTarget &target)
    {
        const QString name = lastPathComponent(target.url);
        const LocalDataTargetVerdict verdict = targetVerdict(target);
        if (const auto *refused = std::get_if<LocalDataTargetVerdict::Refused>(&verdict.outcome)) {
            fail(target.category, name, refused->reason);
            return;
        }
        const auto *proceed = std::get_if<LocalDataTargetVerdict::Proceed>(&verdict.outcome);
        if (!proceed)
            return; // missing
        if (m_keptModelFolders.overlaps(target.url)) {
            m_result.skippedModelFolders.append(target.url);
            return;
        }
        const QString path = normalizedPath(pathOfFileURL(target.url));
        if (!proceed->unlinkOnly && target.refusesWhileInUse
            && containsAnyPath(path, m_probes.runningExecutablePaths())) {
            fail(target.category, name, Reason::inUse);
            return;
        }
        const qint64 bytes = freedBytes(measureItem(target.url));

        if (!proceed->unlinkOnly && target.disposition == LocalDataCleanupDisposition::trash) {
            moveToTrash(target, name, bytes);
            return;
        }

        const std::optional<LocalDataDescriptor> parent = openParent(target, name);
        if (!parent)
            return;
        LocalDataRemoval removal = LocalDataRemoval::failed;
        if (proceed->unlinkOnly) {
            removal = removeEntry(name, parent->get(), true);
        } else if (target.disposition == LocalDataCleanupDisposition::empty) {
            struct stat st {};
            if (::fstatat(parent->get(), encodedFileName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(st.st_mode)) {
                emptyInPlace(target.category, name, parent->get(), bytes);
                return;
            }
            removal = removeEntry(name, parent->get(), false);
        } else {
            removal = removeEntry(name, parent->get(), false);
        }
        switch (removal) {
        case LocalDataRemoval::removed:
            ++m_result.deletedItems;
            m_result.deletedBytes += bytes;
            break;
        case LocalDataRemoval::alreadyGone:
            break;
        case LocalDataRemoval::failed:
            fail(target.category, name, Reason::couldNotDelete);
            break;
        }
    }

    // The target's folder, opened from the root down without following a link; a refusal is
    // reported, and a folder gone on the way is nothing to do.
    std::optional<LocalDataDescriptor> openParent(const LocalDataCleanupTarget &target, const QString &name)
    {
        LocalDataOpenedParent opened = openTargetParent(target);
        if (const auto *refused = std::get_if<LocalDataTargetVerdict::Refused>(&opened)) {
            fail(target.category, name, refused->reason);
            return std::nullopt;
        }
        if (auto *parent = std::get_if<LocalDataDescriptor>(&opened))
            return std::move(*parent);
        return std::nullopt;
    }

    void moveToTrash(const LocalDataCleanupTarget &target, const QString &name, qint64 bytes)
    {
        // Checked again right before the move: measuring a large folder takes a while.
        const LocalDataTargetVerdict verdict = targetVerdict(target);
        if (const auto *refused = std::get_if<LocalDataTargetVerdict::Refused>(&verdict.outcome)) {
            fail(target.category, name, refused->reason);
            return;
        }
        const auto *proceed = std::get_if<LocalDataTargetVerdict::Proceed>(&verdict.outcome);
        if (!proceed)
            return;
        if (proceed->unlinkOnly) {
            fail(target.category, name, Reason::symbolicLinkInPath);
            return;
        }
        // The move goes relative to the target's folder, opened from the root down without
        // following a link: a folder on the way swapped for a link since the check sends
        // nothing outside to the Trash.
        const std::optional<LocalDataDescriptor> parent = openParent(target, name);
        if (!parent)
            return;
        LocalDataTrash::EntryMove moved = LocalDataTrash::EntryMove::gone;
        try {
            moved = m_trash.moveEntry(
                LocalDataTrashEntry{parent->get(), encodedFileName(name), normalizedPath(pathOfFileURL(target.url))});
        } catch (...) {
            fail(target.category, name, Reason::couldNotMoveToTrash);
            return;
        }
        if (moved == LocalDataTrash::EntryMove::gone)
            return; // gone since the check
        if (moved == LocalDataTrash::EntryMove::symbolicLink) {
            fail(target.category, name, Reason::symbolicLinkInPath);
            return;
        }
        ++m_result.trashedItems;
        m_result.trashedBytes += bytes;
    }

    // Truncates a log where it is, so a service that appends to it keeps writing to the same
    // file; a log with another hard link is unlinked instead, the other link keeping it.
    void emptyInPlace(LocalDataCleanupCategory category, const QString &name, int parent, qint64 bytes)
    {
        const QByteArray encoded = encodedFileName(name);
        const int fd = ::openat(parent, encoded.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fail(category, name, Reason::couldNotDelete);
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            fail(category, name, Reason::couldNotDelete);
            return;
        }
        if (st.st_size <= 0) {
            ::close(fd);
            return;
        }
        const LocalDataFileID id{quint64(st.st_dev), quint64(st.st_ino)};
        if (st.st_nlink != 1) {
            ::close(fd);
            struct stat again {};
            if (::fstatat(parent, encoded.constData(), &again, AT_SYMLINK_NOFOLLOW) == 0
                && quint64(again.st_dev) == id.device && quint64(again.st_ino) == id.inode
                && ::unlinkat(parent, encoded.constData(), 0) == 0) {
                ++m_result.deletedItems;
                m_result.deletedBytes += bytes;
            } else {
                fail(category, name, Reason::couldNotDelete);
            }
            return;
        }
        if (!m_openFiles)
            m_openFiles = m_probes.openFileIDs();
        if (m_openFiles->contains(id)) {
            ::close(fd);
            fail(category, name, Reason::inUse);
            return;
        }
        const bool truncated = ::ftruncate(fd, 0) == 0;
        ::close(fd);
        if (!truncated) {
            fail(category, name, Reason::couldNotDelete);
            return;
        }
        ++m_result.emptiedItems;
        m_result.emptiedBytes += bytes;
    }

    const LocalDataCleanupLocations &m_locations;
    const LocalDataKeptModelFolders m_keptModelFolders;
    const LocalDataTrash &m_trash;
    const LocalDataCleanupProbes &m_probes;
    LocalDataCleanupResult m_result;
    QSet<QUrl> m_reportedUnreadable;
    // Read once per run, when the first log is emptied.
    std::optional<QSet<LocalDataFileID>> m_openFiles;
};

} // namespace

LocalDataCleanupProbes LocalDataCleanupProbes::system()
{
    return LocalDataCleanupProbes{[] { return LocalDataProcessProbe().runningExecutablePaths(); },
                                  [] { return LocalDataProcessProbe().openFileIDs(); }};
}

bool LocalDataCleanupResult::hasSettingsFailure() const
{
    return std::any_of(failures.begin(), failures.end(), [](const LocalDataCleanupFailure &failure) {
        return failure.category == LocalDataCleanupCategory::settings;
    });
}

LocalDataCleanupResult performLocalDataCleanup(const LocalDataCleanupSelection &selection,
                                               const LocalDataCleanupLocations &locations,
                                               const QList<QUrl> &keptModelFolders, const LocalDataTrash &trash,
                                               const LocalDataCleanupProbes &probes)
{
    if (locations.isRefusedUnderTests())
        return {};
    CleanupRun run(locations, keptModelFolders, trash, probes);
    for (const LocalDataCleanupCategory category : allCases<LocalDataCleanupCategory>()) {
        if (selection.chosen.contains(category))
            run.clean(category);
    }
    return run.take();
}

QCoro::Task<LocalDataCleanupResult>
performLocalDataCleanupInBackground(LocalDataCleanupSelection selection, LocalDataCleanupLocations locations,
                                    QList<QUrl> keptModelFolders, LocalDataTrash trash, LocalDataCleanupProbes probes)
{
    // Named first: g++ 12 destroys a lambda written inside the co_await twice.
    QFuture<LocalDataCleanupResult> future =
        QtConcurrent::run(backgroundWorkPool(),
                          [selection = std::move(selection), locations = std::move(locations),
                           kept = std::move(keptModelFolders), trash = std::move(trash), probes = std::move(probes)] {
                              return performLocalDataCleanup(selection, locations, kept, trash, probes);
                          });
    co_return co_await future;
}

} // namespace tessary
