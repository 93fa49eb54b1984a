// The memory of reading a story file near the 128 MiB limit, in every form, accepted or
// refused, each read from disk by openStoryFile: "peakMiB" is the resident high-water mark above
// what was resident before, "ratio" that over the file's size. Target: a ratio of at most 2 for
// every file, and a refusal that comes early ("ms").
//   BM_RefuseManyScenes, BM_RefuseEdition: 400,000 small scenes in 128 MiB, as a story and as an
//     HTML edition (far past the 4 MiB a story may hold without its pictures).
//   BM_DraftManyScenes/N: a Draft JSON whose draft holds N small scenes (400,000 in 72 MB,
//     700,000 in 127 MB).
//   BM_LongNarration/form: one narration of 127 MiB as a story (0), in an HTML edition (1), and
//     a draft whose premise is 100 MiB (2).
//   BM_Pictures/N/kind: a playthrough carrying N pictures of 5.9 MiB (16: 125.5 MB, over the
//     64 MiB all pictures may take; 10: within it): one pixel and a long comment each, a PNG's
//     text chunk (0) or a JPEG's comments (2), which a decoder would read as text, or noise
//     (1), which decodes to its pixels. BM_PicturesInForm/form/N: the same pictures inline in
//     the scenes of a story (0), and the playthrough in an HTML edition (1).
//   BM_ImportManyScenes: a story of 20,000 short scenes read and stored as a new story in an
//     on-disk library ("readPeakMiB" for the read alone, "heldMiB" what stays resident with the
//     story read).
// Run one benchmark a process (--benchmark_filter): memory freed by one stays resident for the
// next.
#include <QCoro/QCoroTask>

#include "PeakMemory.h"
#include "StoryFileImport.h"
#include "StoryLibraryStore.h"
#include "StoryTransferError.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>

#include <malloc.h>

using namespace tessary;

namespace {

constexpr qsizetype mebibyte = 1024 * 1024;

const QByteArray lighthouseScene =
    "{\"narration\":\"The wind throws salt against the glass, and the lamp turns with a slow groan. Mara waits on "
    "the stairs.\",\"choices\":[{\"text\":\"Climb toward the lamp room\"},{\"text\":\"Ask Mara about the "
    "keeper\"}],"
    "\"summary\":\"You climb while the storm grows.\",\"chosen\":\"Climb toward the lamp room\"}";

// A scene of about 185 bytes, numbered.
QByteArray shortScene(qsizetype n)
{
    return "{\"narration\":\"The lamp turns with a slow groan; Mara waits on the stairs. Salt on the glass. "
           + QByteArray::number(n)
           + "\",\"choices\":[{\"text\":\"Climb toward the lamp room\"},{\"text\":\"Ask about the keeper\"}]}";
}

const QByteArray storyHead =
    "{\"facts\":{\"title\":\"The Lighthouse\",\"protagonist\":\"Ada\",\"goal\":\"Find the keeper\",\"tone\":\"\"},"
    "\"title\":\"The Lighthouse\",\"scenes\":[";

// Canonical story JSON of small scenes up to about `totalBytes`.
QByteArray manyScenes(qsizetype totalBytes)
{
    QByteArray story;
    story.reserve(totalBytes + 4096);
    story += storyHead;
    bool first = true;
    while (story.size() + lighthouseScene.size() + 16 < totalBytes) {
        if (!first)
            story += ',';
        first = false;
        story += lighthouseScene;
    }
    story += "]}";
    return story;
}

QByteArray edition(const QByteArray &story)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>The Lighthouse</title></head>"
           "<body><script id=\"narvex-edition\" type=\"application/json\">"
           "{\"kind\":\"narvex-edition\",\"schemaVersion\":1,\"story\":"
           + story + "}</script></body></html>\n";
}

QByteArray storyOfScenes(qsizetype scenes)
{
    QByteArray story = storyHead;
    for (qsizetype n = 0; n < scenes; ++n) {
        if (n > 0)
            story += ',';
        story += shortScene(n);
    }
    return story + "]}";
}

QByteArray draftOfScenes(qsizetype scenes)
{
    QByteArray draft = "{\"format\":\"narvex-draft\",\"version\":1,\"draft\":";
    draft += storyOfScenes(scenes);
    return draft + "}";
}

