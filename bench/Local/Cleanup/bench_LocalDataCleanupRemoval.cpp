// Removing installed runtimes of 200,000 files (2,000 package folders of 100 files each, one
// subfolder level, laid out like a Python environment) through the cleanup's background removal,
// as "Clean Up Local Data" does when "Installed runtimes" is chosen.
//  - "removedInBackground": the whole removal (targets, verdicts, the walk that empties the
//    renamed folder through descriptors) on a pool thread, awaited from the event loop while a
//    zero-interval timer stands for the interface: "maxTurnGapMs" is the longest the loop went
//    without turning. The tree is made again, untimed, before every iteration. Pinned to one
//    core, the timer's turns take their share of that core.
//  - "removedOnTheCallingThread": the same removal alone, for its own time.
#include "DetachedTask.h"
#include "EventLoopTurns.h"
#include "LocalDataCleanupRemoval.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

using namespace tessary;

namespace {

constexpr int packages = 2000;
constexpr int filesPerPackage = 100;

void writeByte(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "#", 1) != 1)
        std::abort();
    ::close(fd);
}

// The bridge environment under `app`: the number of files made.
int makeRuntimes(const QString &app)
{
    const QString site = app + QStringLiteral("/Runtimes/environments/bridge/lib/python3.11/site-packages");
    int files = 0;
    for (int p = 0; p < packages; ++p) {
        const QString package = site + QStringLiteral("/package%1").arg(p);
        QDir().mkpath(package + QStringLiteral("/sub"));
        for (int f = 0; f < filesPerPackage; ++f) {
            writeByte(package + (f % 2 ? QStringLiteral("/sub") : QString()) + QStringLiteral("/module%1.py").arg(f));
            ++files;
        }
    }
    return files;
}

QCoro::Task<> finishInto(QCoro::Task<LocalDataCleanupResult> task, LocalDataCleanupResult *result, bool *finished)
{
    *result = co_await std::move(task);
    *finished = true;
}

// An app folder whose runtimes are made again before every removal.
struct RuntimeTree {
    QTemporaryDir dir;
    QString app = dir.filePath(QStringLiteral("app"));
    LocalDataCleanupLocations locations;
    // Nothing runs from the tree; the removal still asks.
    LocalDataCleanupProbes probes{[] { return QStringList(); }, [] { return QSet<LocalDataFileID>(); }};
    LocalDataCleanupSelection selection{{LocalDataCleanupCategory::managedRuntimes}};

    RuntimeTree()
    {
        locations.applicationSupportRoot = QUrl::fromLocalFile(app);
        locations.temporaryRoot = QUrl::fromLocalFile(dir.filePath(QStringLiteral("tmp")));
        QDir().mkpath(locations.temporaryRoot.toLocalFile());
    }
    void check(const LocalDataCleanupResult &result) const
    {
        if (!result.failures.isEmpty() || result.deletedItems != 1
            || QDir(app + QStringLiteral("/Runtimes/environments/bridge")).exists())
            std::abort();
    }
};

void removedInBackground(benchmark::State &state)
{
    RuntimeTree tree;
    double maxGap = 0;
    int files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        files = makeRuntimes(tree.app);
        state.ResumeTiming();
        LocalDataCleanupResult result;
        const double gap = longestTurnGapMs([&](bool *finished) {
            startDetached(finishInto(
                performLocalDataCleanupInBackground(tree.selection, tree.locations, {}, LocalDataTrash{}, tree.probes),
                &result, finished));
        });
        maxGap = std::max(maxGap, gap);
        tree.check(result);
    }
    state.counters["files"] = double(files);
    state.counters["maxTurnGapMs"] = maxGap;
}
BENCHMARK(removedInBackground)->Unit(benchmark::kMillisecond)->Iterations(3);

void removedOnTheCallingThread(benchmark::State &state)
{
    RuntimeTree tree;
    int files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        files = makeRuntimes(tree.app);
        state.ResumeTiming();
        tree.check(performLocalDataCleanup(tree.selection, tree.locations, {}, LocalDataTrash{}, tree.probes));
    }
    state.counters["files"] = double(files);
}
BENCHMARK(removedOnTheCallingThread)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
