// The canon block of a turn prompt for a ledger of 10,000 records within the narrator's
// 24,576-byte budget: at most 20 ms on one core. Most records do not fit, so the cost is
// that of looking at every record once.
#include "StoryCanonLedger.h"

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// A long-running story's canon: entities, facts, relationships between the entities and cast
// states, in the proportions a narrator builds them, with short and long records mixed.
StoryCanonLedger makeLedger(int records)
{
    StoryCanonLedger ledger;
    ledger.revision = 1843;
    const int entities = records * 4 / 10;
    const int facts = records * 3 / 10;
    const int relationships = records * 2 / 10;
    const int cast = records - entities - facts - relationships;
    const QString description =
        u"A weathered keeper of the northern light, café regular, wary of strangers/sailors. "_s;
    for (int i = 0; i < entities; ++i)
        ledger.entities.insert(u"entity-%1"_s.arg(i, 5, 10, QLatin1Char('0')), description.repeated(1 + i % 3));
    for (int i = 0; i < facts; ++i)
        ledger.facts.insert(u"fact-%1"_s.arg(i, 5, 10, QLatin1Char('0')),
                            u"The storm of year %1 broke the old pier and the lamp kept burning."_s.arg(1800 + i));
    for (int i = 0; i < relationships; ++i)
        ledger.relationships.insert(
            u"rel-%1"_s.arg(i, 5, 10, QLatin1Char('0')),
            {u"entity-%1"_s.arg(i % entities, 5, 10, QLatin1Char('0')),
             u"entity-%1"_s.arg((i * 7 + 1) % entities, 5, 10, QLatin1Char('0')), u"owes a debt to"_s,
             i % 5 == 0 ? JSONValue::Object{{u"since"_s, JSONValue(JSONValue::Object{{u"scene"_s, i}})}}
                        : JSONValue::Object{}});
    for (int i = 0; i < cast; ++i)
        ledger.cast.insert(u"entity-%1"_s.arg(i, 5, 10, QLatin1Char('0')),
                           {u"Find out who lit the lamp on the night of the wreck"_s, u"Soaked and suspicious"_s, {}});
    return ledger;
}

void BM_PromptText(benchmark::State &state)
{
    const StoryCanonLedger ledger = makeLedger(int(state.range(0)));
    ledger.validate();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QString block = ledger.promptText(24576);
        bytes = block.toUtf8().size();
        benchmark::DoNotOptimize(block.constData());
    }
    state.counters["blockBytes"] = double(bytes);
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_PromptText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
