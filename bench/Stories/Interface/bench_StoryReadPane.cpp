// The Read pane with a 1,000-scene story: how long it takes from selecting the story to its
// newest scene painted (budget 300 ms), and how long each frame of a turn takes from the
// coordinator's change to the repainted log, from the draft's appearance to the last streamed
// chunk (budget 4 ms for every one of them; the first frames, the worst, and the median of each
// turn's worst streamed frame are reported).
#include <QCoro/QCoroTask>

#include "FakeStoryWorkspaceCoordinator.h"
#include "StoryCastPresentations.h"
#include "StoryReadPane.h"
#include "StorySceneLog.h"

#include <benchmark/benchmark.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>

#include <algorithm>
#include <array>
#include <vector>

using namespace tessary;

namespace {

StoryDocument longStory(int scenes)
{
    StoryDocument story;
    story.id = QStringLiteral("long-voyage");
    story.title = QStringLiteral("The Long Voyage");
    story.opening = QStringLiteral("A ship leaves harbour for a crossing that lasts a thousand days.");
    story.tone = QStringLiteral("Adventure");
    story.facts.protagonist = QStringLiteral("Ada");
    story.updatedAt = double(QDateTime::currentMSecsSinceEpoch());
    story.createdAt = story.updatedAt;
    for (int n = 1; n <= scenes; ++n) {
        StoryScene scene;
        scene.narration = QStringLiteral("Day %1. The wind holds from the west and the crew mend the sails while the "
                                         "lookout calls the depth. ")
                              .arg(n)
                              .repeated(4);
        scene.chosen = QStringLiteral("Keep the course");
        scene.choices = {StoryChoice{QStringLiteral("Keep the course"), std::nullopt, {}},
                         StoryChoice{QStringLiteral("Turn for the islands"), std::nullopt, {}}};
        story.scenes.append(scene);
    }
    story.scenes.last().chosen.reset();
    return story;
}

// A library with a short story to start from, so that selecting the long one is what is measured.
QList<StoryDocument> library(int scenes)
{
    StoryDocument start = longStory(1);
    start.id = QStringLiteral("start");
    return {start, longStory(scenes)};
}

// The coordinator replays a story's mechanics off the interface thread once per selection and
// keeps the answer; the fake would replay on the interface thread whenever another story was read
// in between. Each story here is replayed once.
StoryMechanicsReplayer replayedOncePerStory()
{
    auto replayed = std::make_shared<QHash<QString, StoryMechanicsState>>();
    return [replayed, replayer = shippedMechanicsReplayer()](const StoryDocument &story) {
        const auto found = replayed->constFind(story.id);
        return found != replayed->cend() ? *found : *replayed->insert(story.id, replayer(story));
    };
}

// The Read pane alone, with the workspace's view state held here.
struct Pane {
    bool following = true;
    std::optional<qsizetype> reveal;
    StoryReadPane view;

    explicit Pane(StoryWorkspaceCoordinating &model)
        : view(model, host())
    {
        view.resize(1000, 900);
        view.show();
    }
    StoryReadPane::Host host()
    {
        StoryReadPane::Host host;
        host.log.isFollowing = [this] { return following; };
        host.log.setFollowing = [this](bool value) { following = value; };
        host.log.sceneToReveal = [this] { return reveal; };
        host.log.clearSceneToReveal = [this] { reveal.reset(); };
        host.log.requestBranch = [](qsizetype) {};
        host.contentHeight = [] { return 900.0; };
        return host;
    }
};

// A change is done when the event loop has nothing left of it: what one pass posts (a layout a
// resize asks for) is handled in the next. The passes are bounded, as a busy indicator's timer
// may come due in any of them.
void settle(Pane &pane)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    for (int pass = 0; pass < 8 && dispatcher->processEvents(QEventLoop::AllEvents); ++pass) {
    }
    pane.view.sceneLog()->scrollView()->viewport()->repaint();
}

