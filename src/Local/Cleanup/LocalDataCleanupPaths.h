#pragma once

#include "FileDescriptor.h"
#include "LocalDataCleanupTarget.h"
#include "LocalDataMounts.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

namespace tessary {

// The path components of `target` below those of `root` (both standardised); none unless
// `root` is a proper prefix of `target`.
std::optional<QStringList> relativeComponents(const QUrl &target, const QUrl &root);

// The standardised path with its parent resolved through symbolic links (left as it is when it
// cannot be) and its last component appended unresolved.
QString pathResolvingParent(const QString &path);

// Whether any of `paths` (resolved where possible) lies strictly inside `folder` (resolved;
// a folder that cannot be resolved contains nothing).
bool containsAnyPath(const QString &folder, const QStringList &paths);

// The last component of the URL's normalised path.
QString lastPathComponent(const QUrl &url);

// The path with every link on the way resolved, as far as it exists; the components that do
// not exist yet follow unresolved.
QString resolvedPath(const QString &path);

// A target equal to, inside or around one of the kept model folders, written as they are named
// or as their links resolve.
bool overlapsKeptModelFolder(const QUrl &target, const QList<QUrl> &keptModelFolders);

// The kept model folders, resolved once for a run of many targets. Besides their paths they
// are known by their device and inode and by their place on their file system, so a target
// that is one of them, lies in one or holds one under another path (a bind mount of it, or of
// a folder around it, or one mounted inside the target) overlaps it too.
class LocalDataKeptModelFolders {
public:
    explicit LocalDataKeptModelFolders(const QList<QUrl> &folders, LocalDataMounts mounts = LocalDataMounts::current());
    bool overlaps(const QUrl &target) const;

private:
    struct Identity {
        quint64 device = 0;
        quint64 inode = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };
    static std::optional<Identity> identityOf(const QByteArray &path);
    // The identities of the folder and of every folder above it.
    static QList<Identity> identitiesUpFrom(const QByteArray &realPath);
    bool overlapsByIdentity(const QByteArray &realTarget) const;

    QStringList m_paths;
    LocalDataMounts m_mounts;
    QList<LocalDataFolderPlace> m_places;
    QList<Identity> m_identities;       // each kept folder's own
    QList<QList<Identity>> m_enclosing; // each kept folder's and those above it
};

// The entries of a folder (hidden ones included, sorted by name), as URLs. Empty for a missing
// place, a link or a file, so a link is never listed through; none when the folder cannot be
// listed.
std::optional<QList<QUrl>> directoryChildren(const QUrl &folder);

// Whether the cleanup may act on `target`: strictly inside its root, no link and no file on the
// way there, its real path inside the root's real path.
LocalDataTargetVerdict targetVerdict(const LocalDataCleanupTarget &target);

// An open folder descriptor, closed when dropped.
using LocalDataDescriptor = FileDescriptor;

// The target's parent folder, opened from the root down without following a link below the
// root; refused or missing as the first folder that cannot be opened on the way makes it.
using LocalDataOpenedParent =
    std::variant<LocalDataDescriptor, LocalDataTargetVerdict::Refused, LocalDataTargetVerdict::Missing>;
LocalDataOpenedParent openTargetParent(const LocalDataCleanupTarget &target);

enum class LocalDataRemoval { removed, alreadyGone, failed };

// Removes the entry `name` of the open folder `parent`. A folder is first renamed within its
// parent to ".tessary-removing-<UUID>" and then removed from the inside out through
// descriptors, never through a path and never through a link; whatever a failure leaves keeps
// the staging name. With `requireLink`, anything but a link fails.
LocalDataRemoval removeEntry(const QString &name, int parent, bool requireLink);

// The staging names folders get while they are removed.
inline constexpr QStringView removalStagingPrefix = u".tessary-removing-";

} // namespace tessary
