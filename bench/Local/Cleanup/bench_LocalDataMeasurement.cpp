// The dry run over a generated tree of 200,000 files: 190,000 laid out like an installed Python
// environment (1,900 package folders of 100 files each, one subfolder level) and 10,000 renders
// right in Outputs, each of them a target of its own, as the cleanup sheet measures it on every
// opening.
//  - "measureLocalData": the whole dry run (targets, verdicts, the walk) on the calling thread.
//    Run it pinned to one core (taskset -c 1); the target is at most 3 s.
//  - "measuredInBackground": the same through the measurer while a zero-interval timer stands
//    for the interface: "maxTurnGapMs" is the longest the event loop went without turning.
//  - "abandonedMeasurement": a measurement replaced by a newer one right after it started:
//    "stopMs" is how long the older walk went on after it was told to stop.
// The first iteration reads the tree's metadata into the kernel's caches; later ones show a
// warm cache, as a second opening of the sheet sees it.
#include "DetachedTask.h"
#include "EventLoopTurns.h"
#include "LocalDataCleanupMeasurer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

using namespace tessary;

namespace {

constexpr int packages = 1900;
constexpr int filesPerPackage = 100;
constexpr int renders = 10000;

struct Tree {
    QTemporaryDir dir;
    LocalDataCleanupLocations locations;
    QList<QUrl> keptModelFolders; // one per local runtime, as the app passes them
    qint64 files = 0;
};

QCoro::Task<> finishInto(QCoro::Task<std::optional<LocalDataCleanupMeasurement>> task, bool *finished)
{
    co_await std::move(task);
    *finished = true;
}

void writeByte(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, "#", 1) != 1)
        std::abort();
    ::close(fd);
}

const Tree &tree()
{
    static Tree *made = [] {
        auto *t = new Tree;
        const QString app = t->dir.filePath(QStringLiteral("app"));
        const QString site = app + QStringLiteral("/Runtimes/environments/bridge/lib/python3.11/site-packages");
        for (int p = 0; p < packages; ++p) {
            const QString package = site + QStringLiteral("/package%1").arg(p);
            QDir().mkpath(package + QStringLiteral("/sub"));
            for (int f = 0; f < filesPerPackage; ++f) {
                const QString file =
                    package + (f % 2 ? QStringLiteral("/sub") : QString()) + QStringLiteral("/module%1.py").arg(f);
                writeByte(file);
                ++t->files;
            }
        }
        QDir().mkpath(app + QStringLiteral("/Outputs"));
        for (int r = 0; r < renders; ++r) {
            writeByte(app + QStringLiteral("/Outputs/render-%1.png").arg(r));
            ++t->files;
        }
        t->locations.applicationSupportRoot = QUrl::fromLocalFile(app);
        t->locations.temporaryRoot = QUrl::fromLocalFile(t->dir.filePath(QStringLiteral("tmp")));
        for (const char *runtime : {"ollama", "huggingface", "image", "speech"}) {
            const QString folder = t->dir.filePath(QStringLiteral("models/") + QLatin1String(runtime));
            QDir().mkpath(folder);
            t->keptModelFolders.append(QUrl::fromLocalFile(folder));
        }
        return t;
    }();
    return *made;
}

void measureLocalDataBenchmark(benchmark::State &state)
{
    const Tree &t = tree();
    qint64 bytes = 0;
    for (auto _ : state) {
        const LocalDataCleanupMeasurement measurement = measureLocalData(t.locations, t.keptModelFolders);
        bytes = measurement.sizes.value(LocalDataCleanupCategory::managedRuntimes)
                + measurement.sizes.value(LocalDataCleanupCategory::generatedImages);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["files"] = double(t.files);
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(measureLocalDataBenchmark)->Name("measureLocalData")->Unit(benchmark::kMillisecond)->Iterations(4);

void measuredInBackground(benchmark::State &state)
{
    const Tree &t = tree();
    LocalDataCleanupMeasurer measurer;
    double maxGap = 0;
    for (auto _ : state) {
        const double gap = longestTurnGapMs([&](bool *finished) {
            startDetached(finishInto(measurer.measure(t.locations, t.keptModelFolders), finished));
        });
        maxGap = std::max(maxGap, gap);
    }
    state.counters["maxTurnGapMs"] = maxGap;
}
BENCHMARK(measuredInBackground)->Unit(benchmark::kMillisecond)->Iterations(3);

void abandonedMeasurement(benchmark::State &state)
{
    const Tree &t = tree();
    double longestStop = 0;
    for (auto _ : state) {
        std::atomic<qint64> toldAt = -1;
        std::atomic<qint64> stoppedAt = -1;
        QElapsedTimer clock;
        clock.start();
        std::atomic<bool> started = false;
        LocalDataCleanupMeasurer measurer(
            [&](const LocalDataCleanupLocations &locations, const QList<QUrl> &kept, const CancellationToken &token) {
                if (started.exchange(true))
                    return LocalDataCleanupMeasurement(); // the newer one: nothing to wait for
                const CancellationRegistration told = token.onCancel([&] { toldAt = clock.nsecsElapsed(); });
                LocalDataCleanupMeasurement measurement = measureLocalData(locations, kept, token);
                stoppedAt = clock.nsecsElapsed();
                return measurement;
            });
        bool olderDone = false;
        bool newerDone = false;
        startDetached(finishInto(measurer.measure(t.locations, t.keptModelFolders), &olderDone));
        while (!started)
            QThread::yieldCurrentThread();
        QThread::msleep(50); // well inside the walk
        startDetached(finishInto(measurer.measure(t.locations, t.keptModelFolders), &newerDone));
        while (!olderDone || !newerDone)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        longestStop = std::max(longestStop, double(stoppedAt - toldAt) / 1e6);
    }
    state.counters["stopMs"] = longestStop;
}
BENCHMARK(abandonedMeasurement)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
