// A current-scene character edit and a Special save through the coordinator, with the shipped
// store and story scripts: the policy's plan, the replay of the stored story, the event appended
// to the edit history, the replay and continuation check of the result and the save, for stories
// of 100 to 1,000 scenes (each with a Special receipt and an edit-history event). The selected
// story's own checks are settled before each edit, as they are when the editor opens.
// Target: the cost grows linearly with the scenes (compare the time per scene of the sizes), and
// the interface thread never holds on for more than 16 ms ("longestStallMs": its longest stretch
// of processor time without turning the event loop, InterfaceStall.h).
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "CoordinatorServices.h"
#include "InterfaceStall.h"
#include "InMemoryCredentialStore.h"
#include "PrivateStoryLibraryStore.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "SpecialTurnStory.h"
#include "StoryCharacterEditDraft.h"
#include "StoryCoordinator.h"
#include "StorySpecialEditDraft.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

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

void settle(StoryCoordinator &coordinator)
{
    coordinator.compatibilityNotice();
    while (coordinator.isCheckingSelectedStory())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool saveSpecial(StoryCoordinator &coordinator, const StorySpecialEditDraft &draft)
{
    // waitFor never returns from a task that throws: the failure is caught inside.
    auto attempt = [&]() -> QCoro::Task<bool> {
        try {
            co_return co_await coordinator.saveSpecialSettings(draft, coordinator.workspaceRevision());
        } catch (...) {
            co_return false;
        }
    };
    return QCoro::waitFor(attempt());
}

void BM_CurrentSceneCharacterEdit(benchmark::State &state)
{
    bench::CoordinatorServices services;
    auto store = std::make_shared<PrivateStoryLibraryStore>(PrivateStoryLibraryStore::defaultLoadImageData({}));
    store->save(playedStory(int(state.range(0))));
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
        stalls.stop();
    }
    state.counters["longestStallMs"] = stalls.longestMs();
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
    auto store = std::make_shared<PrivateStoryLibraryStore>(PrivateStoryLibraryStore::defaultLoadImageData({}));
    store->save(playedStory(int(state.range(0))));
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
        stalls.stop();
    }
    state.counters["longestStallMs"] = stalls.longestMs();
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
