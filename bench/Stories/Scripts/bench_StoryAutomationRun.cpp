// One automation run as the replay makes one per recorded scene, on a large story in mid-play:
// 50 plot points (their lifecycle recorded), 50 encounters, 200 variables, armed triggers and
// open threads. Target: at most 2 ms on one core. A run is the whole of runReplayAutomation:
// the input written from the document and the state, the script call, the answer applied; each
// run takes the state the last one left, with two variables changed, as scene application
// changes them between the runs of a replay. For comparison: live runs of the same scene in one
// session (each from the same state, so nothing the engine holds is the state's own), a live
// run as the post-scene automation makes it (a session's only run; making the session, a
// script context, is not counted), and both roads through the whole input's and answer's texts.
#include "StoryAutomationSession.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

JSONValue parsedValue(const QByteArray &text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text)), json::IntegerLiterals::exact);
}

QByteArray largeFacts()
{
    QByteArray plots = "[";
    for (int i = 0; i < 50; ++i) {
        const QByteArray n = QByteArray::number(i);
        plots += QByteArray(i ? "," : "") + R"({"id":"plot-)" + n + R"(","beat":"Beat )" + n
                 + R"( of the long road, where the keeper's lamp is seen again","at":)" + QByteArray::number(1 + i % 30)
                 + R"(,"strength":")" + (i % 5 ? "soft" : "forced") + R"(","minScenesOpen":1,"expiresAfter":6,)"
                 + R"("resolvesWhen":{"kind":"var","name":"var-)" + n + R"(","op":">=","value":3},)"
                 + R"("grants":[{"name":"var-)" + QByteArray::number(i + 100) + R"(","op":"add","value":1}]})";
    }
    plots += "]";
    QByteArray encounters = "[";
    for (int i = 0; i < 50; ++i) {
        const QByteArray n = QByteArray::number(i);
        encounters += QByteArray(i ? "," : "") + R"({"id":"enc-)" + n + R"(","guidance":"Encounter )" + n
                      + R"( drifts in with the fog","consequence":"Something follows","chance":0.3,"weight":)"
                      + QByteArray::number(1 + i % 4) + R"(,"cooldown":2,"maxFires":3,"when":{"location":"Harbor",)"
                      + R"("flag":"met","rel":{"name":"mara","op":">=","value":0}}})";
    }
    encounters += "]";
    return R"({"title":"The Long Road","protagonist":"You","goal":"Reach home","tone":"quiet","endingMode":"arc",)"
           R"("targetScenes":40,)"
           R"("plotPoints":)"
           + plots + R"(,"achievements":[{"id":"steady","requirement":{"kind":"var","name":"var-3","value":9}}],)"
           + R"("encounters":)" + encounters
           + R"(,"endings":[{"id":"home","requirement":{"kind":"flag","name":"home"}}]})";
}

StoryDocument largeStory()
{
    StoryDocument story;
    story.id = u"bench"_s;
    story.title = u"The Long Road"_s;
    story.facts = json::decode<StoryFacts>(largeFacts());
    return story;
}

StoryMechanicsState largeState()
{
    StoryMechanicsState state;
    for (int i = 0; i < 200; ++i)
        state.vars.insert(u"var-%1"_s.arg(i),
                          StoryAuthorVariable{StoryAuthorVariable::Kind::stat, JSONValue(i % 5), u"A counter"_s, {}});
    state.vars.insert(u"met"_s, StoryAuthorVariable{StoryAuthorVariable::Kind::flag, JSONValue(true), QString(), {}});
    for (int i = 0; i < 12; ++i) {
        const QString id = u"trig-%1"_s.arg(i);
        state.triggers.insert(id, parsedValue(i % 2 ? R"({"prob":0.2,"consequence":"A knock","armedAt":1})"
                                                    : R"({"type":"threshold","var":"var-7","value":4,"armedAt":1})"));
        state.triggerOrder.append(id);
    }
    for (int i = 0; i < 20; ++i)
        state.threads.append(
            parsedValue(R"({"id":"thr_)" + QByteArray::number(i) + R"(","status":"open","title":"A thread"})"));
    state.relationships.insert(u"mara"_s, 15);
    state.meters[u"mara"_s].insert(u"trust"_s, 40);
    state.characters.insert(u"mara"_s, *parsedValue(R"({"name":"Mara","present":true})").objectValue());
    state.locationName = u"Harbor"_s;
    state.timeOfDay = u"dusk"_s;
    state.period = u"evening"_s;
    state.sceneCount = 12;
    state.axes.insert(u"trust"_s, StoryMechanicsAxis{false, 20, false, u"Trust"_s, QString()});
    return state;
}

