#include "LocalDataCleanupPaths.h"

#include "FileIdentity.h"
#include "FileNameBytes.h"
#include "LocalDataPaths.h"
#include "LocalDataTrashPath.h"

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int folderNoFollowFlags = folderFlags | O_NOFOLLOW;

QStringList pathComponents(const QString &path)
{
    return normalizedPath(path).split(u'/', Qt::SkipEmptyParts);
}

std::optional<QString> realPath(const QString &path)
{
    char resolved[PATH_MAX];
    if (!::realpath(encodedFileName(path).constData(), resolved))
        return std::nullopt;
    return decodedFileName(resolved);
}

// The prefix every path strictly inside `folder` begins with.
QString insidePrefix(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString joined(const QString &folder, const QString &name)
{
    return folder == u"/" ? u'/' + name : folder + u'/' + name;
}

struct Entry {
    QByteArray name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of an open folder, read through a description of its own so the caller's
// descriptor keeps its offset.
std::optional<std::vector<Entry>> readEntries(int folder)
{
    const int listing = ::openat(folder, ".", folderFlags);
    if (listing < 0)
        return std::nullopt;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return std::nullopt;
    }
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        const char *name = entry->d_name;
        if ((name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0))
            continue;
        entries.push_back({QByteArray(name), entry->d_type});
    }
    const bool failed = errno != 0;
    ::closedir(dir);
    if (failed)
        return std::nullopt;
    return entries;
}

// Removes everything inside the open folder, depth first, each folder opened relative to its
// parent without following a link. Goes on past a failure and answers whether all went.
bool removeContents(int folder)
{
    const auto entries = readEntries(folder);
    if (!entries)
        return false;
    bool complete = true;
    for (const Entry &entry : *entries) {
        const char *name = entry.name.constData();
        bool isFolder = entry.type == DT_DIR;
        if (entry.type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                complete = complete && errno == ENOENT;
                continue;
            }
            isFolder = S_ISDIR(st.st_mode);
        }
        if (!isFolder) {
            if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT)
                continue;
            if (errno != EISDIR) {
                complete = false;
                continue;
            }
        }
        const int child = ::openat(folder, name, folderNoFollowFlags);
        if (child < 0) {
            const int error = errno;
            if (error == ENOENT)
                continue;
            // Replaced by a link or a file since it was listed: that entry itself goes, and
            // a link's destination is never reached.
            if ((error == ELOOP || error == ENOTDIR) && (::unlinkat(folder, name, 0) == 0 || errno == ENOENT))
                continue;
            complete = false;
            continue;
        }
        const bool emptied = removeContents(child);
        ::close(child);
        if (!emptied || (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT))
            complete = false;
    }
    return complete;
}

} // namespace

std::optional<QStringList> relativeComponents(const QUrl &target, const QUrl &root)
{
    const QStringList targetComponents = pathComponents(pathOfFileURL(target));
    const QStringList rootComponents = pathComponents(pathOfFileURL(root));
    if (rootComponents.size() >= targetComponents.size())
        return std::nullopt;
    for (qsizetype i = 0; i < rootComponents.size(); ++i) {
        if (rootComponents[i] != targetComponents[i])
            return std::nullopt;
    }
    return targetComponents.mid(rootComponents.size());
}

QString pathResolvingParent(const QString &path)
{
    const QString normalized = normalizedPath(path);
    const qsizetype slash = normalized.lastIndexOf(u'/');
    if (normalized == u"/" || slash < 0)
        return normalized;
    const QString parent = slash == 0 ? QStringLiteral("/") : normalized.left(slash);
    return joined(realPath(parent).value_or(parent), normalized.mid(slash + 1));
}

bool containsAnyPath(const QString &folder, const QStringList &paths)
{
    const std::optional<QString> resolved = realPath(normalizedPath(folder));
    if (!resolved)
        return false;
    const QString prefix = insidePrefix(*resolved);
    return std::any_of(paths.begin(), paths.end(),
                       [&](const QString &path) { return realPath(path).value_or(path).startsWith(prefix); });
}

QString lastPathComponent(const QUrl &url)
{
    return normalizedPath(pathOfFileURL(url)).section(u'/', -1);
}

bool overlapsKeptModelFolder(const QUrl &target, const QList<QUrl> &keptModelFolders)
{
    return LocalDataKeptModelFolders(keptModelFolders).overlaps(target);
}

