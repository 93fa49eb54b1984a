// A whole story replayed as every turn replays it, with the shipped story scripts: 200 and 1,000
// recorded scenes, an edit history with an event every 100 scenes, a Special used every 40th
// scene. Target: the replay grows linearly and 1,000 scenes take at most 2 s on one core.
// "contexts" counts the script contexts one replay makes; BM_ContractsContext gives the cost of
// one, so their product over the replay's time is the share spent creating script engines.
// BM_ReplaySpecialTurns replays the played story the turn and edit benchmarks share, with a
// Special receipt and an edit-history event after every scene (SpecialTurnStory.h).
#include "SpecialTurnStory.h"
#include "StoryContracts.h"
#include "StoryEditHistory.h"
#include "StoryMechanicsReplay.h"
#include "StorySpecialChecks.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

JSONValue parsed(const char *text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(QByteArray(text))));
}

StoryScene sceneNumber(int n)
{
    StoryScene scene;
    scene.narration = u"The tide turns again, scene %1, and the keeper's lamp still burns."_s.arg(n);
    scene.choices = {StoryChoice{u"Press on"_s, std::nullopt, {}}, StoryChoice{u"Rest"_s, std::nullopt, {}}};
    scene.chosen = u"Press on"_s;
    scene.stateChanges.append(StoryStateChange{u"courage"_s, std::nullopt, u"add"_s, JSONValue(1), {}});
    JSONValue::Array cast;
    for (int i = 0; i < 3; ++i)
        cast.append(JSONValue(JSONValue::Object{{u"name"_s, JSONValue(u"Character %1"_s.arg((n + i) % 6))},
                                                {u"present"_s, JSONValue(true)}}));
    scene.extensions.insert(u"characters"_s, JSONValue(cast));
    scene.extensions.insert(u"locationName"_s, JSONValue(u"Place %1"_s.arg(n / 5 % 30)));
    return scene;
}

StoryDocument generatedStory(int scenes)
{
    StoryDocument story;
    story.id = u"bench"_s;
    story.title = u"The Lighthouse"_s;
    story.facts.title = story.title;
    story.facts.protagonist = u"Ada"_s;
    story.facts.goal = u"Find the keeper"_s;
    story.facts.special = parsed(R"({"id":"gust","label":"Gust","maxUses":50})");
    story.facts.plotPoints = *parsed(R"([{"id":"letter","beat":"A letter","at":20},{"id":"storm","beat":"The storm",
        "at":0.5,"timing":"progress","strength":"forced","role":"climax"}])")
                                  .arrayValue();
    story.authorVars.insert(u"courage"_s, StoryAuthorVariable{StoryAuthorVariable::Kind::stat, JSONValue(0), {}, {}});
    for (int i = 0; i < 6; ++i) {
        StoryCastMember member;
        member.name = u"Character %1"_s.arg(i);
        member.extensions.insert(u"look"_s, JSONValue(u"tall, grey-eyed"_s));
        story.authorCast.append(member);
    }
    story = createEditHistoryAtStart(story, u"base"_s);
    for (int n = 1; n <= scenes; ++n) {
        StoryScene scene = sceneNumber(n);
        if (n % 40 == 0)
            scene.extensions.insert(u"narvex.special.v1"_s,
                                    *makeSpecialTurnEvent(story, story.facts.special, u"gust"_s, u"turn-%1"_s.arg(n)));
        story.scenes.append(scene);
        if (n % 100 == 0)
            story = appendEditHistoryEvent(
                story,
                parsed(
                    R"({"inventoryChanges":[{"item":"Rope"}],"variables":{"definitions":{"calm":{"type":"stat","value":1}}}})"),
                u"event-%1"_s.arg(n));
    }
    story.scenes.last().chosen.reset();
    return story;
}

void BM_Replay(benchmark::State &state)
{
    const StoryDocument story = generatedStory(int(state.range(0)));
    const StoryContractScripts &scripts = StoryContractScripts::shared();
    replay(story); // reads the modules and the policy's field lists once
    const qsizetype before = scripts.contextsMade();
    for (auto _ : state)
        benchmark::DoNotOptimize(replay(story));
    state.counters["contexts"] = double(scripts.contextsMade() - before) / double(state.iterations());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Replay)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ReplaySpecialTurns(benchmark::State &state)
{
    StoryDocument story;
    story.id = u"played"_s;
    story.title = u"The Lighthouse"_s;
    story = bench::withSpecialTurns(std::move(story), int(state.range(0)));
    replay(story);
    for (auto _ : state)
        benchmark::DoNotOptimize(replay(story));
}
BENCHMARK(BM_ReplaySpecialTurns)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ContractsContext(benchmark::State &state)
{
    const StoryContractScripts &scripts = StoryContractScripts::shared();
    for (auto _ : state)
        benchmark::DoNotOptimize(scripts.makeContractsContext());
}
BENCHMARK(BM_ContractsContext)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
