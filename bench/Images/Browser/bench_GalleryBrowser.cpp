// The gallery browser over 100, 5,000 and 10,000 images under the offscreen platform: the time
// from handing it the images to its first paint, and the time of one scroll step (a frame) with
// the tiles it has made, the most tiles on screen and in existence at once, the items that ever
// had a tile against the thumbnails decoded, the bytes the thumbnail cache holds and the
// process's resident memory. The images are 512 × 512 PNGs (eight pictures under distinct ids,
// their bytes shared as the workspace shares them); thumbnails decode on the cache's threads.
//
// BM_GalleryWheelScroll is what a user feels: 10,000 images kept in files, as the gallery's
// store keeps them (64 distinct noisy pictures), wheel-scrolled by an event every 8 ms through
// the event loop for 3 s. Its time is the longest wall-clock gap between two paints of the grid;
// beside it the 99th percentile, the gaps over 16.7 ms, and the resident memory against the
// same pane holding no images (goal: at most 1.5 times).
#include "GalleryBrowserPane.h"
#include "GalleryThumbnailCache.h"
#include "GalleryTileView.h"
#include "PrivateImageReveals.h"
#include "UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

using namespace tessary;

namespace {

class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

QList<GeneratedImage> gallery(int count)
{
    static QList<QByteArray> pictures = [] {
        QList<QByteArray> out;
        for (int i = 0; i < 8; ++i) {
            QImage image(512, 512, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(i * 40, 200, 200));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            out.append(bytes);
        }
        return out;
    }();
    QList<GeneratedImage> images;
    images.reserve(count);
    for (int i = 0; i < count; ++i) {
        GeneratedImage image;
        image.data = pictures.at(i % pictures.size());
        images.append(image);
    }
    return images;
}

GalleryBrowserPane::Actions actions()
{
    GalleryBrowserPane::Actions out;
    out.recipe = [](const QUuid &) {
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::local(QStringLiteral("bench-model"));
        recipe.prompt = QStringLiteral("a lighthouse on a cliff at dusk, long exposure");
        recipe.size = QStringLiteral("512x512");
        return std::optional(recipe);
    };
    out.modelLabel = [](const GeneratedImageRecipe::Model &) { return QStringLiteral("Bench Model"); };
    return out;
}

void waitForPaint(QWidget &widget)
{
    PaintWatch watch;
    widget.installEventFilter(&watch);
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    widget.removeEventFilter(&watch);
}

void BM_GalleryFirstPaint(benchmark::State &state)
{
    const QList<GeneratedImage> images = gallery(int(state.range(0)));
    auto defaults = UserDefaults::temporary();
    PrivateImageReveals reveals;
    int made = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        GalleryBrowserPane pane(defaults.get(), reveals, actions());
        pane.setImages(images);
        pane.resize(1200, 800);
        pane.show();
        waitForPaint(*pane.gridView()->viewport());
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        made = pane.gridView()->madeTileCount();
    }
    state.counters["tiles"] = made;
}
BENCHMARK(BM_GalleryFirstPaint)
    ->Arg(100)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_GalleryScrollFrame(benchmark::State &state)
{
    const QList<GeneratedImage> images = gallery(int(state.range(0)));
    auto defaults = UserDefaults::temporary();
    PrivateImageReveals reveals;
    GalleryBrowserPane pane(defaults.get(), reveals, actions());
    pane.setImages(images);
    pane.resize(1200, 800);
    pane.show();
    waitForPaint(*pane.gridView()->viewport());
    GalleryTileView &grid = *pane.gridView();
    QScrollBar *bar = grid.verticalScrollBar();
    const int step = std::max(bar->singleStep() * 3, 1);
    // Tiles on screen and tiles that exist, at most, over the frames; the items that ever had one.
    qsizetype mostVisible = 0;
    qsizetype mostBuilt = 0;
    QSet<int> everBuilt;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        int next = bar->value() + step;
        if (next > bar->maximum())
            next = 0;
        bar->setValue(next);
        grid.viewport()->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        const QList<int> built = grid.builtIndexes();
        qsizetype visible = 0;
        for (int index : built) {
            everBuilt.insert(index);
            if (grid.tileAt(index)->geometry().intersects(grid.viewport()->rect()))
                ++visible;
        }
        mostVisible = std::max(mostVisible, visible);
        mostBuilt = std::max(mostBuilt, built.size());
    }
    pane.thumbnails().waitForIdle(60000);
    QCoreApplication::processEvents();
    state.counters["tiles"] = grid.madeTileCount();
    state.counters["mostVisible"] = double(mostVisible);
    state.counters["mostBuilt"] = double(mostBuilt);
    state.counters["everBuilt"] = double(everBuilt.size());
    state.counters["decoded"] = pane.thumbnails().decodeCount();
    state.counters["cacheMB"] = double(pane.thumbnails().cachedBytes()) / (1024 * 1024);
    state.counters["residentMB"] = residentMegabytes();
}
BENCHMARK(BM_GalleryScrollFrame)
    ->Arg(100)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);

