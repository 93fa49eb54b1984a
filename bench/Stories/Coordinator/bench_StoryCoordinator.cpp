// The story coordinator's two costly steps, with the shipped store and story scripts.
//
// BM_ListLibrary: listing an on-disk library of 200 stories, one of them 1,000 scenes long,
// as the listing itself costs. Target: above 100 ms the listing must not run on the interface
// thread, so the coordinator reads the files on a worker thread.
// BM_LoadLibraryOnInterfaceThread: what loading that library costs the interface thread (its
// own processor time while the load runs, the worker's excluded). Target: at most 100 ms.
// BM_SelectedStoryChecks: the replay and the continuation checks of a selected story of 200
// and 1,000 scenes (each with a Special receipt and an edit-history event), as the gates wait
// for them (wall time), and what they cost the interface thread. Target: at most 50 ms of the
// interface thread whatever the length.
// BM_FirstShowOnDisk: the library loaded when Stories is first shown (the sweep of what a crash
// left in the media included) and the views' reads of the selected story, a played story of
// 1,000 scenes showing 200 or 1,000 stored pictures in an on-disk library, until the load (and
// its sweep) has ended. BM_SelectStoryOnDisk:
// choosing that story from another and the same reads, before and after its checks arrive.
// Target for both: the interface thread
// never keeps its event loop waiting for more than 16 ms ("longestStallMs", wall clock,
// InterfaceStall.h), the work done within 100 ms (wall time, until the sweep ends).
// BM_StallMeterSeesASleep: the meter's own check, a 200 ms sleep must read at least 200 ms.
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "CoordinatorServices.h"
#include "InMemoryCredentialStore.h"
#include "InterfaceStall.h"
#include "JsonCoding.h"
#include "PrivateStoryLibraryStore.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "SpecialTurnStory.h"
#include "StoryCoordinator.h"
#include "StoryLibraryStore.h"
#include "StoredPictures.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

StoryDocument libraryStory(int index, int scenes)
{
    StoryDocument document;
    document.id = u"story-%1"_s.arg(index);
    document.title = u"The Lighthouse %1"_s.arg(index);
    document.facts.title = document.title;
    document.facts.protagonist = u"You"_s;
    document.facts.goal = u"Find the keeper"_s;
    document.opening = u"A storm."_s;
    document.createdAt = 1767225600123;
    document.updatedAt = 1767225600123 + index;
    const QString narration = u"The wind throws salt against the glass, \u201cnever\u201d. "_s.repeated(20);
    for (int i = 0; i < scenes; ++i) {
        StoryScene scene;
        scene.narration = narration;
        scene.choices.append(StoryChoice{u"Climb toward the lamp room"_s});
        scene.choices.append(StoryChoice{u"Ask Mara about the keeper"_s});
        document.scenes.append(scene);
    }
    return document;
}

StoryDocument playedStory(int scenes)
{
    StoryDocument story;
    story.id = u"played"_s;
    story.title = u"The Lighthouse"_s;
    story.opening = u"A storm."_s;
    story.createdAt = 1767225600123;
    story.updatedAt = 1767225600456;
    return bench::withSpecialTurns(std::move(story), scenes);
}

std::shared_ptr<StoryLibraryStore> library(const QTemporaryDir &folder)
{
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = folder.path() + u"/Stories"_s;
    auto store = std::make_shared<StoryLibraryStore>(configuration);
    store->save(libraryStory(0, 1000));
    for (int index = 1; index < 200; ++index)
        store->save(libraryStory(index, 10));
    return store;
}

