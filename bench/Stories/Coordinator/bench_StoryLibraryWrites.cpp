// The story library's writes the user asks for one at a time, through the coordinator, on an
// on-disk library holding a played story of 1,000 scenes showing 200 stored pictures: a rename,
// Undo Last Turn, a new draft's save, the transfer policy's save (Recheck), an illustration's
// result recorded in its scene, deleting the story, and the local data cleanup's hold over the
// library while it is listed. Each is timed from the action until the
// list shows what was written, the views' reads of the selected story included.
// Target: the interface thread never keeps its event loop waiting for more than 16 ms
// ("longestStallMs": the longest wall-clock stretch without a turn; "longestThreadMs": the
// longest stretch of its own processor time, InterfaceStall.h). BM_ViewsReadAfterAChange gives the
// views' reads alone.
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "CoordinatorServices.h"
#include "InMemoryCredentialStore.h"
#include "InterfaceStall.h"
#include "ProviderRegistry.h"
#include "ProviderSettingsStore.h"
#include "SpecialTurnStory.h"
#include "StoryCoordinator.h"
#include "StoryLibraryStore.h"
#include "StoredPictures.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

constexpr int storedPictures = 200;
constexpr int playedScenes = 1000;

StoryDocument playedStory(const QString &id)
{
    StoryDocument story;
    story.id = id;
    story.title = u"The Lighthouse"_s;
    story.opening = u"A storm."_s;
    story.createdAt = 1767225600123;
    story.updatedAt = 1767225600456;
    story = bench::withSpecialTurns(story, playedScenes);
    story.scenes.last().requestId = u"scene-latest"_s;
    return story;
}

struct Library {
    QTemporaryDir folder;
    std::shared_ptr<StoryLibraryStore> store;
    bench::CoordinatorServices services;
    std::unique_ptr<StoryCoordinator> coordinator;

    explicit Library(int stories = 1)
    {
        StoryLibraryStore::Configuration configuration;
        configuration.rootDirectory = folder.path() + u"/Stories"_s;
        store = std::make_shared<StoryLibraryStore>(configuration);
        for (int index = 0; index < stories; ++index)
            bench::withStoredPictures(*store, playedStory(u"played-%1"_s.arg(index)), storedPictures);
        coordinator = std::make_unique<StoryCoordinator>(services.configuration(store));
        QCoro::waitFor(coordinator->loadLibrary());
        settle();
    }

