// The Read pane with a 1,000-scene story: how long it takes from selecting the story to its
// newest scene painted (budget 300 ms), and how long one streamed chunk of a reply takes from the
// coordinator's change to the repainted log (budget 4 ms; the worst chunk is reported).
#include <QCoro/QCoroTask>

#include "FakeStoryWorkspaceCoordinator.h"
#include "StoryCastPresentations.h"
#include "StoryReadPane.h"
#include "StorySceneLog.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>

#include <algorithm>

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

// The fake copies the story and rebuilds its cards on every read; the coordinator answers from
// what it holds. This one keeps its answers until it announces a change, so that the figures are
// the views' own.
class HeldCoordinator final : public test::FakeStoryWorkspaceCoordinator {
public:
    explicit HeldCoordinator(QList<StoryDocument> library)
        : FakeStoryWorkspaceCoordinator(std::move(library), replayedOncePerStory())
    {
        connect(this, &StoryWorkspaceCoordinating::changed, this, [this] {
            m_story.reset();
            m_scenes.reset();
        });
    }
    std::optional<StoryDocument> selectedStory() const override
    {
        if (!m_story)
            m_story = FakeStoryWorkspaceCoordinator::selectedStory();
        return *m_story;
    }
    QList<StoryScenePresentation> scenePresentations() const override
    {
        if (!m_scenes)
            m_scenes = FakeStoryWorkspaceCoordinator::scenePresentations();
        return *m_scenes;
    }
    // The coordinator makes only the newest card for this, the fake every card.
    std::optional<StoryScenePresentation> latestScene() const override
    {
        std::optional<StoryDocument> story = selectedStory();
        if (!story || story->scenes.isEmpty())
            return std::nullopt;
        const qsizetype sequence = story->scenes.size();
        story->scenes = {story->scenes.constLast()};
        StoryScenePresentation card =
            makeScenePresentations(*story, {canContinue(), continuationBlockReason(), nullptr, {}}).constFirst();
        card.sequence = sequence;
        card.id = story->scenes.constLast().requestId.value_or(story->id + u'-' + QString::number(sequence));
        return card;
    }

private:
    mutable std::optional<std::optional<StoryDocument>> m_story;
    mutable std::optional<QList<StoryScenePresentation>> m_scenes;
};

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

void settle(Pane &pane)
{
    QCoreApplication::processEvents();
    pane.view.sceneLog()->scrollView()->viewport()->repaint();
}

void BM_LongStoryOpens(benchmark::State &state)
{
    HeldCoordinator model(library(int(state.range(0))));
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

void BM_StreamedChunk(benchmark::State &state)
{
    HeldCoordinator model(library(int(state.range(0))));
    model.selectStory(QStringLiteral("long-voyage"));
    Pane view(model);
    settle(view);
    model.generating = true;
    model.setStreamingNarrative(QString());
    settle(view);
    const QString chunk = QStringLiteral("The hatch gives way and cold air rises from the hold. ");
    QString narrative;
    double worst = 0;
    double refreshTotal = 0;
    double layoutTotal = 0;
    int chunks = 0;
    int worstAt = 0;
    for (auto _ : state) {
        narrative += chunk;
        if (narrative.size() > 6000)
            narrative = chunk;
        QElapsedTimer timer;
        timer.start();
        model.setStreamingNarrative(narrative);
        const double refreshed = double(timer.nsecsElapsed()) / 1e9;
        QCoreApplication::processEvents();
        const double laidOut = double(timer.nsecsElapsed()) / 1e9;
        view.view.sceneLog()->scrollView()->viewport()->repaint();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        refreshTotal += refreshed;
        layoutTotal += laidOut - refreshed;
        ++chunks;
        if (seconds > worst)
            worstAt = chunks;
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["worst_at"] = worstAt;
    state.counters["refresh_ms"] = refreshTotal * 1000 / std::max(1, chunks);
    state.counters["layout_ms"] = layoutTotal * 1000 / std::max(1, chunks);
}
BENCHMARK(BM_StreamedChunk)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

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
