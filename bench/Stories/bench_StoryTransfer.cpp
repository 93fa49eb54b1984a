// A playthrough of 256 pictures totalling 64 MiB (noise, so PNG cannot shrink them): reading
// it as a story file, storing it as a new story in an on-disk library, and exporting the story
// again, each within 10 s on one core. Also a 32 MiB page of unclosed "<script" tags, which
// the edition scanner must get through within 1 s.
#include <QCoro/QCoroTask>

#include "StoryFileImport.h"
#include "StoryLibraryStore.h"
#include "StoryMediaReferences.h"
#include "StoryPlaythroughExport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

// The picture limit is 64 MiB in total: 256 pictures, each a little under 256 KiB, come out just
// below it, so raising this count or the side length would push the story past that size.
constexpr int pictureCount = 256;
constexpr int side = 295; // 295 × 295 RGB noise: just under 256 KiB as PNG

// The generator comes by reference so that its state advances from one picture to the next; a copy
// would give every picture the same noise.
QByteArray noisePicture(QRandomGenerator &random)
{
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        // Format_RGB32 stores one 32-bit word per pixel and expects the top byte to be 0xff, so
        // only the low 24 bits are random.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// The story, with one scene per picture, and its pictures by local reference.
struct LargeStory {
    // Each scene's image holds a key of the hash below, and that match is what lets the loader
    // find the picture.
    StoryDocument document;
    QHash<QString, QByteArray> pictures;
};

const LargeStory &largeStory()
{
    // Built on the first call and then shared by reference. The fixed seed makes the noise, and
    // with it the file sizes, the same in every run.
    static const LargeStory story = [] {
        QRandomGenerator random(88);
        LargeStory result;
        result.document.id = QStringLiteral("large-story");
        result.document.title = QStringLiteral("The Lighthouse");
        result.document.facts.title = result.document.title;
        result.document.facts.protagonist = QStringLiteral("You");
        result.document.facts.goal = QStringLiteral("Find the keeper");
        result.document.createdAt = 1767225600123;
        result.document.updatedAt = 1767225600456;
        for (int i = 0; i < pictureCount; ++i) {
            // The path is only a lookup key; no file with this name is written or read here.
            const QString reference = QStringLiteral("/library/media/picture-%1.png").arg(i);
            result.pictures.insert(reference, noisePicture(random));
            StoryScene scene;
            scene.narration = QStringLiteral("The wind throws salt against the glass, and the lamp turns.");
            scene.choices = {StoryChoice{QStringLiteral("Climb toward the lamp room"), {}}};
            scene.image = reference;
            result.document.scenes.append(scene);
        }
        return result;
    }();
    return story;
}

StoryPictureLoader loader()
{
    // The lambda captures nothing and goes back to the static story on each call, so it can
    // outlive this function. An unknown reference gives nullopt; a known one gives a QByteArray
    // that shares its data with the hash.
    return [](const QString &reference) -> std::optional<QByteArray> {
        const auto &pictures = largeStory().pictures;
        const auto it = pictures.constFind(reference);
        return it == pictures.cend() ? std::nullopt : std::optional(*it);
    };
}

const QByteArray &playthrough()
{
    // Exported once and kept, so the reading and storing benchmarks work on the same bytes.
    static const QByteArray file = exportPlaythrough(largeStory().document, loader());
    return file;
}

void BM_ExportPlaythrough(benchmark::State &state)
{
    for (auto _ : state) {
        QByteArray file = exportPlaythrough(largeStory().document, loader());
        benchmark::DoNotOptimize(file.size());
    }
    state.counters["fileMiB"] = double(playthrough().size()) / (1024 * 1024);
}

void BM_ReadPlaythroughFile(benchmark::State &state)
{
    for (auto _ : state) {
        StoryTransferImport import = parseStoryFile(playthrough());
        benchmark::DoNotOptimize(import.assets.size());
    }
    // Totalled from a separate parse after the timed loop. The loop's range is a member of a
    // temporary, which keeps the whole import alive until the loop ends.
    std::int64_t total = 0;
    for (const QByteArray &picture : parseStoryFile(playthrough()).assets)
        total += picture.size();
    state.counters["pictureMiB"] = double(total) / (1024 * 1024);
}

void BM_StoreTransferredStory(benchmark::State &state)
{
    // Declared before the library so that it is destroyed after it: the directory is removed only
    // once the store is gone.
    QTemporaryDir folder;
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = folder.path() + QStringLiteral("/Stories");
    StoryLibraryStore library(std::move(configuration));
    // Parsed once ahead of the loop, so the timing covers storing alone.
    StoryTransferImport import = parseStoryFile(playthrough());
    import.document.id = QStringLiteral("copy");
    for (auto _ : state) {
        // waitFor runs the event loop until the coroutine has finished, and the callback answers
        // true whenever it is asked.
        StoryDocument stored =
            QCoro::waitFor(library.importTransferred(import.document, import.assets, [] { return true; }));
        benchmark::DoNotOptimize(stored.scenes.size());
        // Deleting is kept out of the timing. Without it, later iterations would meet the copy
        // stored by the one before.
        state.PauseTiming();
        library.deleteStory(stored.id);
        state.ResumeTiming();
    }
}

void BM_ScanUnclosedScriptTags(benchmark::State &state)
{
    // Each repeat is 28 bytes and never reaches a closing bracket, which gives about 1.2 million
    // open tags. A scanner that searched to the end of the page from every one of them would take
    // quadratic time.
    QByteArray page = "<html>";
    while (page.size() < 32 * 1024 * 1024)
        page += "<script id='narvex-edition' ";
    for (auto _ : state) {
        // Both outcomes count, a refusal as well as a result; only the time taken matters.
        try {
            parseStoryFile(page);
        } catch (const std::exception &) {
        }
    }
}

} // namespace

BENCHMARK(BM_ExportPlaythrough)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadPlaythroughFile)->Unit(benchmark::kMillisecond)->Iterations(3);
// Measured by the wall clock, because time spent waiting in the event loop does not show up as CPU
// time of this thread.
BENCHMARK(BM_StoreTransferredStory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ScanUnclosedScriptTags)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    // The transferred import resumes from the event loop.
    QCoreApplication app(argc, argv);
    // Takes the benchmark flags it recognises out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
