// Branching a long story through the coordinator, with the shipped store and story scripts.
//
// BM_BranchLongStory: a story of 1,000 played scenes showing 200 distinct pictures in an on-disk
// library, branched at its last scene: the cut, the checks, every picture read, checked, hashed
// and stored again. /1000/0 plain scenes; /1000/1 the shared played story, with a Special turn
// receipt and an edit-history event per scene (SpecialTurnStory.h; building it takes minutes).
// Target: at most 5 s (wall time) on one core, with the interface thread responsive meanwhile:
// "interfaceMs" is its own processor time, "longestStallMs" its longest wall-clock stretch without
// turning the event loop (InterfaceStall.h, at most 16 ms; "longestThreadMs" the same in its own
// processor time), "longestGapMs" the longest wall-clock gap between the ticks of a 10 ms timer
// while the branch runs.
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "CoordinatorServices.h"
#include "InterfaceStall.h"
#include "InMemoryCredentialStore.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "StoryCoordinator.h"
#include "SpecialTurnStory.h"
#include "StoryLibraryStore.h"
#include "StoredPictures.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

double branchThreadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

StoryDocument longStory(StoryLibraryStore &store, int scenes, int pictures, bool specialTurns)
{
    StoryDocument story;
    story.id = u"played"_s;
    story.title = u"The Lighthouse"_s;
    story.opening = u"A storm."_s;
    story.createdAt = 1767225600123;
    story.updatedAt = 1767225600456;
    if (specialTurns) {
        story = bench::withSpecialTurns(story, scenes);
    } else {
        story.facts.title = story.title;
        story.facts.protagonist = u"Ada"_s;
        story.facts.goal = u"Find the keeper"_s;
        for (int n = 1; n <= scenes; ++n) {
            StoryScene scene;
            scene.narration = u"The tide turns again, scene %1."_s.arg(n);
            scene.choices = {StoryChoice{u"Press on"_s, std::nullopt, {}}, StoryChoice{u"Rest"_s, std::nullopt, {}}};
            scene.chosen = u"Press on"_s;
            scene.extensions.insert(u"mechanicsVersion"_s, JSONValue(2));
            story.scenes.append(scene);
        }
    }
    return bench::withStoredPictures(store, std::move(story), pictures);
}

void BM_BranchLongStory(benchmark::State &state)
{
    QTemporaryDir folder;
    StoryLibraryStore::Configuration libraryConfiguration;
    libraryConfiguration.rootDirectory = folder.path() + u"/Stories"_s;
    auto store = std::make_shared<StoryLibraryStore>(libraryConfiguration);
    const StoryDocument story = longStory(*store, int(state.range(0)), 200, state.range(1) != 0);
    bench::CoordinatorServices services;
    StoryCoordinator coordinator(services.configuration(store));
    QCoro::waitFor(coordinator.loadLibrary());
    // The gates wait for the selected story's checks; the branch does not.
    coordinator.compatibilityNotice();
    while (coordinator.isCheckingSelectedStory())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    double interfaceSeconds = 0;
    qint64 longestGap = 0;
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        QTimer ticks;
        ticks.setInterval(10);
        QObject::connect(&ticks, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        const double before = branchThreadSeconds();
        sinceTick.start();
        ticks.start();
        stalls.start();
        const bool branched = bench::succeeded(
            [&] { return coordinator.branchStory(story.scenes.size(), QString(), coordinator.workspaceRevision()); });
        stalls.stop();
        ticks.stop();
        longestGap = std::max(longestGap, sinceTick.elapsed());
        interfaceSeconds += branchThreadSeconds() - before;
        state.PauseTiming();
        if (!branched || coordinator.documents().first().scenes.size() != story.scenes.size())
            state.SkipWithError("the branch was not stored");
        coordinator.deleteSelectedStory();
        coordinator.selectStory(story.id);
        state.ResumeTiming();
    }
    state.counters["interfaceMs"] = interfaceSeconds * 1000 / double(state.iterations());
    state.counters["longestStallMs"] = stalls.longestMs();
    state.counters["longestThreadMs"] = stalls.longestThreadMs();
    state.counters["longestGapMs"] = double(longestGap);
}
BENCHMARK(BM_BranchLongStory)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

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
