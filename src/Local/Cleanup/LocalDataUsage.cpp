#include "LocalDataUsage.h"

namespace tessary {

void addUsage(LocalDataUsage &into, const LocalDataUsage &usage)
{
    into.privateBytes += usage.privateBytes;
    into.unattributedSharedBytes += usage.unattributedSharedBytes;
    mergeGroups(into.cloneGroups, usage.cloneGroups);
    mergeGroups(into.linkGroups, usage.linkGroups);
}

qint64 freedBytes(const LocalDataUsage &usage)
{
    return usage.privateBytes + reclaimableBytes(usage.cloneGroups) + reclaimableBytes(usage.linkGroups);
}

} // namespace tessary