QString resolvedPath(const QString &path)
{
    QString existing = normalizedPath(path);
    QStringList missing;
    for (;;) {
        if (const std::optional<QString> real = realPath(existing))
            return missing.isEmpty() ? *real : joined(*real, missing.join(u'/'));
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (existing == u"/" || slash < 0)
            return normalizedPath(path);
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

LocalDataKeptModelFolders::LocalDataKeptModelFolders(const QList<QUrl> &folders, LocalDataMounts mounts)
    : m_mounts(std::move(mounts))
{
    for (const QUrl &folder : folders) {
        const QString path = pathOfFileURL(folder);
        // As named and where it leads: a folder named through a link keeps what it resolves into.
        for (const QString &kept : {pathResolvingParent(path), resolvedPath(path)}) {
            if (!m_paths.contains(kept))
                m_paths.append(kept);
        }
        const std::optional<QString> real = realPath(normalizedPath(path));
        if (!real)
            continue; // not made yet: known by its path alone
        const QByteArray encoded = encodedFileName(*real);
        if (const std::optional<Identity> identity = identityOf(encoded)) {
            m_identities.append(*identity);
            m_enclosing.append(identitiesUpFrom(encoded));
        }
        if (const std::optional<LocalDataFolderPlace> place = m_mounts.placeOf(encoded))
            m_places.append(*place);
    }
}

std::optional<LocalDataKeptModelFolders::Identity> LocalDataKeptModelFolders::identityOf(const QByteArray &path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    const FileIdentity identity = tessary::identityOf(st);
    return Identity{identity.device, identity.inode};
}

QList<LocalDataKeptModelFolders::Identity> LocalDataKeptModelFolders::identitiesUpFrom(const QByteArray &realPath)
{
    QList<Identity> identities;
    QByteArray current = realPath;
    for (;;) {
        if (const std::optional<Identity> identity = identityOf(current))
            identities.append(*identity);
        if (current == "/" || current.isEmpty())
            return identities;
        const qsizetype slash = current.lastIndexOf('/');
        current = slash <= 0 ? QByteArray("/") : current.left(slash);
    }
}

bool LocalDataKeptModelFolders::overlapsByIdentity(const QByteArray &realTarget) const
{
    // The target is a kept folder, or lies in one under another path.
    const QList<Identity> around = identitiesUpFrom(realTarget);
    if (around.isEmpty())
        return false;
    for (const Identity &kept : m_identities) {
        if (around.contains(kept))
            return true;
    }
    // A kept folder lies in the target under another path; only a folder holds one.
    if (const std::optional<Identity> own = identityOf(realTarget)) {
        for (const QList<Identity> &enclosing : m_enclosing) {
            if (enclosing.contains(*own))
                return true;
        }
    }
    if (m_places.isEmpty())
        return false;
    // The same folders on their file system: a bind mount shows one under a second path, and
    // one mounted inside the target goes with it.
    QList<LocalDataFolderPlace> places = m_mounts.placesMountedInside(realTarget);
    if (const std::optional<LocalDataFolderPlace> place = m_mounts.placeOf(realTarget))
        places.prepend(*place);
    for (const LocalDataFolderPlace &place : std::as_const(places)) {
        for (const LocalDataFolderPlace &kept : m_places) {
            if (place.overlaps(kept))
                return true;
        }
    }
    return false;
}

bool LocalDataKeptModelFolders::overlaps(const QUrl &target) const
{
    if (m_paths.isEmpty())
        return false;
    const QString targetPath = pathResolvingParent(pathOfFileURL(target));
    const QString targetPrefix = insidePrefix(targetPath);
    const bool byPath = std::any_of(m_paths.begin(), m_paths.end(), [&](const QString &kept) {
        return kept == targetPath || kept.startsWith(targetPrefix) || targetPath.startsWith(insidePrefix(kept));
    });
    if (byPath)
        return true;
    // A link goes as the link, never what it leads to.
    struct stat st {};
    const QString path = normalizedPath(pathOfFileURL(target));
    if (::lstat(encodedFileName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    const std::optional<QString> real = realPath(path);
    return real && overlapsByIdentity(encodedFileName(*real));
}

std::optional<QList<QUrl>> directoryChildren(const QUrl &folder)
{
    const QString path = normalizedPath(pathOfFileURL(folder));
    switch (itemKind(path)) {
    case LocalDataItemKind::unreadable:
        return std::nullopt;
    case LocalDataItemKind::missing:
    case LocalDataItemKind::symbolicLink:
    case LocalDataItemKind::file:
        return QList<QUrl>();
    case LocalDataItemKind::directory:
        break;
    }
    const LocalDataDescriptor opened(::open(encodedFileName(path).constData(), folderNoFollowFlags));
    if (!opened.isOpen())
        return std::nullopt;
    auto entries = readEntries(opened.get());
    if (!entries)
        return std::nullopt;
    std::sort(entries->begin(), entries->end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    QList<QUrl> children;
    children.reserve(qsizetype(entries->size()));
    for (const Entry &entry : *entries)
        children.append(fileURLOfPath(joined(path, decodedFileName(entry.name))));
    return children;
}

LocalDataTargetVerdict targetVerdict(const LocalDataCleanupTarget &target)
{
    using Reason = LocalDataCleanupFailure::Reason;
    const auto refused = [](Reason reason) { return LocalDataTargetVerdict{LocalDataTargetVerdict::Refused{reason}}; };
    const std::optional<QStringList> components = relativeComponents(target.url, target.root);
    if (!components)
        return refused(Reason::outsideAppFolder);

    const QString root = normalizedPath(pathOfFileURL(target.root));
    QString current = root;
    for (qsizetype i = 0; i + 1 < components->size(); ++i) {
        current = joined(current, components->at(i));
        struct stat st {};
        if (::lstat(encodedFileName(current).constData(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return {LocalDataTargetVerdict::Missing{}};
            return refused(Reason::couldNotRead);
        }
        if (S_ISLNK(st.st_mode))
            return refused(Reason::symbolicLinkInPath);
        if (!S_ISDIR(st.st_mode))
            return refused(Reason::outsideAppFolder);
    }

    const QString realRoot = insidePrefix(realPath(root).value_or(root));
    const QString path = normalizedPath(pathOfFileURL(target.url));
    if (!pathResolvingParent(path).startsWith(realRoot))
        return refused(Reason::outsideAppFolder);

    switch (itemKind(path)) {
    case LocalDataItemKind::missing:
        return {LocalDataTargetVerdict::Missing{}};
    case LocalDataItemKind::symbolicLink:
        if (target.unlinksSymbolicLink)
            return {LocalDataTargetVerdict::Proceed{true}};
        return refused(Reason::symbolicLinkInPath);
    case LocalDataItemKind::directory:
    case LocalDataItemKind::file:
        return {LocalDataTargetVerdict::Proceed{false}};
    case LocalDataItemKind::unreadable:
        return refused(Reason::couldNotRead);
    }
    return refused(Reason::couldNotRead);
}

LocalDataOpenedParent openTargetParent(const LocalDataCleanupTarget &target)
{
    using Reason = LocalDataCleanupFailure::Reason;
    using Failure = LocalDataOpenedFolder::Failure;
    const std::optional<QStringList> components = relativeComponents(target.url, target.root);
    if (!components)
        return LocalDataTargetVerdict::Refused{Reason::outsideAppFolder};
    // The same walk the stores' move takes: the root by its path, nothing below it through a link.
    LocalDataOpenedFolder opened =
        openFolderBelowRoot(pathOfFileURL(target.root), components->first(components->size() - 1), false);
    if (!opened.failure)
        return std::move(opened.folder);
    switch (*opened.failure) {
    case Failure::missing:
        return LocalDataTargetVerdict::Missing{};
    case Failure::symbolicLink:
        return LocalDataTargetVerdict::Refused{Reason::symbolicLinkInPath};
    case Failure::notAFolder:
        if (!opened.failedAtRoot)
            return LocalDataTargetVerdict::Refused{Reason::outsideAppFolder};
        break;
    case Failure::unreadable:
        break;
    }
    return LocalDataTargetVerdict::Refused{Reason::couldNotRead};
}

LocalDataRemoval removeEntry(const QString &name, int parent, bool requireLink)
{
    const QByteArray encoded = encodedFileName(name);
    struct stat st {};
    if (::fstatat(parent, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return LocalDataRemoval::alreadyGone;
    if (requireLink && !S_ISLNK(st.st_mode))
        return LocalDataRemoval::failed;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(parent, encoded.constData(), 0) == 0)
            return LocalDataRemoval::removed;
        return errno == ENOENT ? LocalDataRemoval::alreadyGone : LocalDataRemoval::failed;
    }

    const QByteArray staging =
        encodedFileName(removalStagingPrefix.toString() + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (::renameat(parent, encoded.constData(), parent, staging.constData()) != 0)
        return LocalDataRemoval::failed;
    const LocalDataDescriptor folder(::openat(parent, staging.constData(), folderNoFollowFlags));
    if (!folder.isOpen())
        return LocalDataRemoval::failed;
    // Whatever took the name between the status read and the rename is left alone.
    struct stat opened {};
    if (::fstat(folder.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        return LocalDataRemoval::failed;
    if (!removeContents(folder.get()))
        return LocalDataRemoval::failed;
    if (::unlinkat(parent, staging.constData(), AT_REMOVEDIR) != 0)
        return LocalDataRemoval::failed;
    return LocalDataRemoval::removed;
}

} // namespace tessary
