// Saving a gallery of 200 images of 2 MB after one more image was added: with the store's
// per-run cache of verified content files only the new file and the manifest are written and
// nothing is read back ("bytes_written" counts what the process wrote). Loading a gallery
// of 10,000 entries, run off the main thread by its caller, must stay under 100 ms.
#include "ImageGalleryFileStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

ImageGalleryEntry entryWith(QByteArray bytes)
{
    ImageGalleryEntry entry;
    entry.image.data = std::move(bytes);
    entry.image.mimeType = u"image/png"_s;
    entry.recipe.model = GeneratedImageRecipe::Model::provider(ModelID(u"openAI:gpt-image-1"_s));
    entry.recipe.prompt = u"A lighthouse on a cliff at dusk, storm clouds, oil painting"_s;
    entry.recipe.steps = 28;
    entry.recipe.size = u"1024x1024"_s;
    entry.recipe.guidance = 3.5;
    entry.recipe.imageCount = 1;
    entry.recipe.seed = 123456789;
    return entry;
}

QByteArray distinctBytes(int index, qsizetype size)
{
    QByteArray bytes(size, char(index * 7));
    std::memcpy(bytes.data(), &index, sizeof index);
    return bytes;
}

// What this process has written so far, from the kernel's count.
qint64 bytesWrittenSoFar()
{
    QFile io(u"/proc/self/io"_s);
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar: "))
            return line.mid(7).toLongLong();
    }
    return 0;
}

ImageGalleryFileStore makeStore(const QTemporaryDir &dir)
{
    return ImageGalleryFileStore(dir.filePath(u"Gallery"_s), LocalDataTrash{});
}

void saveAfterOneNewImage(benchmark::State &state)
{
    const bool warm = state.range(0) != 0;
    QTemporaryDir dir;
    QList<ImageGalleryEntry> entries;
    for (int i = 0; i < 199; ++i)
        entries << entryWith(distinctBytes(i, 2'000'000));
    ImageGalleryFileStore store = makeStore(dir);
    store.save(entries);
    qint64 written = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QList<ImageGalleryEntry> next = entries;
        next << entryWith(distinctBytes(1000 + round++, 2'000'000));
        ImageGalleryFileStore fresh = makeStore(dir);
        ImageGalleryFileStore &saving = warm ? store : fresh;
        const qint64 before = bytesWrittenSoFar();
        state.ResumeTiming();
        saving.save(next);
        state.PauseTiming();
        written += bytesWrittenSoFar() - before;
        state.ResumeTiming();
    }
    state.counters["bytes_written"] = benchmark::Counter(double(written) / double(state.iterations()));
}
BENCHMARK(saveAfterOneNewImage)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"verified_cache"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Made once: the benchmark library calls each function several times while it sizes the run.
const QTemporaryDir &tenThousandEntryGallery()
{
    static const QTemporaryDir dir;
    static const bool saved = [] {
        QList<ImageGalleryEntry> entries;
        for (int i = 0; i < 10'000; ++i) {
            ImageGalleryEntry entry = entryWith(distinctBytes(i, 64));
            if (i % 4 == 0)
                entry.recipe.referenceImages << ImageReference{distinctBytes(i % 50, 48), u"image/jpeg"_s};
            entries << entry;
        }
        makeStore(dir).save(entries);
        return true;
    }();
    Q_UNUSED(saved);
    return dir;
}

void loadTenThousandEntries(benchmark::State &state)
{
    const QTemporaryDir &dir = tenThousandEntryGallery();
    for (auto _ : state) {
        ImageGalleryFileStore store = makeStore(dir);
        benchmark::DoNotOptimize(store.load());
    }
}
BENCHMARK(loadTenThousandEntries)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The manifest's share of that load: decoding and checking it without the content files.
void readTenThousandEntryManifest(benchmark::State &state)
{
    QTemporaryDir dir;
    QList<ImageGalleryEntry> entries;
    for (int i = 0; i < 10'000; ++i)
        entries << entryWith(distinctBytes(i, 64));
    ImageGalleryFileStore store = makeStore(dir);
    store.save(entries);
    QFile file(store.manifestPath());
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    for (auto _ : state)
        benchmark::DoNotOptimize(ImageGalleryManifest::read(bytes));
    state.counters["manifest_bytes"] = double(bytes.size());
}
BENCHMARK(readTenThousandEntryManifest)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