void BM_ListLibrary(benchmark::State &state)
{
    QTemporaryDir folder;
    const auto store = library(folder);
    for (auto _ : state) {
        const QList<StoryDocument> stories = store->loadStories();
        if (stories.size() != 200)
            state.SkipWithError("a story did not list");
        benchmark::DoNotOptimize(stories.size());
    }
}
BENCHMARK(BM_ListLibrary)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadLibraryOnInterfaceThread(benchmark::State &state)
{
    QTemporaryDir folder;
    bench::CoordinatorServices services;
    StoryCoordinator coordinator(services.configuration(library(folder)));
    double interfaceSeconds = 0;
    for (auto _ : state) {
        const double before = threadSeconds();
        QCoro::waitFor(coordinator.loadLibrary());
        interfaceSeconds += threadSeconds() - before;
        if (coordinator.documents().size() != 200)
            state.SkipWithError("a story did not load");
    }
    state.counters["interfaceMs"] = interfaceSeconds * 1000 / double(state.iterations());
}
BENCHMARK(BM_LoadLibraryOnInterfaceThread)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_SelectedStoryChecks(benchmark::State &state)
{
    bench::CoordinatorServices services;
    auto store = std::make_shared<PrivateStoryLibraryStore>(PrivateStoryLibraryStore::defaultLoadImageData({}));
    store->save(playedStory(int(state.range(0))));
    StoryCoordinator coordinator(services.configuration(store));
    QCoro::waitFor(coordinator.loadLibrary());
    double interfaceSeconds = 0;
    for (auto _ : state) {
        coordinator.invalidateCaches();
        const double before = threadSeconds();
        coordinator.compatibilityNotice();
        while (coordinator.isCheckingSelectedStory())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        interfaceSeconds += threadSeconds() - before;
        if (coordinator.compatibilityReport(*coordinator.selectedStory()) != StoryCompatibilityReport())
            state.SkipWithError("the played story has reasons");
    }
    state.counters["interfaceMs"] = interfaceSeconds * 1000 / double(state.iterations());
}
BENCHMARK(BM_SelectedStoryChecks)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the views read of the selected story when it is shown.
void readAsTheViews(StoryCoordinator &coordinator)
{
    benchmark::DoNotOptimize(coordinator.libraryPresentations().size());
    benchmark::DoNotOptimize(coordinator.scenePresentations().size());
    benchmark::DoNotOptimize(coordinator.latestScene().has_value());
    benchmark::DoNotOptimize(coordinator.castPresentations().size());
    benchmark::DoNotOptimize(coordinator.ledgerEntries().size());
}

std::shared_ptr<StoryLibraryStore> illustratedLibrary(const QTemporaryDir &folder, int pictures)
{
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = folder.path() + u"/Stories"_s;
    auto store = std::make_shared<StoryLibraryStore>(configuration);
    store->save(libraryStory(1, 10));
    StoryDocument played = playedStory(1000);
    played.updatedAt = 1767225609999; // listed first, so selected
    bench::withStoredPictures(*store, std::move(played), pictures);
    return store;
}

void BM_FirstShowOnDisk(benchmark::State &state)
{
    QTemporaryDir folder;
    const auto store = illustratedLibrary(folder, int(state.range(0)));
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        bench::CoordinatorServices services;
        StoryCoordinator coordinator(services.configuration(store));
        stalls.start();
        QCoro::waitFor(coordinator.loadLibrary());
        readAsTheViews(coordinator);
        stalls.stop();
        if (coordinator.documents().size() != 2 || coordinator.selectedStoryID() != u"played"_s)
            state.SkipWithError("the library did not load");
    }
    state.counters["longestStallMs"] = stalls.longestMs();
    state.counters["longestThreadMs"] = stalls.longestThreadMs();
}
BENCHMARK(BM_FirstShowOnDisk)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SelectStoryOnDisk(benchmark::State &state)
{
    QTemporaryDir folder;
    const auto store = illustratedLibrary(folder, 200);
    bench::CoordinatorServices services;
    StoryCoordinator coordinator(services.configuration(store));
    QCoro::waitFor(coordinator.loadLibrary());
    while (!coordinator.isIdle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        coordinator.selectStory(u"story-1"_s);
        readAsTheViews(coordinator);
        state.ResumeTiming();
        stalls.start();
        coordinator.selectStory(u"played"_s);
        readAsTheViews(coordinator);
        // The views read again once the story's checks have arrived from the worker threads.
        while (coordinator.isCheckingSelectedStory())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        readAsTheViews(coordinator);
        stalls.stop();
    }
    state.counters["longestStallMs"] = stalls.longestMs();
    state.counters["longestThreadMs"] = stalls.longestThreadMs();
}
BENCHMARK(BM_SelectStoryOnDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_StallMeterSeesASleep(benchmark::State &state)
{
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        stalls.start();
        QThread::msleep(200);
        stalls.stop();
    }
    if (stalls.longestMs() < 200)
        state.SkipWithError("the stall meter did not see a 200 ms sleep");
    state.counters["longestStallMs"] = stalls.longestMs();
    state.counters["longestThreadMs"] = stalls.longestThreadMs();
}
BENCHMARK(BM_StallMeterSeesASleep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
