// Decoding and validating a story file, and writing it back, for stories of 200 to 1,000
// scenes: each under 100 ms at 1,000 scenes on one core, growing linearly with the scenes.
#include "StoryDocument.h"

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// A played story: each scene with about 1.5 KB of narration, three choices (one locked), two
// state changes, an illustration and the records a turn leaves in its extensions.
StoryDocument makeStory(int sceneCount)
{
    StoryDocument document;
    document.id = u"5A0C3E0E-8F2B-4B8C-9C1D-3E4F5A6B7C8D"_s;
    document.title = u"The Lighthouse at the End of the World"_s;
    document.tone = u"Eerie"_s;
    document.facts.title = document.title;
    document.facts.protagonist = u"You"_s;
    document.facts.goal = u"Find the keeper before the storm breaks"_s;
    document.facts.tone = document.tone;
    document.facts.targetScenes = 40;
    document.authorVars.insert(u"hasKey"_s, {StoryAuthorVariable::Kind::flag, false, u"The key"_s, {}});
    document.authorVars.insert(u"courage"_s, {StoryAuthorVariable::Kind::stat, 10, u"Courage"_s, {}});
    document.authorCast = {StoryCastMember{u"Mara"_s, JSONValue(34), {{u"trust"_s, 40}}, {}}};
    document.opening = u"A storm at the lighthouse."_s;
    document.seed = document.opening;
    document.createdAt = 1767225600123;
    document.updatedAt = 1767229200456.5;
    document.extensions.insert(u"tessaryIllustrates"_s, true);
    const QString narration =
        u"The wind throws salt against the glass, and the lamp above you turns with a slow, patient groan. "
        "Mara waits on the stairs, one hand on the rail, the other holding a lantern that has seen better "
        "nights. \"The keeper never left,\" she says. \"Not once in thirty years.\" Below, the sea gnaws at "
        "the rocks; café tables from the old inn lie scattered on the shingle. "_s.repeated(4);
    for (int i = 0; i < sceneCount; ++i) {
        StoryScene scene;
        scene.narration = narration;
        scene.imagePrompt = u"lighthouse interior, storm, lantern light, spiral stairs"_s;
        scene.image = u"file:///home/user/.local/share/Tessary/Stories/Media/c3RvcnktMQ/scene-%1.png"_s.arg(i);
        scene.choices = {
            StoryChoice{u"Climb toward the lamp room"_s, std::nullopt, {}},
            StoryChoice{u"Ask Mara about the keeper"_s, std::nullopt, {}},
            StoryChoice{u"Open the locked door"_s, JSONValue(JSONValue::Object{{u"flag"_s, u"hasKey"_s}}), {}}};
        scene.requestId = u"4C1F0E57-4B8B-4C55-9D51-%1"_s.arg(i, 12, 10, QLatin1Char('0'));
        scene.chosen = u"Climb toward the lamp room"_s;
        scene.summary = u"You climb while the storm grows."_s;
        scene.stateChanges = {StoryStateChange{u"courage"_s, StoryAuthorVariable::Kind::stat, u"add"_s, 1, {}},
                              StoryStateChange{u"hasKey"_s, std::nullopt, u"set"_s, true, {}}};
        scene.extensions.insert(
            u"tessary.turnUndo.v1"_s,
            JSONValue(JSONValue::Object{{u"version"_s, 1}, {u"draft"_s, false}, {u"chosen"_s, u"Wait"_s}}));
        scene.extensions.insert(
            u"mechanics"_s,
            JSONValue(JSONValue::Object{{u"relationships"_s, JSONValue::Array{JSONValue(JSONValue::Object{
                                                                 {u"name"_s, u"Mara"_s}, {u"delta"_s, 3}})}}}));
        document.scenes.append(std::move(scene));
    }
    return document;
}

void BM_DecodeAndValidate(benchmark::State &state)
{
    const QByteArray file = makeStory(int(state.range(0))).encodedJSON();
    for (auto _ : state) {
        StoryDocument document = StoryDocument::decoded(file);
        benchmark::DoNotOptimize(document.scenes.size());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * file.size());
    state.counters["fileBytes"] = double(file.size());
}

void BM_ValidateAndWrite(benchmark::State &state)
{
    const StoryDocument document = makeStory(int(state.range(0)));
    for (auto _ : state) {
        QByteArray file = document.encodedJSON();
        benchmark::DoNotOptimize(file.data());
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_DecodeAndValidate)->DenseRange(200, 1000, 200)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_ValidateAndWrite)->DenseRange(200, 1000, 200)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
