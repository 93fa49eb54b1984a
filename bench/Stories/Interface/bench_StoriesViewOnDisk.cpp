// The stories workspace over the coordinator and an on-disk library holding a 1,000-scene story
// with 200 stored pictures (and a one-scene story beside it), as a user's is: how long the
// interface thread keeps its event loop waiting while the workspace is shown the first time, while
// the long story is selected, and while a character edit is saved from the Cast pane, each until
// the story's checks are back, its rows are made and what they changed is painted.
// Target: no wait over 16 ms for any of them ("longestStallMs": the longest wall-clock stretch
// without a turn of the event loop; "longestThreadMs": the longest stretch of the thread's own
// processor time, InterfaceStall.h), on 2 cores.
#include <QCoro/QCoroTask>

#include "Coordinator/CoordinatorServices.h"
#include "InterfaceStall.h"
#include "SpecialTurnStory.h"
#include "StoredPictures.h"
#include "StoriesView.h"
#include "StoryCharacterEditDraft.h"
#include "StoryCoordinator.h"
#include "StoryLibraryStore.h"
#include "StoryReadPane.h"
#include "StorySceneLog.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

constexpr int scenes = 1000;
constexpr int storedPictures = 200;
const QString longStoryID = u"long-tide"_s;
const QString shortStoryID = u"short-walk"_s;

std::shared_ptr<StoryLibraryStore> onDiskLibrary(const QTemporaryDir &folder)
{
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = folder.path() + u"/Stories"_s;
    auto store = std::make_shared<StoryLibraryStore>(configuration);
    StoryDocument walk;
    walk.id = shortStoryID;
    walk.title = u"A Short Walk"_s;
    walk.opening = u"A lane at dusk."_s;
    store->save(bench::withSpecialTurns(walk, 1));
    StoryDocument story;
    story.id = longStoryID;
    story.title = u"The Long Tide"_s;
    story.opening = u"A storm gathers over the harbour."_s;
    story = bench::withSpecialTurns(story, scenes);
    for (qsizetype n = 0; n < story.scenes.size(); ++n)
        story.scenes[n].narration =
            u"The tide turns again, scene %1. Mara mends the nets by lantern light while the wind leans on the "
            "shutters, and far below the rocks something knocks three times and then is still."_s.arg(n + 1);
    bench::withStoredPictures(*store, story, storedPictures);
    return store;
}

// The workspace in a window of a desktop's size, over the coordinator of the on-disk library.
struct Workspace {
    bench::CoordinatorServices services;
    QTemporaryDir folder;
    std::shared_ptr<StoryLibraryStore> store = onDiskLibrary(folder);
    StoryCoordinator coordinator{services.configuration(store)};
    std::unique_ptr<StoriesView> view;

    Workspace() { QCoro::waitFor(coordinator.loadLibrary()); }
    ~Workspace()
    {
        view.reset();
        QThreadPool::globalInstance()->waitForDone();
    }
    void make()
    {
        view = std::make_unique<StoriesView>(coordinator, StoriesView::Environment{});
        view->resize(1200, 860);
    }
    StorySceneLog *log() const { return view ? view->findChild<StoryReadPane *>()->sceneLog() : nullptr; }
    // Until the selected story's checks are back, its rows made and what came of it painted: the
    // loop turns for a further 300 ms once nothing is left.
    void settle()
    {
        // A tick keeps the loop turning when nothing else comes.
        QTimer tick;
        tick.start(5);
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < 300) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (coordinator.isCheckingSelectedStory() || (log() && log()->isMakingRows()))
                quiet.restart();
        }
    }
};

void report(benchmark::State &state, const bench::InterfaceStallMeter &stalls)
{
    state.counters["longestStallMs"] = stalls.longestMs();
    state.counters["longestThreadMs"] = stalls.longestThreadMs();
}

// The workspace made and shown the first time, the long story selected as the app left it.
void BM_FirstShow(benchmark::State &state)
{
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        Workspace workspace;
        workspace.coordinator.selectStory(longStoryID);
        workspace.settle();
        state.ResumeTiming();
        stalls.start();
        workspace.make();
        workspace.view->show();
        workspace.settle();
        stalls.stop();
        state.counters["rows"] = double(workspace.log()->sceneCards().size());
    }
    report(state, stalls);
}
BENCHMARK(BM_FirstShow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// From the short story to the long one, in a workspace already shown.
void BM_SelectLongStory(benchmark::State &state)
{
    Workspace workspace;
    workspace.coordinator.selectStory(shortStoryID);
    workspace.make();
    workspace.view->show();
    workspace.settle();
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        stalls.start();
        workspace.coordinator.selectStory(longStoryID);
        workspace.settle();
        stalls.stop();
        state.PauseTiming();
        state.counters["rows"] = double(workspace.log()->sceneCards().size());
        workspace.coordinator.selectStory(shortStoryID);
        workspace.settle();
        state.ResumeTiming();
    }
    report(state, stalls);
}
BENCHMARK(BM_SelectLongStory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A current-scene character edit saved (written and synced) while the Cast pane shows, and the
// story's checks of the result.
void BM_CharacterEditSaved(benchmark::State &state)
{
    Workspace workspace;
    workspace.coordinator.selectStory(longStoryID);
    workspace.make();
    workspace.view->show();
    workspace.view->setPane(StoryReaderPane::cast);
    workspace.settle();
    bench::InterfaceStallMeter stalls;
    int edit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StoryCharacterPresentation mara;
        for (const StoryCharacterPresentation &character : workspace.coordinator.castPresentations()) {
            if (character.sourceName == u"Mara"_s)
                mara = character;
        }
        StoryCharacterEditDraft draft(mara);
        draft.profile.insert(u"role"_s, u"Keeper %1"_s.arg(++edit));
        state.ResumeTiming();
        stalls.start();
        if (!QCoro::waitFor(workspace.coordinator.saveCharacterEdit(draft, workspace.coordinator.workspaceRevision())))
            state.SkipWithError("the edit was not saved");
        workspace.settle();
        stalls.stop();
    }
    report(state, stalls);
}
BENCHMARK(BM_CharacterEditSaved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
