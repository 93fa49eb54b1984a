// A current-scene character edit and a Special save through the coordinator, with the shipped
// story scripts and an on-disk library: the policy's plan, the replay of the stored story, the
// event appended to the edit history, the replay and continuation check of the result, the save
// (written and synced) and the views' reads of the saved story (its scenes, with 200 stored
// pictures, and its cast), for stories of 100 to 1,000 scenes (each with a Special receipt and
// an edit-history event). The selected story's own checks are settled before each edit, as they
// are when the editor opens.
// Target: the cost grows linearly with the scenes (compare the time per scene of the sizes), and
// the interface thread never keeps its event loop waiting for more than 16 ms ("longestStallMs":
// the longest wall-clock stretch without a turn; "longestThreadMs": the longest stretch of its
// own processor time, InterfaceStall.h).
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "CoordinatorServices.h"
#include "InterfaceStall.h"
#include "InMemoryCredentialStore.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "SpecialTurnStory.h"
#include "StoryCharacterEditDraft.h"
#include "StoryCoordinator.h"
#include "StoryLibraryStore.h"
#include "StorySpecialEditDraft.h"
#include "StoredPictures.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

constexpr int storedPictures = 200;

StoryDocument playedStory(int scenes)
{
    StoryDocument story;
    story.id = u"played"_s;
    story.title = u"The Lighthouse"_s;
    story.opening = u"A storm."_s;
    story.createdAt = 1767225600123;
    story.updatedAt = 1767225600456;
    return bench::withSpecialTurns(story, scenes);
}

std::shared_ptr<StoryLibraryStore> onDiskLibrary(const QTemporaryDir &folder, int scenes)
{
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = folder.path() + u"/Stories"_s;
    auto store = std::make_shared<StoryLibraryStore>(configuration);
    bench::withStoredPictures(*store, playedStory(scenes), storedPictures);
    return store;
}

// What the views read once a save has announced itself.
void readAsTheViews(StoryCoordinator &coordinator)
{
    benchmark::DoNotOptimize(coordinator.scenePresentations().size());
    benchmark::DoNotOptimize(coordinator.latestScene().has_value());
    benchmark::DoNotOptimize(coordinator.castPresentations().size());
}

void settle(StoryCoordinator &coordinator)
{
    coordinator.compatibilityNotice();
    while (coordinator.isCheckingSelectedStory())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool saveSpecial(StoryCoordinator &coordinator, const StorySpecialEditDraft &draft)
{
    return bench::succeeded([&] { return coordinator.saveSpecialSettings(draft, coordinator.workspaceRevision()); });
}

void BM_CurrentSceneCharacterEdit(benchmark::State &state)
{
    bench::CoordinatorServices services;
    QTemporaryDir folder;
    const auto store = onDiskLibrary(folder, int(state.range(0)));
    StoryCoordinator coordinator(services.configuration(store));
    QCoro::waitFor(coordinator.loadLibrary());
    int edit = 0;
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        settle(coordinator);
        StoryCharacterPresentation mara;
        for (const StoryCharacterPresentation &character : coordinator.castPresentations()) {
            if (character.sourceName == u"Mara"_s)
                mara = character;
        }
        StoryCharacterEditDraft draft(mara);
        draft.profile.insert(u"role"_s, u"Keeper %1"_s.arg(++edit));
        state.ResumeTiming();
        stalls.start();
        if (!QCoro::waitFor(coordinator.saveCharacterEdit(draft, coordinator.workspaceRevision())))
            state.SkipWithError("the edit was not saved");
        readAsTheViews(coordinator);
        stalls.stop();
    }
    state.counters["longestStallMs"] = stalls.longestMs();
    state.counters["longestThreadMs"] = stalls.longestThreadMs();
    // The rate counts the scenes of every iteration over the whole time.
    state.counters["secondsPerScene"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CurrentSceneCharacterEdit)
    ->Arg(100)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_CurrentSceneCharacterEdit)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A Special save that changes its uses and refills it: the setup edit, the recovery event, the
// checks of the result and the save.
void BM_SpecialSave(benchmark::State &state)
{
    bench::CoordinatorServices services;
    QTemporaryDir folder;
    const auto store = onDiskLibrary(folder, int(state.range(0)));
    StoryCoordinator coordinator(services.configuration(store));
    QCoro::waitFor(coordinator.loadLibrary());
    int save = 0;
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        settle(coordinator);
        StorySpecialEditDraft draft(coordinator.specialRecord());
        draft.uses = QString::number(6000 + ++save);
        draft.refill = true;
        state.ResumeTiming();
        stalls.start();
        if (!saveSpecial(coordinator, draft))
            state.SkipWithError("the Special was not saved");
        readAsTheViews(coordinator);
        stalls.stop();
    }
    state.counters["longestStallMs"] = stalls.longestMs();
    state.counters["longestThreadMs"] = stalls.longestThreadMs();
}
BENCHMARK(BM_SpecialSave)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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
