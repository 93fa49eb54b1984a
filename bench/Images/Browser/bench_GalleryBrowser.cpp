// The gallery browser over 100, 5,000 and 10,000 images under the offscreen platform: the time
// from handing it the images to its first paint, and the time of one scroll step (a frame) with
// the tiles it has made, the most tiles on screen and in existence at once, the items that ever
// had a tile against the thumbnails decoded, the bytes the thumbnail cache holds and the
// process's resident memory. The images are 512 × 512 PNGs (eight pictures under distinct ids,
// their bytes shared as the workspace shares them); thumbnails decode on the cache's threads.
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
#include <QImage>
#include <QScrollBar>
#include <QSet>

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
