// The cast and the ledger of a 1,000-scene story with 100 characters, as the stories workspace
// reads them once per revision. Target: the cast and the ledger built from the revision's
// replayed state take at most 200 ms together on one core (BM_CastAndLedger); a later read of the
// same revision costs no rebuild (BM_CachedRead). BM_FirstRead adds the one replay of the
// revision, whose own target (2 s at 1,000 scenes) bench_StoryMechanicsReplay checks.
// BM_CastWithoutState is the fallback for a story that cannot be replayed, which scans the
// recorded character edits once per character.
#include "JsonCoding.h"
#include "StoryCastPresentations.h"
#include "StoryLedgerEntries.h"
#include "StoryMechanicsReplay.h"
#include "StoryPresentationCache.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

constexpr int characters = 100;

JSONValue parsed(const QString &text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text.toUtf8())));
}

QString name(int i)
{
    return u"Character %1"_s.arg(i % characters);
}

StoryDocument generatedStory(int scenes)
{
    StoryDocument story;
    story.id = u"bench"_s;
    story.title = u"The Long Tide"_s;
    story.tone = u"Adventure"_s;
    story.opening = u"The harbour wakes."_s;
    story.facts.title = story.title;
    story.facts.protagonist = u"Ada"_s;
    story.facts.goal = u"Find the keeper"_s;
    story.facts.tone = story.tone;
    story.facts.extensions.insert(
        u"kit"_s, parsed(u"{\"meters\":[{\"key\":\"stamina\",\"scale\":\"signed\",\"label\":\"Stamina\"}]}"_s));
    QString entities;
    QString relationships;
    QString cast;
    for (int i = 0; i < characters; ++i) {
        StoryCastMember member;
        member.name = name(i);
        member.extensions.insert(u"look"_s, JSONValue(u"tall, grey-eyed"_s));
        member.extensions.insert(u"role"_s, JSONValue(i % 7 ? u"Sailor"_s : u"Smuggler"_s));
        member.extensions.insert(u"entityID"_s, JSONValue(u"e%1"_s.arg(i)));
        member.extensions.insert(u"createdAt"_s, JSONValue(double(i)));
        member.axes.insert(u"trust"_s, JSONValue(double(i % 50)));
        story.authorCast.append(member);
        const QString separator = i ? u","_s : u""_s;
        entities += separator + u"\"e%1\":\"%2\""_s.arg(i).arg(name(i));
        relationships +=
            separator
            + u"\"r%1\":{\"source\":\"e%1\",\"target\":\"e%2\",\"kind\":\"owes\"}"_s.arg(i).arg((i + 1) % characters);
        cast += separator + u"\"e%1\":{\"goal\":\"Leave port\",\"status\":\"waiting\"}"_s.arg(i);
    }
    story.extensions.insert(
        u"tessary.canon.v1"_s,
        parsed(u"{\"version\":1,\"revision\":%1,\"entities\":{%2},\"facts\":{},\"relationships\":{%3},"
               "\"cast\":{%4}}"_s.arg(scenes)
                   .arg(entities, relationships, cast)));
    for (int n = 1; n <= scenes; ++n) {
        StoryScene scene;
        scene.narration = u"The tide turns again, scene %1."_s.arg(n);
        scene.choices = {StoryChoice{u"Press on"_s, std::nullopt, {}}, StoryChoice{u"Rest"_s, std::nullopt, {}}};
        scene.chosen = u"Press on"_s;
        JSONValue::Array present;
        for (int i = 0; i < 3; ++i)
            present.append(
                JSONValue(JSONValue::Object{{u"name"_s, JSONValue(name(n + i))}, {u"present"_s, JSONValue(true)}}));
        scene.extensions.insert(u"characters"_s, JSONValue(present));
        scene.extensions.insert(
            u"tessary.canonDelta.v1"_s,
            parsed(u"{\"version\":1,\"operations\":[{\"kind\":\"fact\",\"id\":\"f%1\",\"value\":\"Fact %1\"},"
                   "{\"kind\":\"entity\",\"id\":\"e%2\",\"value\":\"%3\"}]}"_s.arg(n)
                       .arg(n % characters)
                       .arg(name(n))));
        scene.extensions.insert(u"canonChanges"_s,
                                parsed(u"[{\"kind\":\"event\",\"text\":\"Event of scene %1\"},"
                                       "{\"kind\":\"rule\",\"text\":\"Rule %2\"},{\"id\":\"canon-%3-1\",\"status\":"
                                       "\"resolved\"}]"_s.arg(n)
                                           .arg(n % 50)
                                           .arg(n > 1 ? n - 1 : 1)));
        if (n % 10 == 0)
            scene.extensions.insert(
                u"narvex.characterEdits.v1"_s,
                parsed(
                    u"{\"version\":1,\"edits\":[{\"sourceName\":\"%1\",\"set\":{\"look\":\"soaked\"},\"clear\":[]}]}"_s
                        .arg(name(n))));
        story.scenes.append(scene);
    }
    story.scenes.last().chosen.reset();
    return story;
}

const StoryDocument &story()
{
    static const StoryDocument generated = generatedStory(1000);
    return generated;
}

const StoryMechanicsState &replayedState()
{
    static const StoryMechanicsState state = replay(story());
    return state;
}

void BM_CastAndLedger(benchmark::State &state)
{
    const StoryMechanicsState &mechanics = replayedState();
    const QStringList fields = StoryCharacterPresentation::profileFieldOrder();
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto cast = castPresentations(story(), &mechanics, {}, fields);
        const auto ledger = ledgerEntries(story(), &mechanics);
        rows = cast.size() + ledger.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["cast"] = double(castPresentations(story(), &mechanics, {}, fields).size());
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_CastAndLedger)->Unit(benchmark::kMillisecond);

void BM_CastWithoutState(benchmark::State &state)
{
    const QStringList fields = StoryCharacterPresentation::profileFieldOrder();
    for (auto _ : state)
        benchmark::DoNotOptimize(castPresentations(story(), nullptr, {}, fields));
}
BENCHMARK(BM_CastWithoutState)->Unit(benchmark::kMillisecond);

void BM_FirstRead(benchmark::State &state)
{
    for (auto _ : state) {
        StoryPresentationCache cache;
        benchmark::DoNotOptimize(cache.presentations(QUuid::createUuid(), story()).cast.size());
    }
}
BENCHMARK(BM_FirstRead)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CachedRead(benchmark::State &state)
{
    StoryPresentationCache cache;
    const QUuid revision = QUuid::createUuid();
    cache.presentations(revision, story());
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.presentations(revision, story()).ledger.size());
}
BENCHMARK(BM_CachedRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    replayedState(); // outside every measurement: the generated story's one replay
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