    // The selected story's checks known, as they are when its commands are offered.
    void settle()
    {
        coordinator->compatibilityNotice();
        while (coordinator->isCheckingSelectedStory())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // Turns the event loop until `done` holds, then reads what the views read.
    void until(const std::function<bool()> &done)
    {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(coordinator->scenePresentations().size());
        benchmark::DoNotOptimize(coordinator->latestScene().has_value());
        benchmark::DoNotOptimize(coordinator->libraryPresentations().size());
    }

    StoryDocument selected() const { return *coordinator->selectedStory(); }
};

template <class Action>
void timed(benchmark::State &state, bench::InterfaceStallMeter &stalls, Action action)
{
    state.ResumeTiming();
    stalls.start();
    action();
    stalls.stop();
    state.PauseTiming();
}

void report(benchmark::State &state, const bench::InterfaceStallMeter &stalls)
{
    state.counters["longestStallMs"] = stalls.longestMs();
    state.counters["longestThreadMs"] = stalls.longestThreadMs();
}

// What the views' reads alone hold the loop for once the story has changed: the part of each
// figure below that is not the write's.
void BM_ViewsReadAfterAChange(benchmark::State &state)
{
    Library library;
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        timed(state, stalls, [&] {
            library.coordinator->invalidateCaches();
            library.until([] { return true; });
        });
        library.settle();
        state.ResumeTiming();
    }
    report(state, stalls);
}
BENCHMARK(BM_ViewsReadAfterAChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool renamed(StoryCoordinator &coordinator, const QString &title)
{
    return bench::succeeded([&] { return coordinator.renameStory(title, coordinator.workspaceRevision()); });
}

void BM_Rename(benchmark::State &state)
{
    Library library;
    bench::InterfaceStallMeter stalls;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString title = u"The Lighthouse %1"_s.arg(++round);
        timed(state, stalls, [&] {
            if (!renamed(*library.coordinator, title))
                state.SkipWithError("the story was not renamed");
            library.until([&] { return library.selected().title == title; });
        });
        library.settle();
        state.ResumeTiming();
    }
    report(state, stalls);
}
BENCHMARK(BM_Rename)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_UndoLastTurn(benchmark::State &state)
{
    Library library;
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        const qsizetype scenes = library.selected().scenes.size();
        if (!library.coordinator->canEditCharacters())
            state.SkipWithError("Undo is not offered");
        timed(state, stalls, [&] {
            library.coordinator->undoLastTurn();
            library.until([&] {
                return library.selected().scenes.size() < scenes || library.coordinator->errorMessage().has_value();
            });
        });
        if (library.coordinator->errorMessage())
            state.SkipWithError("the turn was not undone");
        library.settle();
        state.ResumeTiming();
    }
    report(state, stalls);
}
BENCHMARK(BM_UndoLastTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// With no narrator model the draft is saved and listed, and its opening turn refused.
void BM_NewDraft(benchmark::State &state)
{
    Library library;
    bench::InterfaceStallMeter stalls;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        library.coordinator->startNewStory();
        StorySetupDraft setup = library.coordinator->setup();
        setup.title = u"Harbour %1"_s.arg(++round);
        setup.premise = u"A bell rings under the water."_s;
        setup.tone = u"Mystery"_s;
        library.coordinator->setSetup(setup);
        const qsizetype listed = library.coordinator->documents().size();
        timed(state, stalls, [&] {
            if (!library.coordinator->beginStory())
                state.SkipWithError("the draft was not begun");
            library.until(
                [&] { return library.coordinator->documents().size() > listed && library.coordinator->isIdle(); });
        });
        state.ResumeTiming();
    }
    report(state, stalls);
}
BENCHMARK(BM_NewDraft)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A copy whose transfer policy names an older profile, rechecked and saved with the current one.
void BM_RecheckCompatibility(benchmark::State &state)
{
    Library library;
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        StoryDocument older = library.selected();
        older.extensions.insert(u"transferPolicy"_s, JSONValue(JSONValue::Object{
                                                         {u"profile"_s, JSONValue(u"native-shared-contracts-v2"_s)}}));
        library.coordinator->saveDocument(older);
        library.settle();
        if (!library.coordinator->canRecheckCompatibility())
            state.SkipWithError("Recheck is not offered");
        const double before = library.selected().updatedAt;
        timed(state, stalls, [&] {
            library.coordinator->recheckCompatibility(library.coordinator->workspaceRevision());
            library.until([&] {
                return library.selected().updatedAt != before || library.coordinator->errorMessage().has_value();
            });
        });
        state.ResumeTiming();
    }
    report(state, stalls);
}
BENCHMARK(BM_RecheckCompatibility)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A picture already stored becomes the latest scene's image: the story written with it.
void BM_IllustrationResult(benchmark::State &state)
{
    Library library;
    bench::InterfaceStallMeter stalls;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GeneratedImage image;
        image.data = bench::picturePNG(1000 + ++round);
        image.mimeType = u"image/png"_s;
        const QString storyID = library.selected().id;
        const QUrl location = QCoro::waitFor(library.store->storeIllustration(image, storyID, u"scene-latest"_s));
        timed(state, stalls, [&] {
            auto record = [&]() -> QCoro::Task<bool> {
                try {
                    co_await library.coordinator->storeIllustrationResult(location, storyID, u"scene-latest"_s,
                                                                          library.store);
                    co_return true;
                } catch (...) {
                    co_return false;
                }
            };
            if (!QCoro::waitFor(record()))
                state.SkipWithError("the picture was not recorded");
            library.until([&] { return library.selected().scenes.last().image == location.toLocalFile(); });
        });
        state.ResumeTiming();
    }
    report(state, stalls);
}
BENCHMARK(BM_IllustrationResult)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The selected story goes with its 200 pictures; the next one is selected.
void BM_DeleteStory(benchmark::State &state)
{
    Library library(3);
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        const QString deleted = library.selected().id;
        timed(state, stalls, [&] {
            library.coordinator->deleteSelectedStory();
            library.until([&] {
                return library.coordinator->selectedStoryID() != deleted || library.coordinator->errorMessage();
            });
        });
        if (library.coordinator->errorMessage())
            state.SkipWithError("the story was not deleted");
        library.settle();
        state.ResumeTiming();
    }
    report(state, stalls);
}
BENCHMARK(BM_DeleteStory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The local data cleanup's hold over the library asked for while a listing of it is under way
// (the list read again, as after private mode ends): the cleanup waits, turning the loop, until
// no write of the library is under way, then holds it, as its check and hold do.
void BM_CleanupHoldAfterAListing(benchmark::State &state)
{
    Library library(3);
    bench::InterfaceStallMeter stalls;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<QCoro::Task<>> listing;
        timed(state, stalls, [&] {
            listing.emplace(library.coordinator->loadLibrary());
            library.until([&] { return !library.coordinator->cleanupHold().hasWriters(); });
            library.coordinator->setHeldByCleanup(true);
        });
        library.coordinator->setHeldByCleanup(false);
        QCoro::waitFor(std::move(*listing));
        library.settle();
        state.ResumeTiming();
    }
    report(state, stalls);
}
BENCHMARK(BM_CleanupHoldAfterAListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
