// A contract call as every call site makes it: a fresh hardened context with the six contract
// modules evaluated, then one expression over a story record of 20 scenes. Target: at most
// 20 ms on one core. The modules are stand-ins written as rule code is (many small functions
// over the input, evaluated but mostly not run), in two sizes for the six together: 96 KB, what
// the rules are expected to take, and 144 KB. Compiling the modules is most of the cost, about
// 0.1 ms per KB; making the engine about 2 ms.
#include "StoryContracts.h"
#include "StoryJSONBridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

QByteArray ruleFunction(int n)
{
    QByteArray body = R"(
  function rule_N(input, state) {
    var result = { id: 'rule_N', ok: true, changes: [] };
    if (!input || typeof input !== 'object') { return { ok: false, error: 'invalid input for rule_N' }; }
    var list = Array.isArray(input.items) ? input.items : [];
    for (var i = 0; i < list.length; i++) {
      var item = list[i];
      if (item && typeof item.name === 'string' && item.name.trim().length > 0) {
        result.changes.push({ name: item.name.trim().toLowerCase(), value: Number(item.value) || 0 });
      }
    }
    var keys = Object.keys(state || {}).sort();
    result.keys = keys.filter(function (key) { return key.indexOf('ach:') !== 0 && key !== 'ending_ready'; });
    result.total = result.changes.reduce(function (sum, change) { return sum + change.value; }, 0);
    return result;
  }
)";
    return body.replace("rule_N", "rule_" + QByteArray::number(n));
}

// A module of about `kilobytes` KB defining `global`, whose `run` walks the story's scenes.
QByteArray module(const char *global, int kilobytes)
{
    QByteArray source = "var " + QByteArray(global) + " = (function () {\n  'use strict';\n";
    int n = 0;
    while (source.size() < kilobytes * 1024)
        source += ruleFunction(n++);
    source += R"(
  function run(input) {
    var record = input.record || {};
    var scenes = Array.isArray(record.scenes) ? record.scenes : [];
    var summary = { scenes: scenes.length, choices: 0, changes: [] };
    for (var i = 0; i < scenes.length; i++) {
      var scene = scenes[i] || {};
      summary.choices += Array.isArray(scene.choices) ? scene.choices.length : 0;
      summary.changes.push(rule_0({ items: scene.stateChanges }, record.authorVars).total);
    }
    return summary;
  }
  return { run: run, version: 1 };
})();
)";
    return source;
}

// A played story of 20 scenes as the record a call sends.
StoryDocument story()
{
    StoryDocument document;
    document.id = u"5A0C3E0E-8F2B-4B8C-9C1D-3E4F5A6B7C8D"_s;
    document.title = u"The Lighthouse"_s;
    document.facts.title = document.title;
    document.facts.protagonist = u"You"_s;
    document.facts.goal = u"Find the keeper"_s;
    document.authorVars.insert(u"courage"_s, {StoryAuthorVariable::Kind::stat, 10, u"Courage"_s, {}});
    const QString narration = u"The wind throws salt against the glass, and the lamp above you turns. "_s.repeated(20);
    for (int i = 0; i < 20; ++i) {
        StoryScene scene;
        scene.narration = narration;
        scene.choices = {StoryChoice{u"Climb"_s, std::nullopt, {}}, StoryChoice{u"Wait"_s, std::nullopt, {}}};
        scene.chosen = u"Climb"_s;
        scene.stateChanges = {StoryStateChange{u"courage"_s, StoryAuthorVariable::Kind::stat, u"add"_s, 1, {}}};
        document.scenes.append(scene);
    }
    return document;
}

// Each module's share of the whole, in sixteenths.
struct Modules {
    explicit Modules(int totalKilobytes)
    {
        const std::pair<const char *, std::pair<const char *, int>> shares[] = {
            {"cyoa-special", {"NarvexSpecial", 2}},          {"cyoa-character-policy", {"NarvexCharacterPolicy", 2}},
            {"cyoa-social-state", {"NarvexSocialState", 1}}, {"cyoa-edit-history", {"NarvexEditHistory", 3}},
            {"cyoa-mechanics", {"NarvexMechanics", 3}},      {"story-automation", {"NativeStoryAutomation", 5}}};
        for (const auto &[name, global] : shares) {
            QFile file(dir.filePath(QString::fromLatin1(name) + u".js"_s));
            if (!file.open(QIODevice::WriteOnly)
                || file.write(module(global.first, totalKilobytes * global.second / 16)) < 0)
                std::abort();
        }
        scripts = std::make_unique<StoryContractScripts>(std::make_shared<FolderStoryContractSources>(dir.path()));
    }
    QTemporaryDir dir;
    std::unique_ptr<StoryContractScripts> scripts;
};

Modules &modules(int totalKilobytes)
{
    static std::map<int, std::unique_ptr<Modules>> sizes;
    std::unique_ptr<Modules> &entry = sizes[totalKilobytes];
    if (!entry)
        entry = std::make_unique<Modules>(totalKilobytes);
    return *entry;
}

void BM_FreshContext(benchmark::State &state)
{
    const StoryContractScripts &scripts = *modules(int(state.range(0))).scripts;
    for (auto _ : state) {
        StoryContractsContext context = scripts.makeContractsContext();
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_FreshContext)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);

void BM_ContractCall(benchmark::State &state)
{
    const StoryContractScripts &scripts = *modules(int(state.range(0))).scripts;
    JSONValue::Object input;
    input.insert(u"record"_s, jsonValue(story()));
    input.insert(u"configured"_s, JSONValue());
    const JSONValue value(input);
    for (auto _ : state) {
        JSONValue result = evaluateContract(u"NativeStoryAutomation.run(input)"_s, value, scripts);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ContractCall)->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
