// One automation run, as the replay makes one per recorded scene, on a large story: 50 plot
// points, 50 encounters, 200 variables, armed triggers and open threads. Target: at most 2 ms on
// one core. The input is encoded once; the run is the script call, its input text parsed, and the
// host reading the answer into a state.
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

QByteArray largeStoryInput(bool replay)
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
    QByteArray vars = "{";
    for (int i = 0; i < 200; ++i)
        vars += QByteArray(i ? "," : "") + R"("var-)" + QByteArray::number(i) + R"(":{"type":"stat","value":)"
                + QByteArray::number(i % 5) + R"(,"desc":"A counter"})";
    vars += R"(,"met":{"type":"flag","value":true,"desc":""}})";
    QByteArray triggers = "{";
    QByteArray order = "[";
    for (int i = 0; i < 12; ++i) {
        const QByteArray id = "\"trig-" + QByteArray::number(i) + "\"";
        triggers += QByteArray(i ? "," : "") + id
                    + (i % 2 ? R"(:{"prob":0.2,"consequence":"A knock","armedAt":1})"
                             : R"(:{"type":"threshold","var":"var-7","value":4,"armedAt":1})");
        order += QByteArray(i ? "," : "") + id;
    }
    triggers += "}";
    order += "]";
    QByteArray threads = "[";
    for (int i = 0; i < 20; ++i)
        threads += QByteArray(i ? "," : "") + R"({"id":"thr_)" + QByteArray::number(i)
                   + R"(","status":"open","title":"A thread"})";
    threads += "]";

    QByteArray random = "[";
    for (int i = 0; i <= 50; ++i)
        random += QByteArray(i ? "," : "") + QByteArray::number((i * 37 % 100) / 100.0);
    random += "]";
    const QByteArray input =
        R"({"defaults":{"trust":20},"protagonist":"You","replay":)" + QByteArray(replay ? "true" : "false")
        + R"(,"facts":{"title":"The Long Road","endingMode":"arc","targetScenes":40,"plotPoints":)" + plots
        + R"(,"achievements":[{"id":"steady","requirement":{"kind":"var","name":"var-3","value":9}}],"encounters":)"
        + encounters + R"(,"endings":[{"id":"home","requirement":{"kind":"flag","name":"home"}}]},)"
        + R"("scene":{"narration":"The fog lifts over the harbor.","plotPointsHit":["plot-3","plot-9"],)"
        + R"("threadChanges":[{"op":"advance","id":"thr_4","note":"Closer"}]},)" + R"("state":{"vars":)" + vars
        + R"(,"relationships":{"mara":15},"meters":{"mara":{"trust":40}},"characterAliases":{},"sceneCount":12,)"
        + R"("encounterLog":{},"triggers":)" + triggers + R"(,"threads":)" + threads
        + R"(,"world":{"locationName":"Harbor","timeOfDay":"dusk","period":"evening","inventory":[],)"
        + R"("characters":{"mara":{"name":"Mara","present":true}}}},"triggerOrder":)" + order + R"(,"triggerRolls":)"
        + (replay ? QByteArray("[]") : QByteArray("[0.1,0.5,0.9,0.3,0.7,0.2,0.8,0.4]")) + R"(,"random":)"
        + (replay ? QByteArray("[]") : random) + "}";
    // The host's form: compact, keys sorted.
    return json::encode(parsedValue(input), json::compactSortedForm);
}

// The road the host takes: the answer read from the engine's objects.
void BM_AutomationRun(benchmark::State &state)
{
    const bool replay = state.range(0) != 0;
    const QByteArray input = largeStoryInput(replay);
    StoryAutomationSession session;
    for (auto _ : state) {
        const JSONValue output = session.answer(input);
        StoryScene scene;
        StoryMechanicsState mechanics;
        applyAutomationOutput(output, scene, mechanics, replay);
        benchmark::DoNotOptimize(mechanics);
    }
}
BENCHMARK(BM_AutomationRun)->ArgName("replay")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The road of a replay: the facts apart, read once by the session and then reused.
void BM_AutomationRunFacts(benchmark::State &state)
{
    const bool replay = state.range(0) != 0;
    JSONValue::Object whole = *parsedValue(largeStoryInput(replay)).objectValue();
    StoryAutomationInput input;
    input.facts = json::encode(whole.take(u"facts"_s), json::compactSortedForm);
    input.withoutFacts = json::encode(JSONValue(whole), json::compactSortedForm);
    StoryAutomationSession session;
    for (auto _ : state) {
        const JSONValue output = session.answer(input);
        StoryScene scene;
        StoryMechanicsState mechanics;
        applyAutomationOutput(output, scene, mechanics, replay);
        benchmark::DoNotOptimize(mechanics);
    }
}
BENCHMARK(BM_AutomationRunFacts)->ArgName("replay")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same run through its JSON text, for comparison.
void BM_AutomationRunText(benchmark::State &state)
{
    const bool replay = state.range(0) != 0;
    const QByteArray input = largeStoryInput(replay);
    StoryAutomationSession session;
    for (auto _ : state) {
        const QByteArray output = session.run(input);
        StoryScene scene;
        StoryMechanicsState mechanics;
        applyAutomationOutput(output, scene, mechanics, replay);
        benchmark::DoNotOptimize(mechanics);
    }
}
BENCHMARK(BM_AutomationRunText)->ArgName("replay")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