// One narration of `bytes` in a story (form 0), an edition of it (1), or a draft whose premise
// it is (2).
QByteArray longNarration(int form, qsizetype bytes)
{
    const QByteArray text(bytes, 'w');
    if (form == 2)
        return "{\"format\":\"narvex-draft\",\"version\":1,\"draft\":{\"facts\":{\"title\":\"The Lighthouse\"},"
               "\"premise\":\""
               + text + "\"}}";
    const QByteArray story = storyHead + "{\"narration\":\"" + text + "\",\"choices\":[]}]}";
    return form == 1 ? edition(story) : story;
}

quint32 crc32Of(QByteArrayView bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of one pixel made `bytes` long by a comment, distinct for each `n`.
QByteArray largePicture(int n, qsizetype bytes)
{
    static const QByteArray pixel = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    QByteArray data = "Comment" + QByteArray(1, '\0') + QByteArray(bytes - pixel.size() - 12 - 8, char('a' + n));
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    const QByteArray typed = "tEXt" + data;
    chunk += typed;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32Of(typed), crc.data());
    chunk += crc;
    return pixel.first(33) + chunk + pixel.sliced(33);
}

// A JPEG of one pixel made about `bytes` long by comments of 64 KiB, distinct for each `n`.
QByteArray commentedJPEG(int n, qsizetype bytes)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(0xff2080c0u);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    QByteArray comments;
    constexpr qsizetype length = 65'000;
    while (comments.size() + length + 2 + jpeg.size() < bytes)
        comments +=
            QByteArray("\xff\xfe", 2) + char(length >> 8) + char(length & 0xff) + QByteArray(length - 2, char('a' + n));
    return jpeg.first(2) + comments + jpeg.sliced(2);
}

// A PNG of noise (nothing to compress) of about `bytes`, distinct for each `n`: it decodes into
// as many pixels as a photograph of its size would.
QByteArray noisePicture(int n, qsizetype bytes)
{
    const int side = int(std::sqrt(double(bytes) / 3.0));
    QImage image(side, side, QImage::Format_RGB888);
    QRandomGenerator random(quint32(n + 1));
    for (int y = 0; y < side; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), image.bytesPerLine() / 4);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(0);
    writer.write(image);
    return png;
}

// The pictures a file carries: one pixel and a long comment (a PNG's text chunk, or a JPEG's
// comments), or noise.
enum class PictureKind { pngComment, noise, jpegComments };

// `count` distinct pictures of 5.9 MiB of a kind.
QList<QByteArray> largePictures(int count, PictureKind kind)
{
    QList<QByteArray> made;
    for (int n = 0; n < count; ++n) {
        if (kind == PictureKind::noise)
            made.append(noisePicture(n, qsizetype(5.9 * mebibyte) - 4096));
        else if (kind == PictureKind::jpegComments)
            made.append(commentedJPEG(n, qsizetype(5.9 * mebibyte)));
        else
            made.append(largePicture(n, qsizetype(5.9 * mebibyte)));
    }
    return made;
}

QByteArray pictures(int count, PictureKind kind = PictureKind::pngComment)
{
    QByteArray file = "{\"format\":\"narvex-playthrough\",\"version\":1,\"assets\":{";
    const QList<QByteArray> made = largePictures(count, kind);
    const QByteArray mime = kind == PictureKind::jpegComments ? "image/jpeg" : "image/png";
    for (int n = 0; n < count; ++n) {
        const QByteArray &picture = made[n];
        if (n > 0)
            file += ',';
        file += "\"sha256:" + QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex() + "\":{\"mime\":\""
                + mime + "\",\"base64\":\"" + picture.toBase64() + "\"}";
    }
    file += "},\"story\":" + storyOfScenes(1) + "}";
    return file;
}

// The same pictures carried inline, as "data:" URIs of the scenes that show them (form 0), or
// the playthrough in an HTML edition (form 1).
QByteArray picturesInForm(int form, int count)
{
    if (form == 1)
        return edition(pictures(count));
    QByteArray story = storyHead;
    const QList<QByteArray> made = largePictures(count, PictureKind::pngComment);
    for (int n = 0; n < count; ++n) {
        const QByteArray &picture = made[n];
        if (n > 0)
            story += ',';
        story += shortScene(n).chopped(1) + ",\"image\":\"data:image/png;base64," + picture.toBase64() + "\"}";
    }
    return story + "]}";
}

