#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace tessary {

// Where a folder lies on its file system, whichever mount shows it: the file system's device
// and the folder's path from that file system's own top. A bind mount shows a folder at a
// second path, and at both its place is the same.
struct LocalDataFolderPlace {
    quint64 device = 0;
    QByteArray path;

    // The same folder, or one inside the other.
    bool overlaps(const LocalDataFolderPlace &other) const;
    friend bool operator==(const LocalDataFolderPlace &, const LocalDataFolderPlace &) = default;
};

// The mounts this process sees, as "/proc/self/mountinfo" lists them.
class LocalDataMounts {
public:
    struct Mount {
        quint64 device = 0;
        QByteArray root;       // the folder of its file system that it shows
        QByteArray mountPoint; // where it shows it
    };

    LocalDataMounts() = default;
    static LocalDataMounts current();
    // From the text of a mountinfo file; lines that do not read are left out.
    static LocalDataMounts parsed(const QByteArray &mountInfo);

    bool isEmpty() const { return m_mounts.isEmpty(); }
    // The place of a real path (no link on the way), by the mount that shows it: the deepest
    // one above it, the last mounted of those at the same point.
    std::optional<LocalDataFolderPlace> placeOf(const QByteArray &realPath) const;
    // The places mounted strictly inside a real path.
    QList<LocalDataFolderPlace> placesMountedInside(const QByteArray &realPath) const;

private:
    QList<Mount> m_mounts;
};

} // namespace tessary
