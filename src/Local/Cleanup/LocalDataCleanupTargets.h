#pragma once

#include "LocalDataCleanupLocations.h"
#include "LocalDataCleanupTarget.h"

#include <QList>
#include <QUrl>

namespace tessary {

struct LocalDataCleanupTargets {
    QList<LocalDataCleanupTarget> targets; // in order, each path once
    QList<QUrl> unreadableFolders;         // folders that could not be listed or reached, each once
};

// What the category removes under `locations`, found on disk now.
LocalDataCleanupTargets cleanupTargets(LocalDataCleanupCategory category, const LocalDataCleanupLocations &locations);

} // namespace tessary
