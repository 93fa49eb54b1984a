// A contract call with the program's own modules, as every call site makes it: a fresh hardened
// context with the six compiled-in modules, then one expression over a story of 20 scenes with
// Special receipts and an edit history of five events. Target: at most 20 ms on one core.
#include "StoryContracts.h"
#include "StoryJSONBridge.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

JSONValue member(const JSONValue &value, const QString &key)
{
    return value.objectValue() ? value.objectValue()->value(key) : JSONValue();
}

JSONValue with(const JSONValue &value, const QString &key, const JSONValue &newValue)
{
    JSONValue::Object members = value.objectValue() ? *value.objectValue() : JSONValue::Object();
    members.insert(key, newValue);
    return JSONValue(members);
}

// The story's record with receipts in every scene, a Special of three uses and a cooldown, and
// an edit history of five setup edits at scenes 4, 8, … 20.
JSONValue story()
{
    StoryDocument document;
    document.id = u"5A0C3E0E-8F2B-4B8C-9C1D-3E4F5A6B7C8D"_s;
    document.title = u"The Lighthouse"_s;
    document.facts.title = document.title;
    document.facts.protagonist = u"You"_s;
    document.facts.goal = u"Find the keeper"_s;
    JSONValue::Object special;
    special.insert(u"id"_s, JSONValue(u"flare"_s));
    special.insert(u"label"_s, JSONValue(u"Flare"_s));
    special.insert(u"maxUses"_s, JSONValue(3));
    special.insert(u"cooldownTurns"_s, JSONValue(2));
    document.facts.special = JSONValue(special);
    document.authorCast = {StoryCastMember{u"Mara"_s, std::nullopt, {}, {}}};
    const QString narration = u"The wind throws salt against the glass, and the lamp above you turns. "_s.repeated(20);
    JSONValue record = jsonValue(document);
    const JSONValue emptyScene =
        jsonValue(StoryScene{narration, {}, {}, {StoryChoice{u"Climb"_s, {}, {}}}, false, {}, {}, {}, {}, {}});
    const StoryContractScripts &scripts = StoryContractScripts::shared();
    JSONValue::Object input;
    input.insert(u"record"_s, record);
    input.insert(u"id"_s, JSONValue(u"base"_s));
    record = evaluateContract(
        u"NarvexEditHistory.attach(input.record,NarvexEditHistory.create(input.record,{id:input.id,afterScene:0}))"_s,
        JSONValue(input), scripts);
    JSONValue::Array scenes;
    for (int i = 1; i <= 20; ++i) {
        JSONValue::Object receipt;
        receipt.insert(u"abilityId"_s, i % 7 == 0 ? JSONValue(u"flare"_s) : JSONValue());
        receipt.insert(u"turnId"_s, JSONValue(u"turn-%1"_s.arg(i)));
        receipt.insert(u"acknowledged"_s, JSONValue(true));
        scenes.append(with(emptyScene, u"narvex.special.v1"_s, JSONValue(receipt)));
        record = with(record, u"scenes"_s, JSONValue(scenes));
        if (i % 4 == 0) {
            JSONValue::Object edit;
            edit.insert(u"previous"_s, record);
            edit.insert(
                u"candidate"_s,
                with(record, u"facts"_s, with(member(record, u"facts"_s), u"goal"_s, JSONValue(u"Goal %1"_s.arg(i)))));
            edit.insert(u"id"_s, JSONValue(u"edit-%1"_s.arg(i)));
            record = evaluateContract(
                u"(function(){const H=NarvexEditHistory,history=input.previous[H.KEY],authored=H.project(history,Number.MAX_SAFE_INTEGER),before=H.setupOf(input.previous),requested=H.setupOf(input.candidate);const plan=NarvexCharacterPolicy.plan(input.previous,{scope:'starting-setup',candidate:input.candidate,active:true,origins:input.previous.authorCast.map(row=>row.name)});if(!plan.ok)throw Error('The setup edit was refused.');const setup=H.applyPatch(authored.setup,H.patchSetup(before,requested));if(JSON.stringify(setup)===JSON.stringify(authored.setup))return input.candidate;const effects=H.effectsForSetup(before,requested,plan);return H.attach(input.candidate,H.append(history,{id:input.id,expectedRevision:authored.revision,afterScene:input.previous.scenes.length,setup,effects}));})()"_s,
                JSONValue(edit), scripts);
        }
    }
    return record;
}

void BM_FreshContext(benchmark::State &state)
{
    for (auto _ : state) {
        StoryContractsContext context = StoryContractScripts::shared().makeContractsContext();
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_FreshContext)->Unit(benchmark::kMillisecond);

void BM_SpecialStatus(benchmark::State &state)
{
    const JSONValue record = story();
    JSONValue::Object input;
    input.insert(u"record"_s, record);
    input.insert(u"configured"_s, member(member(record, u"facts"_s), u"special"_s));
    const JSONValue value(input);
    for (auto _ : state) {
        StorySpecialStatus status = decodeSpecialStatus(
            evaluateContract(u"NarvexSpecial.deriveSpecialState(input.record,input.configured)"_s, value));
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_SpecialStatus)->Unit(benchmark::kMillisecond);

void BM_SetupSnapshots(benchmark::State &state)
{
    const JSONValue history = member(story(), u"narvex.editHistory.v1"_s);
    for (auto _ : state) {
        JSONValue result = evaluateContract(
            u"[input.baseline.setup,...input.events.map(event=>NarvexEditHistory.project(input,event.afterScene,event.sequence).setup)]"_s,
            history);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SetupSnapshots)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
