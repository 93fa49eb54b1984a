// A long story replayed without its automation: 1,000 recorded scenes applied in order to the
// state seeded from a setup with twelve characters. At most 50 ms on one core.
#include "JsonNode.h"
#include "StoryDocument.h"
#include "StorySceneApplication.h"
#include "StorySetupSeeding.h"

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

JSONValue parsed(const QString &text)
{
    return json::JsonCoding<JSONValue>::read(json::JsonNode(json::parseJson(text.toUtf8())));
}

StoryMechanicsState seededState()
{
    StoryDocument story;
    story.facts.protagonist = u"Ada"_s;
    story.facts.item = u"Lamp"_s;
    for (int i = 0; i < 12; ++i) {
        StoryCastMember member;
        member.name = u"Character %1"_s.arg(i);
        member.extensions.insert(u"look"_s, JSONValue(u"tall, grey-eyed, a scar over the left brow"_s));
        member.extensions.insert(u"hair"_s, JSONValue(u"black"_s));
        member.axes.insert(u"anger"_s, JSONValue(10));
        story.authorCast.append(member);
    }
    return seedFromSetup(story, {}, {u"role"_s, u"look"_s, u"hair"_s, u"wearing"_s, u"pose"_s, u"ref"_s});
}

// What a narrator records in a scene: three characters on stage, a place (new every fifth
// scene), relationship and meter moves, an item, two variables, a canon fact now and then.
StoryScene sceneNumber(int n)
{
    const QString a = u"Character %1"_s.arg(n % 12);
    const QString b = u"Character %1"_s.arg((n * 5 + 3) % 12);
    const QString c = u"Character %1"_s.arg((n * 7 + 1) % 12);
    const QString place = n % 5 == 0 ? u"the hall of %1"_s.arg(n) : u"the hall of %1"_s.arg(n - n % 5);
    QString text = uR"({
        "period": "evening", "timeOfDay": "after dark, by lamplight", "locationName": "%1",
        "setting": "Stone walls, a long table, the fire low.",
        "characters": [
            {"name": "%2", "wearing": "a travelling cloak", "pose": "leaning on the table", "expression": "wary",
             "ref": "portrait-%2"},
            {"name": "%3", "pose": "by the fire", "expression": "tired"},
            {"name": "%4", "present": false}],
        "you": {"wearing": "mail", "pose": "standing", "expression": "calm"},
        "inventoryChanges": [{"item": "key %5", "desc": "iron"}],
        "relationshipChanges": [{"character": "%2", "op": "add", "value": 6}, {"character": "%3", "value": 25}],
        "meterChanges": [{"character": "%2", "axis": "anger", "op": "add", "value": 4, "label": "Irritated"},
                         {"character": "you", "axis": "resolve", "value": 55}],
        "guardChanges": [{"character": "%3", "scope": "the letter", "op": "set", "value": 30}],
        "canonChanges": [{"kind": "fact", "text": "Fact number %5 about the hall.", "subjects": ["%2"]}],
        "encounter": {"id": "draught", "guidance": "A cold draught."}
    })"_s.arg(place, a, b, c, QString::number(n % 3 == 0 ? n : n % 40));
    StoryScene scene;
    scene.extensions = *parsed(text).objectValue();
    StoryStateChange gold;
    gold.name = u"gold"_s;
    gold.op = u"add"_s;
    gold.value = JSONValue(3);
    StoryStateChange flag;
    flag.name = u"met %1"_s.arg(n % 12);
    flag.value = JSONValue(true);
    scene.stateChanges = {gold, flag};
    return scene;
}

void BM_ApplyScenes(benchmark::State &state)
{
    const StoryMechanicsState seeded = seededState();
    QList<StoryScene> scenes;
    for (int n = 1; n <= int(state.range(0)); ++n)
        scenes.append(sceneNumber(n));
    const StoryCharacterFields fields{{u"role"_s, u"look"_s, u"hair"_s, u"wearing"_s}, {u"look"_s, u"hair"_s}};
    qsizetype bibleEntries = 0;
    for (auto _ : state) {
        StoryMechanicsState replayed = seeded;
        for (qsizetype i = 0; i < scenes.size(); ++i)
            applyScene(scenes.at(i), i + 1, replayed, fields);
        bibleEntries = replayed.bible.size();
        benchmark::DoNotOptimize(replayed.sceneCount);
    }
    state.counters["bibleEntries"] = double(bibleEntries);
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_ApplyScenes)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK_MAIN();
