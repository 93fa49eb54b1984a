#pragma once

#include <QCoro/QCoroTask>

#include "LocalDataCleanupLocations.h"
#include "LocalDataCleanupTarget.h"
#include "LocalDataUsage.h"

#include "LocalDataTrash.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace tessary {

// What the removal asks of the running processes.
struct LocalDataCleanupProbes {
    std::function<QStringList()> runningExecutablePaths;
    std::function<QSet<LocalDataFileID>()> openFileIDs;

    // This user's processes, from the system's "/proc".
    static LocalDataCleanupProbes system();
};

// Removes the chosen categories' targets: each one checked right before it is touched,
// never through a link, never a kept model folder, never runtimes a running program was
// started from, never a log a program writes without appending. Every refusal and failure is
// collected and the run goes on; it never throws. Nothing under the test harness while the
// locations refuse it. Slow: call it off the interface thread, with the app's work stopped.
LocalDataCleanupResult performLocalDataCleanup(const LocalDataCleanupSelection &selection,
                                               const LocalDataCleanupLocations &locations,
                                               const QList<QUrl> &keptModelFolders, const LocalDataTrash &trash,
                                               const LocalDataCleanupProbes &probes = LocalDataCleanupProbes::system());

// The removal on a pool thread, awaited from the calling thread's event loop, which keeps
// turning meanwhile. Every argument is copied for the thread.
QCoro::Task<LocalDataCleanupResult>
performLocalDataCleanupInBackground(LocalDataCleanupSelection selection, LocalDataCleanupLocations locations,
                                    QList<QUrl> keptModelFolders, LocalDataTrash trash, LocalDataCleanupProbes probes);

} // namespace tessary