QString written(const QTemporaryDir &folder, const QByteArray &bytes)
{
    const QString path = folder.filePath(QStringLiteral("story.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Reads the file `make` gives until it is refused or read, once.
void measure(benchmark::State &state, const std::function<QByteArray()> &make)
{
    QTemporaryDir folder;
    qsizetype size = 0;
    QString path;
    {
        const QByteArray bytes = make();
        size = bytes.size();
        path = written(folder, bytes);
    }
    if (path.isEmpty()) {
        state.SkipWithError("the file could not be written");
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    double peak = 0;
    QString outcome;
    for (auto _ : state) {
        malloc_trim(0);
        bench::PeakMemoryMeter meter;
        meter.start();
        try {
            const StoryTransferImport import = openStoryFile(url);
            outcome = QStringLiteral("read, %1 scenes").arg(import.document.scenes.size());
        } catch (const StoryTransferError &error) {
            outcome = error.message();
        }
        peak = std::max(peak, meter.peakMiB());
    }
    state.SetLabel(outcome.toStdString());
    state.counters["fileMiB"] = double(size) / mebibyte;
    state.counters["peakMiB"] = peak;
    state.counters["ratio"] = peak * mebibyte / double(size);
}

void BM_RefuseManyScenes(benchmark::State &state)
{
    measure(state, [] { return manyScenes(128 * mebibyte); });
}

void BM_RefuseEdition(benchmark::State &state)
{
    measure(state, [] { return edition(manyScenes(127 * mebibyte - 200)); });
}

void BM_DraftManyScenes(benchmark::State &state)
{
    measure(state, [&] { return draftOfScenes(state.range(0)); });
}

void BM_LongNarration(benchmark::State &state)
{
    const int form = int(state.range(0));
    measure(state, [&] { return longNarration(form, (form == 2 ? 100 : 127) * mebibyte); });
}

void BM_Pictures(benchmark::State &state)
{
    measure(state, [&] { return pictures(int(state.range(0)), PictureKind(state.range(1))); });
}

void BM_PicturesInForm(benchmark::State &state)
{
    measure(state, [&] { return picturesInForm(int(state.range(0)), int(state.range(1))); });
}

void BM_ImportManyScenes(benchmark::State &state)
{
    QTemporaryDir folder;
    const QByteArray bytes = storyOfScenes(state.range(0));
    const QString path = written(folder, bytes);
    StoryLibraryStore::Configuration configuration;
    configuration.rootDirectory = folder.path() + QStringLiteral("/Stories");
    StoryLibraryStore library(std::move(configuration));
    double peak = 0;
    double readPeak = 0;
    double held = 0;
    for (auto _ : state) {
        malloc_trim(0);
        bench::PeakMemoryMeter meter;
        meter.start();
        {
            const qint64 before = bench::residentBytes();
            StoryTransferImport import = openStoryFile(QUrl::fromLocalFile(path));
            readPeak = std::max(readPeak, meter.peakMiB());
            held = std::max(held, double(bench::residentBytes() - before) / mebibyte);
            const StoryDocument stored = QCoro::waitFor(
                library.importTransferred(std::move(import.document), std::move(import.assets), [] { return true; }));
            if (stored.scenes.size() != state.range(0))
                state.SkipWithError("the story was not stored whole");
            peak = std::max(peak, meter.peakMiB());
            state.PauseTiming();
            library.deleteStory(stored.id);
            state.ResumeTiming();
        }
    }
    state.counters["fileMiB"] = double(bytes.size()) / mebibyte;
    state.counters["readPeakMiB"] = readPeak;
    state.counters["heldMiB"] = held;
    state.counters["peakMiB"] = peak;
    state.counters["ratio"] = peak * mebibyte / double(bytes.size());
}

} // namespace

BENCHMARK(BM_RefuseManyScenes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RefuseEdition)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DraftManyScenes)->Arg(400'000)->Arg(700'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongNarration)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Pictures)->ArgsProduct({{10, 16}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PicturesInForm)->ArgsProduct({{0, 1}, {10, 16}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportManyScenes)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    // The stored import resumes from the event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
