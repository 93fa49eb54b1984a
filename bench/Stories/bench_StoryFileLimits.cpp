// Refusing story files over the limits: a 128 MiB story of 400,000 small scenes (far past the
// 4 MiB a story may hold without its pictures) and a 127 MiB HTML edition of the same kind,
// each read from disk by openStoryFile until it is refused. Target: the peak memory the refusal
// adds ("peakMiB", the resident high-water mark above what was resident before) stays within
// twice the file's size, and the refusal comes early ("ms").
#include "PeakMemory.h"
#include "StoryFileImport.h"
#include "StoryTransferError.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

using namespace tessary;

namespace {

constexpr qsizetype mebibyte = 1024 * 1024;

// Canonical story JSON of small scenes up to about `totalBytes`.
QByteArray manyScenes(qsizetype totalBytes)
{
    QByteArray story;
    story.reserve(totalBytes + 4096);
    story +=
        "{\"facts\":{\"title\":\"The Lighthouse\",\"protagonist\":\"Ada\",\"goal\":\"Find the keeper\",\"tone\":\"\"},"
        "\"title\":\"The Lighthouse\",\"scenes\":[";
    const QByteArray scene =
        "{\"narration\":\"The wind throws salt against the glass, and the lamp turns with a slow groan. Mara waits on "
        "the stairs.\",\"choices\":[{\"text\":\"Climb toward the lamp room\"},{\"text\":\"Ask Mara about the "
        "keeper\"}],"
        "\"summary\":\"You climb while the storm grows.\",\"chosen\":\"Climb toward the lamp room\"}";
    bool first = true;
    while (story.size() + scene.size() + 16 < totalBytes) {
        if (!first)
            story += ',';
        first = false;
        story += scene;
    }
    story += "]}";
    return story;
}

QByteArray edition(qsizetype totalBytes)
{
    const QByteArray head = "<!doctype html><html><head><meta charset=\"utf-8\"><title>The Lighthouse</title></head>"
                            "<body><script id=\"narvex-edition\" type=\"application/json\">"
                            "{\"kind\":\"narvex-edition\",\"schemaVersion\":1,\"story\":";
    const QByteArray tail = "}</script></body></html>\n";
    return head + manyScenes(totalBytes - head.size() - tail.size()) + tail;
}

void refuse(benchmark::State &state, const QByteArray &bytes)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("story.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    file.close();
    const QUrl url = QUrl::fromLocalFile(path);
    double peak = 0;
    for (auto _ : state) {
        bench::PeakMemoryMeter meter;
        meter.start();
        bool refused = false;
        try {
            openStoryFile(url);
        } catch (const StoryTransferError &) {
            refused = true;
        }
        peak = std::max(peak, meter.peakMiB());
        if (!refused)
            state.SkipWithError("the file was not refused");
    }
    state.counters["fileMiB"] = double(bytes.size()) / mebibyte;
    state.counters["peakMiB"] = peak;
}

void BM_RefuseManyScenes(benchmark::State &state)
{
    refuse(state, manyScenes(128 * mebibyte));
}

void BM_RefuseEdition(benchmark::State &state)
{
    refuse(state, edition(127 * mebibyte));
}

} // namespace

BENCHMARK(BM_RefuseManyScenes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RefuseEdition)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
