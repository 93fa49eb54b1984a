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
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "CoordinatorServices.h"
#include "InMemoryCredentialStore.h"
#include "JsonCoding.h"
#include "PrivateStoryLibraryStore.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "SpecialTurnStory.h"
#include "StoryCoordinator.h"
#include "StoryLibraryStore.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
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
