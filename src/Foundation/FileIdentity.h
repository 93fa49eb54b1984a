#pragma once

#include <QtGlobal>

#include <sys/stat.h>

namespace tessary {

// Which file a path named, and as what: the same file unchanged has the same identity. A file
// replaced by a rename has another inode; one written in place, other times.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedNanoseconds = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

inline FileIdentity identityOf(const struct stat &st)
{
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

} // namespace tessary
