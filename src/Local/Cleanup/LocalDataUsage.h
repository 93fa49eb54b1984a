#pragma once

#include <QHashFunctions>
#include <QMap>
#include <QtGlobal>

namespace tessary {

// The identity of a file on disk.
struct LocalDataFileID {
    quint64 device = 0;
    quint64 inode = 0;

    friend bool operator==(const LocalDataFileID &, const LocalDataFileID &) = default;
    friend bool operator<(const LocalDataFileID &a, const LocalDataFileID &b)
    {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
};

inline size_t qHash(const LocalDataFileID &id, size_t seed = 0) noexcept
{
    return qHashMulti(seed, id.device, id.inode);
}

// What a set of files occupies, in allocated bytes.
struct LocalDataUsage {
    // One set of files that share stored blocks.
    struct CloneGroup {
        qint64 sharedBytes = 0; // the largest shared allocation seen for one member
        int cloneCount = 0;     // how many files share the blocks on the whole volume
        int members = 0;        // how many of those the measurement met

        friend bool operator==(const CloneGroup &, const CloneGroup &) = default;
    };

    qint64 privateBytes = 0;
    // Blocks shared between cloned files, by clone identifier. Linux has no clone identity a
    // program can read, so measurements never fill this; it stays for combining usages.
    QMap<quint64, CloneGroup> cloneGroups;
    // Files with more than one hard link, by device and inode.
    QMap<LocalDataFileID, CloneGroup> linkGroups;
    qint64 unattributedSharedBytes = 0;

    friend bool operator==(const LocalDataUsage &, const LocalDataUsage &) = default;
};

// Shared blocks whose every copy was measured: removing what was measured frees them.
template <class Key>
qint64 reclaimableBytes(const QMap<Key, LocalDataUsage::CloneGroup> &groups)
{
    qint64 total = 0;
    for (const LocalDataUsage::CloneGroup &group : groups) {
        if (group.members >= group.cloneCount)
            total += group.sharedBytes;
    }
    return total;
}

// Shared blocks with copies elsewhere: removing what was measured keeps them.
template <class Key>
qint64 retainedSharedBytes(const QMap<Key, LocalDataUsage::CloneGroup> &groups)
{
    qint64 total = 0;
    for (const LocalDataUsage::CloneGroup &group : groups) {
        if (group.members < group.cloneCount)
            total += group.sharedBytes;
    }
    return total;
}

template <class Key>
void mergeGroups(QMap<Key, LocalDataUsage::CloneGroup> &into, const QMap<Key, LocalDataUsage::CloneGroup> &groups)
{
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        LocalDataUsage::CloneGroup &group = into[it.key()];
        group.sharedBytes = qMax(group.sharedBytes, it->sharedBytes);
        group.cloneCount = qMax(group.cloneCount, it->cloneCount);
        group.members += it->members;
    }
}

// Private bytes added and both kinds of groups merged.
void addUsage(LocalDataUsage &into, const LocalDataUsage &usage);

// The bytes removing exactly the measured files frees.
qint64 freedBytes(const LocalDataUsage &usage);

} // namespace tessary
