#pragma once

#include "LocalDataCleanupCategory.h"

#include <QList>
#include <QSet>
#include <QUrl>

#include <variant>

namespace tessary {

// How a target leaves the disk.
enum class LocalDataCleanupDisposition {
    trash,  // moved to the Trash
    remove, // deleted permanently
    empty,  // a file is truncated where it is; anything else is deleted permanently
};

// One file or folder the cleanup may act on.
struct LocalDataCleanupTarget {
    LocalDataCleanupCategory category = LocalDataCleanupCategory::generatedImages;
    QUrl url;  // the target, as the file URL of its normalised path
    QUrl root; // the folder it must lie strictly inside
    LocalDataCleanupDisposition disposition = LocalDataCleanupDisposition::trash;
    bool unlinksSymbolicLink = false; // a link here is removed itself rather than refused
    bool refusesWhileInUse = false;   // refused while a running program's executable lies inside

    friend bool operator==(const LocalDataCleanupTarget &, const LocalDataCleanupTarget &) = default;
};

// What the user chose.
struct LocalDataCleanupSelection {
    QSet<LocalDataCleanupCategory> chosen;

    friend bool operator==(const LocalDataCleanupSelection &, const LocalDataCleanupSelection &) = default;
};

// One item the cleanup left in place.
struct LocalDataCleanupFailure {
    enum class Reason {
        couldNotMoveToTrash,
        couldNotDelete,
        symbolicLinkInPath,
        outsideAppFolder,
        couldNotRead,
        inUse,
        // The category's store refused to be emptied, so nothing of it was removed.
        notCleared,
    };

    LocalDataCleanupCategory category = LocalDataCleanupCategory::generatedImages;
    // The item's last path component (a name that is not UTF-8 keeps its bytes, see
    // FileNameBytes.h), "Runtimes" for runtimes in use, or the store's folder.
    QString name;
    Reason reason = Reason::couldNotDelete;
    QString detail; // for `notCleared`: the store's reason

    friend bool operator==(const LocalDataCleanupFailure &, const LocalDataCleanupFailure &) = default;
};

inline size_t qHash(const LocalDataCleanupFailure &failure, size_t seed = 0) noexcept
{
    return qHashMulti(seed, int(failure.category), failure.name, int(failure.reason), failure.detail);
}

// The outcome of one cleanup run.
struct LocalDataCleanupResult {
    int trashedItems = 0;
    qint64 trashedBytes = 0;
    int deletedItems = 0; // deleted permanently, links and hard-linked logs unlinked
    qint64 deletedBytes = 0;
    int emptiedItems = 0; // files truncated in place
    qint64 emptiedBytes = 0;
    QList<QUrl> skippedModelFolders;              // targets overlapping a kept model folder
    QList<LocalDataCleanupFailure> failures;      // in the order met
    QSet<LocalDataCleanupCategory> clearedStores; // store folders that no longer exist
    // Set by the cleanup run around the removal, never by the removal itself.
    bool clearedNetworkCaches = false;
    bool removedLegacyPreferences = false;
    bool removedSettings = false;

    bool hasSettingsFailure() const;

    friend bool operator==(const LocalDataCleanupResult &, const LocalDataCleanupResult &) = default;
};

// The outcome of a target's safety check.
struct LocalDataTargetVerdict {
    struct Proceed {
        bool unlinkOnly = false; // the target is a link that only gets unlinked
        friend bool operator==(const Proceed &, const Proceed &) = default;
    };
    struct Refused {
        LocalDataCleanupFailure::Reason reason;
        friend bool operator==(const Refused &, const Refused &) = default;
    };
    struct Missing {
        friend bool operator==(const Missing &, const Missing &) = default;
    };

    std::variant<Proceed, Refused, Missing> outcome;

    friend bool operator==(const LocalDataTargetVerdict &, const LocalDataTargetVerdict &) = default;
};

} // namespace tessary
