#pragma once

#include "LocalDataCleanupLocations.h"
#include "LocalDataCleanupTarget.h"
#include "LocalDataUsage.h"

#include "Cancellation.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QUrl>

namespace tessary {

// The result of one dry run.
struct LocalDataCleanupMeasurement {
    QHash<LocalDataCleanupCategory, qint64> sizes;          // bytes removing the category alone frees
    QHash<LocalDataCleanupCategory, LocalDataUsage> usage;  // for combining categories
    QHash<LocalDataCleanupCategory, qint64> permanentBytes; // the part deleted or emptied, not trashed
    QSet<LocalDataCleanupCategory> presentCategories;       // a measured target or an unreadable folder
    QList<QUrl> keptForModelFolders;                        // targets overlapping a kept model folder
    QHash<LocalDataCleanupCategory, QList<QUrl>> unreadableFolders;

    // The bytes removing exactly these categories frees: shared blocks count once, and only when
    // every copy is among them.
    qint64 selectedBytes(const QSet<LocalDataCleanupCategory> &categories) const;
    // The category's bytes that copies outside it share, which removing it alone keeps.
    qint64 sharedBytes(LocalDataCleanupCategory category) const;
    // The size text of the category's row.
    QString sizeDescription(LocalDataCleanupCategory category) const;

    friend bool operator==(const LocalDataCleanupMeasurement &, const LocalDataCleanupMeasurement &) = default;
};

// What the item occupies in allocated bytes: a file or a link alone, a folder with everything
// below it (links listed, never followed; the folder itself adds nothing). An item that cannot
// be read adds nothing. A cancelled walk stops early with what it has.
LocalDataUsage measureItem(const QUrl &url, const CancellationToken &cancellation = {});

// The dry run: every category's targets with the removal's verdicts, measured. Nothing under
// the test harness while the locations refuse it. Slow on large trees: call it off the
// interface thread.
LocalDataCleanupMeasurement measureLocalData(const LocalDataCleanupLocations &locations,
                                             const QList<QUrl> &keptModelFolders,
                                             const CancellationToken &cancellation = {});

} // namespace tessary