StoryScene recordedScene()
{
    return json::decode<StoryScene>(R"({"narration":"The fog lifts over the harbor.","plotPointsHit":["plot-3",)"
                                    R"("plot-9"],"threadChanges":[{"op":"advance","id":"thr_4","note":"Closer"}]})");
}

// The state in mid-play: what one replayed scene leaves, the plot lifecycle recorded.
StoryMechanicsState midPlayState(const StoryDocument &story)
{
    StoryMechanicsState state = largeState();
    StoryAutomationSession session;
    StoryScene scene = recordedScene();
    runReplayAutomation(scene, story, state, true, session);
    return state;
}

// Two variables changed, as a scene's changes are applied before its run.
void changeVariables(StoryMechanicsState &state, int round)
{
    for (const int i : {round % 200, (round * 13 + 7) % 200}) {
        StoryAuthorVariable &variable = state.vars[u"var-%1"_s.arg(i)];
        variable.value = JSONValue(round % 9);
    }
}

// A fixed stream of numbers for the live runs.
std::function<double()> numbers()
{
    return [n = 0]() mutable { return double((n++ * 37) % 100) / 100.0; };
}

void BM_ReplayRun(benchmark::State &bench)
{
    const StoryDocument story = largeStory();
    StoryMechanicsState state = midPlayState(story);
    const StoryScene recorded = recordedScene();
    StoryAutomationSession session;
    int round = 0;
    for (auto _ : bench) {
        changeVariables(state, ++round);
        StoryScene scene = recorded;
        runReplayAutomation(scene, story, state, true, session);
        benchmark::DoNotOptimize(state);
    }
}
BENCHMARK(BM_ReplayRun)->Unit(benchmark::kMicrosecond);

void BM_LiveRun(benchmark::State &bench)
{
    const StoryDocument story = largeStory();
    const StoryMechanicsState midPlay = midPlayState(story);
    const StoryScene written = recordedScene();
    StoryAutomationSession session;
    const std::function<double()> random = numbers();
    int round = 0;
    for (auto _ : bench) {
        StoryMechanicsState state = midPlay;
        changeVariables(state, ++round);
        StoryScene scene = written;
        runAutomation(scene, story, state, false, session, random);
        benchmark::DoNotOptimize(scene);
    }
}
BENCHMARK(BM_LiveRun)->Unit(benchmark::kMicrosecond);

void BM_FirstLiveRun(benchmark::State &bench)
{
    const StoryDocument story = largeStory();
    const StoryMechanicsState midPlay = midPlayState(story);
    const StoryScene written = recordedScene();
    const std::function<double()> random = numbers();
    for (auto _ : bench) {
        bench.PauseTiming();
        auto session = std::make_unique<StoryAutomationSession>();
        StoryMechanicsState state = midPlay;
        StoryScene scene = written;
        bench.ResumeTiming();
        runAutomation(scene, story, state, false, *session, random);
        benchmark::DoNotOptimize(scene);
        bench.PauseTiming();
        session.reset();
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_FirstLiveRun)->Unit(benchmark::kMicrosecond);

// The same runs through the whole input's text and the answer's text, for comparison.
void BM_RunThroughText(benchmark::State &bench)
{
    const bool replay = bench.range(0) != 0;
    const StoryDocument story = largeStory();
    const StoryMechanicsState midPlay = midPlayState(story);
    const StoryScene recorded = recordedScene();
    StoryAutomationSession session;
    const std::function<double()> random = numbers();
    int round = 0;
    for (auto _ : bench) {
        StoryMechanicsState state = midPlay;
        changeVariables(state, ++round);
        StoryScene scene = recorded;
        const QByteArray output = session.run(automationInput(scene, story, state, replay, random));
        applyAutomationOutput(output, scene, state, replay);
        benchmark::DoNotOptimize(state);
    }
}
BENCHMARK(BM_RunThroughText)->ArgName("replay")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
