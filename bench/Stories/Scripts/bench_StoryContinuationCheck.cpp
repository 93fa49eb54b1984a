// The continuation check as an import runs it, with the shipped story scripts: 200 and 1,000
// recorded scenes, each with a Special turn receipt and followed by an edit-history event;
// /1 also offers the Special in a choice of every scene, each such choice checked by the scripts.
// Target: the check grows linearly, and 1,000 scenes with Special choices take at most 1 s.
// "contexts" counts the script contexts one check makes. Choice contracts and effect parsing
// accept here.
#include "StoryContinuationCheck.h"
#include "StoryContinuationOperations.h"
#include "SpecialTurnStory.h"
#include "StoryNativeProfile.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

StoryDocument generatedStory(int scenes, bool specialChoices)
{
    StoryDocument story;
    story.id = u"bench"_s;
    story.title = u"The Lighthouse"_s;
    story.facts.plotPoints = *bench::parsedJSON(R"([{"id":"letter","beat":"A letter","at":20},{"id":"storm",
        "beat":"The storm","at":0.5,"timing":"progress"}])")
                                  .arrayValue();
    return bench::withSpecialTurns(std::move(story), scenes, specialChoices);
}

StoryContinuationOperations operations()
{
    return continuationOperations();
}

void BM_ContinuationCheck(benchmark::State &state)
{
    const StoryDocument story = generatedStory(int(state.range(0)), state.range(1) != 0);
    const StoryContinuationOperations checks = operations();
    const StoryContractScripts &scripts = StoryContractScripts::shared();
    if (!continuationReport(story, true, checks).reasons.isEmpty())
        state.SkipWithError("the generated story has reasons");
    const qsizetype before = scripts.contextsMade();
    for (auto _ : state)
        benchmark::DoNotOptimize(continuationReport(story, true, checks));
    state.counters["contexts"] = double(scripts.contextsMade() - before) / double(state.iterations());
}
BENCHMARK(BM_ContinuationCheck)
    ->ArgNames({"scenes", "specialChoices"})
    ->ArgsProduct({{200, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
