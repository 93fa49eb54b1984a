// Listing a story library of 1,000 stories, one of them 1,000 scenes long, the others of a
// size that brings the library to 25, 50 and 100 MB: at most 1 s per 100 MB on one core,
// growing linearly with the total size of the story files.
#include "StoryLibraryStore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

StoryDocument story(int index, int scenes, qsizetype narrationBytes)
{
    StoryDocument document;
    document.id = QStringLiteral("story-%1").arg(index);
    document.title = QStringLiteral("The Lighthouse %1").arg(index);
    document.facts.title = document.title;
    document.facts.protagonist = QStringLiteral("You");
    document.facts.goal = QStringLiteral("Find the keeper");
    document.opening = QStringLiteral("A storm.");
    document.createdAt = 1767225600123;
    document.updatedAt = 1767225600123 + index;
    const QString narration =
        QString(narrationBytes / 60, u'x')
            .replace(u'x', QStringLiteral("The wind throws salt against the glass, \u201cnever\u201d. "));
    for (int i = 0; i < scenes; ++i) {
        StoryScene scene;
        scene.narration = narration;
        scene.choices.append(StoryChoice{QStringLiteral("Climb toward the lamp room")});
        scene.choices.append(StoryChoice{QStringLiteral("Ask Mara about the keeper")});
        document.scenes.append(scene);
    }
    return document;
}

void BM_ListLibrary(benchmark::State &state)
{
    QTemporaryDir folder;
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = folder.path() + QStringLiteral("/Stories");
    StoryLibraryStore store(configuration);
    const qsizetype totalBytes = state.range(0) * 1'000'000;
    // One story of 1,000 scenes holds a fifth of the library; 999 share the rest in 10 scenes each.
    store.save(story(0, 1000, totalBytes / 5 / 1000));
    for (int index = 1; index < 1000; ++index)
        store.save(story(index, 10, totalBytes * 4 / 5 / 999 / 10));
    qint64 bytes = 0;
    for (const QFileInfo &file : QDir(store.rootDirectory()).entryInfoList(QDir::Files))
        bytes += file.size();
    for (auto _ : state) {
        const QList<StoryDocument> stories = store.loadStories();
        if (stories.size() != 1000)
            state.SkipWithError("a story did not list");
        benchmark::DoNotOptimize(stories.size());
    }
    state.SetComplexityN(bytes);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["libraryMB"] = double(bytes) / 1e6;
}

} // namespace

BENCHMARK(BM_ListLibrary)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