// Pictures in files, as the gallery's store keeps them: each of `distinct` noisy 512 × 512
// PNGs under many ids.
QList<GeneratedImage> storedGallery(const QTemporaryDir &folder, int count, int distinct)
{
    QList<StoredFile> files;
    QRandomGenerator random(7);
    for (int i = 0; i < distinct; ++i) {
        QImage image(512, 512, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgb((x + i * 13) & 0xff, (y * 2) & 0xff, int(random.bounded(64)) + i);
        }
        const QString path = folder.filePath(QStringLiteral("picture-%1.png").arg(i));
        image.save(path, "PNG");
        files.append(StoredFile{path, QFileInfo(path).size()});
    }
    QList<GeneratedImage> images;
    images.reserve(count);
    for (int i = 0; i < count; ++i) {
        GeneratedImage image;
        image.file = files.at(i % files.size());
        image.mimeType = QStringLiteral("image/png");
        images.append(image);
    }
    return images;
}

// Paint times of a widget, in wall-clock nanoseconds.
class PaintTimes : public QObject {
public:
    explicit PaintTimes(const QElapsedTimer &clock)
        : m_clock(clock)
    {}
    QList<qint64> times;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            times.append(m_clock.nsecsElapsed());
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer &m_clock;
};

void BM_GalleryWheelScroll(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir folder;
    const QList<GeneratedImage> images = storedGallery(folder, count, 64);
    auto defaults = UserDefaults::temporary();
    PrivateImageReveals reveals;
    double emptyMB = 0;
    {
        GalleryBrowserPane empty(defaults.get(), reveals, actions());
        empty.resize(1200, 800);
        empty.show();
        waitForPaint(empty);
        QCoreApplication::processEvents();
        emptyMB = residentMegabytes();
    }
    GalleryBrowserPane pane(defaults.get(), reveals, actions());
    pane.setImages(images);
    pane.resize(1200, 800);
    pane.show();
    waitForPaint(*pane.gridView()->viewport());
    GalleryTileView &grid = *pane.gridView();
    QWidget *viewport = grid.viewport();
    QList<double> gaps;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        PaintTimes paints(clock);
        viewport->installEventFilter(&paints);
        QTimer wheel;
        wheel.setTimerType(Qt::PreciseTimer);
        int steps = 0;
        const int totalSteps = 375;
        QEventLoop loop;
        QObject::connect(&wheel, &QTimer::timeout, &loop, [&] {
            if (++steps > totalSteps) {
                loop.quit();
                return;
            }
            // Down to the end, then up again.
            const bool down = (steps / 125) % 2 == 0;
            const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
            QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, down ? -120 : 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(viewport, &event);
        });
        wheel.start(8);
        loop.exec();
        viewport->removeEventFilter(&paints);
        double longest = 0;
        for (qsizetype i = 1; i < paints.times.size(); ++i) {
            const double gap = double(paints.times[i] - paints.times[i - 1]) / 1e6;
            gaps.append(gap);
            longest = std::max(longest, gap);
        }
        state.SetIterationTime(longest / 1e3);
    }
    std::sort(gaps.begin(), gaps.end());
    const double p99 = gaps.isEmpty() ? 0 : gaps.at(std::min<qsizetype>(gaps.size() - 1, gaps.size() * 99 / 100));
    state.counters["p99ms"] = p99;
    state.counters["over16_7"] = double(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 16.7; }));
    state.counters["paints"] = double(gaps.size());
    pane.thumbnails().waitForIdle(60000);
    QCoreApplication::processEvents();
    state.counters["cacheMB"] = double(pane.thumbnails().cachedBytes()) / (1024 * 1024);
    state.counters["emptyMB"] = emptyMB;
    state.counters["residentMB"] = residentMegabytes();
    state.counters["memoryRatio"] = residentMegabytes() / emptyMB;
}
BENCHMARK(BM_GalleryWheelScroll)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
