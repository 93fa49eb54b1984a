// The longest wait of the interface thread, in wall time, while the Gallery page (its grid
// shown) over 10,000 images on the real file store files a batch of 4 results, deletes one
// image and deletes a selection of five: from the action until its save has run and the grid
// shows the outcome. Measured by a 1 ms timer on the interface thread: the longest gap between
// two of its turns, which counts a thread blocked in a write or an fsync as a user feels it.
// The images are small distinct PNGs (the manifest, not the pixels, is what a save writes); the
// store syncs as it always does.
#include "CloudMediaScheduler.h"
#include "GalleryBrowserPane.h"
#include "ImageGalleryFileStore.h"
#include "ImageGalleryWorkspace.h"
#include "ImageGenerationViewModel.h"
#include "KelvoHTTPClient.h"
#include "PrivateImageReveals.h"
#include "UserDefaults.h"
#include "VolatileMediaQueueStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace tessary;

namespace {

QByteArray smallPNG(int seed)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(QRgb(0xff000000u | quint32(seed * 2654435761u))));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

ImageGalleryEntry entry(int seed)
{
    ImageGalleryEntry made;
    made.image.data = smallPNG(seed);
    made.image.mimeType = QStringLiteral("image/png");
    made.recipe.model = GeneratedImageRecipe::Model::provider(ModelID(QStringLiteral("runware:runware:101@1")));
    made.recipe.prompt = QStringLiteral("A lighthouse on a basalt cliff at dusk, warm windows, long exposure sea");
    made.recipe.size = QStringLiteral("1024x1024");
    return made;
}

// The longest gap between turns of the interface thread's event loop until `done` holds.
template <class Done>
double longestGap(Done done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    // A few turns more once done: the grid's update follows the outcome.
    int settled = 0;
    while (settled < 20) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        settled = done() ? settled + 1 : 0;
    }
    return double(longest) / 1e6;
}

// Every store operation asked for has run and its outcome is shown; a store worked on the
// interface thread is done when the call returns.
template <class Model>
bool historySettled(const Model &model)
{
    if constexpr (requires { model.pendingHistoryOperations(); })
        return model.pendingHistoryOperations() == 0;
    else
        return true;
}

struct GalleryPage {
    QTemporaryDir folder;
    CloudMediaScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults = UserDefaults::temporary();
    PrivateImageReveals reveals;
    std::unique_ptr<ImageGenerationViewModel> model;
    std::unique_ptr<ImageGalleryWorkspace> page;

    explicit GalleryPage(int count)
    {
        const QString root = folder.filePath(QStringLiteral("Gallery"));
        {
            QList<ImageGalleryEntry> entries;
            for (int i = 0; i < count; ++i)
                entries.append(entry(i));
            ImageGalleryFileStore(root, LocalDataTrash{}).save(entries);
        }
        ImageGenerationViewModel::Configuration configuration;
        KelvoImageBackend::Configuration bridge;
        bridge.client = std::make_shared<KelvoHTTPClient>();
        configuration.service = KelvoImageBackend::make(bridge);
        configuration.cloudScheduler = &scheduler;
        configuration.queueStore = std::make_shared<VolatileMediaQueueStore>();
        configuration.galleryStore = std::make_shared<ImageGalleryFileStore>(root, LocalDataTrash{});
        model = std::make_unique<ImageGenerationViewModel>(configuration);
        page = std::make_unique<ImageGalleryWorkspace>(*model, reveals,
                                                       ImageGalleryWorkspace::Environment{defaults.get()});
        page->resize(1200, 800);
        page->show();
        model->restoreHistory();
        longestGap([this] { return historySettled(*model); });
    }
};

// Times each iteration's change, made by what `prepare` gives, from when it is asked until the
// history has settled.
void timeEachChange(benchmark::State &state, GalleryPage &gallery,
                    const std::function<std::function<void()>()> &prepare)
{
    double longest = 0;
    for (auto _ : state) {
        const std::function<void()> change = prepare();
        const double gap = longestGap([&, made = false]() mutable {
            if (!made) {
                change();
                made = true;
            }
            return historySettled(*gallery.model);
        });
        state.SetIterationTime(gap / 1e3);
        longest = std::max(longest, gap);
    }
    // The mean hides the one wait a user feels most.
    state.counters["longest_ms"] = longest;
    state.counters["images"] = double(gallery.model->generatedImages().size());
}

void BM_FileABatchIntoTenThousand(benchmark::State &state)
{
    GalleryPage gallery(int(state.range(0)));
    int seed = 1'000'000;
    timeEachChange(state, gallery, [&] {
        QList<GeneratedImage> batch;
        for (int i = 0; i < 4; ++i)
            batch.append(entry(seed++).image);
        return [&gallery, batch] { gallery.model->addResultsToGallery(batch, entry(0).recipe); };
    });
}
BENCHMARK(BM_FileABatchIntoTenThousand)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeleteFromTenThousand(benchmark::State &state)
{
    GalleryPage gallery(int(state.range(0)));
    timeEachChange(state, gallery, [&] {
        const QUuid id = gallery.model->generatedImages().at(0).id;
        return [&gallery, id] { gallery.model->deleteImages({id}); };
    });
}
BENCHMARK(BM_DeleteFromTenThousand)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A selection of five images spread over the gallery, deleted at once.
void BM_DeleteSeveralFromTenThousand(benchmark::State &state)
{
    GalleryPage gallery(int(state.range(0)));
    timeEachChange(state, gallery, [&] {
        const QList<GeneratedImage> images = gallery.model->generatedImages();
        QSet<QUuid> ids;
        for (qsizetype at : {qsizetype(3), images.size() / 4, images.size() / 2, images.size() - 40, images.size() - 1})
            ids.insert(images.at(at).id);
        return [&gallery, ids] { gallery.model->deleteImages(ids); };
    });
}
BENCHMARK(BM_DeleteSeveralFromTenThousand)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