void BM_LongStoryOpens(benchmark::State &state)
{
    // The fake answers as the coordinator does: a copy of the selected story per read, every card
    // made again when all are read, and only the newest when the latest is.
    test::FakeStoryWorkspaceCoordinator model(library(int(state.range(0))), replayedOncePerStory());
    // The coordinator replays a story's mechanics off the interface thread and keeps them; the
    // fake replays on first read, so one opening before the timing does that.
    model.selectStory(QStringLiteral("long-voyage"));
    (void)model.scenePresentations();
    model.selectStory(QStringLiteral("start"));
    Pane view(model);
    settle(view);
    qsizetype built = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        model.selectStory(QStringLiteral("long-voyage"));
        settle(view);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        // The long story's rows, before the next opening takes them away.
        built = view.view.sceneLog()->sceneCards().size();
        model.selectStory(QStringLiteral("start"));
        settle(view);
        state.ResumeTiming();
    }
    state.counters["built_rows"] = double(built);
}
BENCHMARK(BM_LongStoryOpens)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One frame: the coordinator's change, the layout and painting it leads to, and the log
// repainted.
template <typename Change>
double frame(Pane &pane, Change &&change)
{
    QElapsedTimer timer;
    timer.start();
    change();
    settle(pane);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Whole turns, as the coordinator runs them: the draft appears, the reply streams in chunks, and
// the scene is applied. Every frame from the draft's appearance to the last chunk counts; the
// worst of them is what the reader sees as a stall. The time of an iteration is its turn's worst
// frame. The frame that applies the scene, ending the turn, is reported apart.
void BM_StreamedTurn(benchmark::State &state)
{
    // The fake answers as the coordinator does: a copy of the selected story per read, every card
    // made again when all are read, and only the newest when the latest is.
    test::FakeStoryWorkspaceCoordinator model(library(int(state.range(0))), replayedOncePerStory());
    model.selectStory(QStringLiteral("long-voyage"));
    Pane view(model);
    settle(view);
    const QString chunk = QStringLiteral("The hatch gives way and cold air rises from the hold. ");
    constexpr int chunksPerTurn = 60;
    // The start of the turn and its first chunks, where the draft appears and settles.
    std::array<double, 4> first{};
    double worst = 0;
    double streamedWorstOfAll = 0;
    double total = 0;
    double applied = 0;
    double worstApplied = 0;
    int frames = 0;
    int turns = 0;
    // Each turn's worst frame while the reply streams, its start left out: the median of them is
    // what a typical turn shows, apart from what the machine's other work adds now and then.
    std::vector<double> streamedWorst;
    // The first turn after the story opens draws its disabled controls for the first time.
    double firstStart = -1;
    for (auto _ : state) {
        double turnWorst = frame(view, [&] {
            model.generating = true;
            model.setStreamingNarrative(QString());
        });
        if (firstStart < 0)
            firstStart = turnWorst;
        first[0] += turnWorst;
        total += turnWorst;
        ++frames;
        QString narrative;
        double chunkWorst = 0;
        for (int n = 0; n < chunksPerTurn; ++n) {
            narrative += chunk;
            const double ms = frame(view, [&] { model.setStreamingNarrative(narrative); });
            if (n + 1 < qsizetype(first.size()))
                first[n + 1] += ms;
            turnWorst = std::max(turnWorst, ms);
            chunkWorst = std::max(chunkWorst, ms);
            total += ms;
            ++frames;
        }
        streamedWorst.push_back(chunkWorst);
        streamedWorstOfAll = std::max(streamedWorstOfAll, chunkWorst);
        worst = std::max(worst, turnWorst);
        state.SetIterationTime(turnWorst / 1e3);
        StoryDocument story = *model.selectedStory();
        StoryScene scene;
        scene.narration = narrative;
        scene.choices = {StoryChoice{QStringLiteral("Go below"), std::nullopt, {}},
                         StoryChoice{QStringLiteral("Seal the hatch"), std::nullopt, {}}};
        story.scenes.last().chosen = story.scenes.last().choices.constFirst().text;
        story.scenes.append(scene);
        // In the coordinator's order: the scene is committed, the live text cleared, and the turn
        // ends, each a change of its own.
        const double ms = frame(view, [&] {
            model.replaceStory(story);
            model.setStreamingNarrative(QString());
            model.generating = false;
            Q_EMIT model.changed();
        });
        applied += ms;
        worstApplied = std::max(worstApplied, ms);
        ++turns;
    }
    const double count = std::max(1, turns);
    state.counters["start_ms"] = first[0] / count;
    state.counters["first_start_ms"] = firstStart;
    state.counters["chunk1_ms"] = first[1] / count;
    state.counters["chunk2_ms"] = first[2] / count;
    state.counters["chunk3_ms"] = first[3] / count;
    state.counters["mean_ms"] = total / std::max(1, frames);
    state.counters["worst_ms"] = worst;
    state.counters["streamed_worst_ms"] = streamedWorstOfAll;
    if (!streamedWorst.empty()) {
        std::nth_element(streamedWorst.begin(), streamedWorst.begin() + streamedWorst.size() / 2, streamedWorst.end());
        state.counters["streamed_worst_median_ms"] = streamedWorst.at(streamedWorst.size() / 2);
    }
    state.counters["applied_ms"] = applied / count;
    state.counters["worst_applied_ms"] = worstApplied;
}
BENCHMARK(BM_StreamedTurn)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
