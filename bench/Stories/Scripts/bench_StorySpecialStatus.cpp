// The Special's status of the largest story the library accepts: 1,000 played scenes (each with
// a Special turn receipt and followed by an edit-history event) whose narration fills the story
// file to just under 128 MiB. Target: well inside the scripts' 5 s limit per step, so that a
// slower machine still reads a valid story; "peakMiB" is what the status adds to the resident
// memory at its highest.
#include "PeakMemory.h"
#include "SpecialTurnStory.h"
#include "StorySpecialChecks.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype largestStoryBytes = 134'217'728;

StoryDocument largestStory()
{
    StoryDocument story;
    story.id = u"largest"_s;
    story.title = u"The Lighthouse"_s;
    story = bench::withSpecialTurns(std::move(story), 1000);
    const qsizetype spare = largestStoryBytes - story.encodedJSON().size() - 64 * 1024;
    const QString padding = u"The wind throws salt against the glass. "_s.repeated(spare / 1000 / 40);
    for (StoryScene &scene : story.scenes)
        scene.narration += padding;
    return story;
}

void BM_LargestStorySpecialStatus(benchmark::State &state)
{
    const StoryDocument story = largestStory();
    const qsizetype bytes = story.encodedJSON().size();
    double peak = 0;
    for (auto _ : state) {
        bench::PeakMemoryMeter meter;
        meter.start();
        const StorySpecialStatus status = deriveSpecialStatus(story, story.facts.special);
        peak = std::max(peak, meter.peakMiB());
        if (!status.ok)
            state.SkipWithError(qPrintable(status.reason));
    }
    state.counters["storyMiB"] = double(bytes) / (1024 * 1024);
    state.counters["peakMiB"] = peak;
}
BENCHMARK(BM_LargestStorySpecialStatus)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
