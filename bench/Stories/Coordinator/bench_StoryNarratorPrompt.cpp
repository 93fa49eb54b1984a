// The narrator's two messages for a long story, as a turn builds them once the story has been
// replayed: 200 and 1,000 scenes, 60 characters, a canon ledger and a story bible, a limited
// Special. Target: at most 20 ms at 1,000 scenes on one core (BM_TurnMessages/1000), with a
// stated context window of 128,000 and with an unknown one. The replay itself is outside every
// measurement (its own target is bench_StoryMechanicsReplay's).
#include "JsonCoding.h"
#include "StoryMechanicsReplay.h"
#include "StoryNarratorPrompt.h"
#include "StoryNarratorSnapshot.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Size of the name pool shared by the cast and the scenes. The cast loop walks it once and name()
// wraps at it, so a name used in a scene is also in the author's cast.
constexpr int characters = 60;

JSONValue parsed(const QString &text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text.toUtf8())),
                                             json::IntegerLiterals::exact);
}

QString name(int i)
{
    // The remainder lets callers pass a running scene number: 60 gives Character 0 again and 1000
    // gives Character 40.
    return u"Character %1"_s.arg(i % characters);
}

// Builds the story from the scene count alone, with no randomness, so repeated runs measure the
// same input. The count must be at least 1, because the last scene is changed at the end.
StoryDocument generatedStory(int scenes)
{
    StoryDocument story;
    story.id = u"bench"_s;
    story.title = u"The Long Tide"_s;
    story.tone = u"Adventure"_s;
    story.opening = u"The harbour wakes to a storm that will not end."_s;
    story.facts.title = story.title;
    story.facts.protagonist = u"Ada"_s;
    story.facts.companion = u"Mara"_s;
    story.facts.item = u"a brass lantern"_s;
    story.facts.goal = u"Find the keeper"_s;
    story.facts.tone = story.tone;
    story.facts.endingMode = u"arc"_s;
    story.facts.special = parsed(u"{\"id\":\"gust\",\"label\":\"Gust\",\"desc\":\"Calls the wind\",\"maxUses\":500}"_s);
    QString entities;
    for (int i = 0; i < characters; ++i) {
        StoryCastMember member;
        member.name = name(i);
        member.extensions.insert(u"look"_s, JSONValue(u"tall, grey-eyed, a coat of salt-stained wool"_s));
        // Multiples of 7 (0, 7, up to 56) become the 9 smugglers; the other 51 are sailors.
        member.extensions.insert(u"role"_s, JSONValue(i % 7 ? u"Sailor"_s : u"Smuggler"_s));
        story.authorCast.append(member);
        // The comma goes before each entry except the first, so the joined text fits between JSON
        // braces without a trailing comma.
        entities += (i ? u","_s : u""_s) + u"\"e%1\":\"%2 of the harbour\""_s.arg(i).arg(name(i));
    }
    // The entities are substituted last, so nothing inside them can be taken for a place marker.
    story.extensions.insert(u"tessary.canon.v1"_s,
                            parsed(u"{\"version\":1,\"revision\":%1,\"entities\":{%2},\"facts\":{},"
                                   "\"relationships\":{},\"cast\":{}}"_s.arg(scenes)
                                       .arg(entities)));
    story.extensions.insert(u"tessaryStoryline"_s,
                            JSONValue(u"Ada followed the keeper's trail through the flooded quarter."_s));
    // Counting starts at 1, so the scene number in the texts matches the scene's place in the
    // story.
    for (int n = 1; n <= scenes; ++n) {
        StoryScene scene;
        scene.narration = u"The tide turns again in scene %1. Rain hammers the slates while the lamp swings "
                          u"above the quay and the crowd presses toward the boats."_s.arg(n);
        scene.summary = u"In scene %1 Ada questioned %2 about the keeper."_s.arg(n).arg(name(n));
        scene.choices = {StoryChoice{u"Press on"_s, std::nullopt, {}}, StoryChoice{u"Rest"_s, std::nullopt, {}}};
        scene.chosen = u"Press on"_s;
        JSONValue::Array present;
        // Three neighbours in the pool, wrapping at its end: scene 59 has Characters 59, 0 and 1.
        // They are distinct as long as the pool holds at least three names.
        for (int i = 0; i < 3; ++i)
            present.append(
                JSONValue(JSONValue::Object{{u"name"_s, JSONValue(name(n + i))}, {u"present"_s, JSONValue(true)}}));
        scene.extensions.insert(u"characters"_s, JSONValue(present));
        scene.extensions.insert(u"locationName"_s, JSONValue(n % 2 ? u"Harbor"_s : u"Lighthouse"_s));
        // The event text is new in each scene, while the rule text repeats every 50 scenes: 1,000
        // scenes carry 50 different rules, 20 times each.
        scene.extensions.insert(u"canonChanges"_s, parsed(u"[{\"kind\":\"event\",\"text\":\"Event of scene %1\"},"
                                                          "{\"kind\":\"rule\",\"text\":\"Rule %2\"}]"_s.arg(n)
                                                              .arg(n % 50)));
        story.scenes.append(scene);
    }
    // Leaves the newest scene undecided, since the measured turn supplies the action for it.
    story.scenes.last().chosen.reset();
    return story;
}

