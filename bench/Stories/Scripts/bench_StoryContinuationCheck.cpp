// The continuation check as an import runs it, with the shipped story scripts: 200 and 1,000
// recorded scenes, each with a Special turn receipt and followed by an edit-history event.
// Target: the check grows linearly; the figure at 1,000 scenes decides whether its callers run
// it off the interface thread (above 500 ms). Choice contracts and effect parsing accept here.
#include "StoryContinuationCheck.h"
#include "StoryContinuationOperations.h"
#include "StoryEditHistory.h"
#include "StoryNativeProfile.h"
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

StoryDocument generatedStory(int scenes)
{
    StoryDocument story;
    story.id = u"bench"_s;
    story.title = u"The Lighthouse"_s;
    story.facts.title = story.title;
    story.facts.protagonist = u"Ada"_s;
    story.facts.goal = u"Find the keeper"_s;
    story.facts.special = parsed(R"({"id":"gust","label":"Gust","maxUses":5000})");
    story.facts.plotPoints = *parsed(R"([{"id":"letter","beat":"A letter","at":20},{"id":"storm","beat":"The storm",
        "at":0.5,"timing":"progress"}])")
                                  .arrayValue();
    story.authorCast.append(StoryCastMember{u"Mara"_s, {}, {}, {}});
    story = createEditHistoryAtStart(story, u"base"_s);
    const JSONValue effects = parsed(R"({"inventoryChanges":[{"item":"Rope"}]})");
    for (int n = 1; n <= scenes; ++n) {
        StoryScene scene;
        scene.narration = u"The tide turns again, scene %1."_s.arg(n);
        scene.choices = {StoryChoice{u"Press on"_s, std::nullopt, {}}, StoryChoice{u"Rest"_s, std::nullopt, {}}};
        scene.chosen = u"Press on"_s;
        scene.extensions.insert(u"mechanicsVersion"_s, JSONValue(2));
        scene.extensions.insert(u"narvex.special.v1"_s,
                                *makeSpecialTurnEvent(story, story.facts.special, u"gust"_s, u"turn-%1"_s.arg(n)));
        story.scenes.append(scene);
        story = appendEditHistoryEvent(story, effects, u"event-%1"_s.arg(n));
    }
    return story;
}

StoryContinuationOperations operations()
{
    return continuationOperations();
}

void BM_ContinuationCheck(benchmark::State &state)
{
    const StoryDocument story = generatedStory(int(state.range(0)));
    const StoryContinuationOperations checks = operations();
    const StoryContractScripts &scripts = StoryContractScripts::shared();
    if (!continuationReport(story, true, checks).reasons.isEmpty())
        state.SkipWithError("the generated story has reasons");
    const qsizetype before = scripts.contextsMade();
    for (auto _ : state)
        benchmark::DoNotOptimize(continuationReport(story, true, checks));
    state.counters["contexts"] = double(scripts.contextsMade() - before) / double(state.iterations());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ContinuationCheck)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
