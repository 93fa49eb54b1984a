// Feeds arbitrary bytes to the reader of a mount table. Every place it answers lies at an
// absolute path; a table with a mount at "/" places every absolute path; a folder overlaps
// itself, and overlapping is the same both ways.
#include "LocalDataMounts.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const LocalDataMounts mounts = LocalDataMounts::parsed(bytes);
    const QList<LocalDataFolderPlace> inside = mounts.placesMountedInside("/");
    const std::optional<LocalDataFolderPlace> top = mounts.placeOf("/");
    const std::optional<LocalDataFolderPlace> deep = mounts.placeOf("/mnt/data set/x/y");
    for (const LocalDataFolderPlace &place : inside) {
        if (!place.path.startsWith('/'))
            std::abort();
    }
    for (const std::optional<LocalDataFolderPlace> &place : {top, deep}) {
        if (!place)
            continue;
        if (!place->path.startsWith('/') || !place->overlaps(*place))
            std::abort();
    }
    if (top && !deep)
        std::abort();
    if (top && deep && top->overlaps(*deep) != deep->overlaps(*top))
        std::abort();
    if (mounts.isEmpty() && (top || deep || !inside.isEmpty()))
        std::abort();
    return 0;
}