// Keeps a story beside the state replayed from it, because the prompt functions take both and the
// two must match.
struct Replayed {
    StoryDocument story;
    StoryMechanicsState state;
};

// The first call builds both stories, whichever count it asks for, and later calls return
// references that stay valid until exit. Any count other than 200 gets the 1,000-scene story, so a
// new benchmark size needs its own branch here.
const Replayed &replayed(int scenes)
{
    const auto make = [](int count) {
        Replayed made{generatedStory(count), {}};
        made.state = replay(made.story);
        return made;
    };
    static const Replayed shorter = make(200);
    static const Replayed longer = make(1000);
    return scenes == 200 ? shorter : longer;
}

void turnMessages(benchmark::State &state, std::optional<std::int64_t> contextWindow)
{
    const Replayed &story = replayed(int(state.range(0)));
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QList<ChatMessage> messages = makeTurnMessages(story.story, u"Press on"_s, contextWindow, &story.state);
        // The UTF-8 conversion is part of the measured time. The size is overwritten on each pass,
        // so the counter reports one turn's bytes and not a sum.
        bytes = messages.at(0).content.toUtf8().size() + messages.at(1).content.toUtf8().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}

void BM_TurnMessages(benchmark::State &state)
{
    turnMessages(state, 128000);
}
BENCHMARK(BM_TurnMessages)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_TurnMessagesUnknownWindow(benchmark::State &state)
{
    turnMessages(state, std::nullopt);
}
BENCHMARK(BM_TurnMessagesUnknownWindow)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same turn text with the snapshot's answer made beforehand: what the assembly costs beside
// narratorSnapshot, which BM_Snapshot times alone.
void BM_TurnTextSnapshotAside(benchmark::State &state)
{
    const Replayed &story = replayed(int(state.range(0)));
    // Made once before the loop, with the same keys, limit and action that BM_Snapshot uses, so
    // the two timings can be set side by side.
    const QString answer = narratorSnapshot(story.state, narratorSnapshotProfileKeys(),
                                            narratorSnapshotCap - narratorSnapshotMargin, u"Press on"_s);
    const auto snapshot = [&answer](const StoryMechanicsState &, const QSet<QString> &, qsizetype, const QString &) {
        return answer;
    };
    for (auto _ : state) {
        // Built anew on each pass, so the system prompt's cost is counted here too.
        const QString systemPrompt = narratorSystemPrompt(story.story);
        benchmark::DoNotOptimize(
            narratorTurnText(story.story, u"Press on"_s, 128000, &story.state, systemPrompt, snapshot).size());
    }
}
BENCHMARK(BM_TurnTextSnapshotAside)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State &state)
{
    const Replayed &story = replayed(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(narratorSnapshot(story.state, narratorSnapshotProfileKeys(),
                                                  narratorSnapshotCap - narratorSnapshotMargin, u"Press on"_s)
                                     .size());
}
BENCHMARK(BM_Snapshot)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // Outside every measurement: the generated stories' replays.
    replayed(200);
    replayed(1000);
    // Takes the benchmark flags out of the arguments. The replays have run by now, so even a
    // filtered run pays for both stories.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
