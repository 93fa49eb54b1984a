// The interface thread's share of one streamed step preview: the workspace's preview bytes
// change, the studio hands them to its decoder, takes the decoded image back and paints it.
// Measured as the interface thread's own CPU time, so the decode on the pool and the idle
// wait for it are not counted; the budget is 4 ms per preview.
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "ImageGenerationView.h"
#include "ImageGenerationViewModel.h"
#include "KelvoHTTPClient.h"
#include "KelvoImageBackend.h"
#include "LivePreviewDecoder.h"
#include "VolatileMediaQueueStore.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <ctime>

using namespace tessary;

namespace {

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A noisy picture compresses badly, as a half-denoised step does.
QByteArray stepPreview(int side, quint32 seed)
{
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = 0xff000000u | (random.generate() & 0x00ffffffu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void BM_StepPreviewOnTheInterfaceThread(benchmark::State &state)
{
    const int side = int(state.range(0));
    CloudMediaScheduler scheduler;
    ImageGenerationViewModel::Configuration configuration;
    KelvoImageBackend::Configuration bridge;
    bridge.client = std::make_shared<KelvoHTTPClient>();
    configuration.service = KelvoImageBackend::make(bridge);
    configuration.cloudScheduler = &scheduler;
    configuration.queueStore = std::make_shared<VolatileMediaQueueStore>();
    configuration.galleryStore = std::make_shared<VolatileImageGalleryStore>();
    ImageGenerationViewModel model(configuration);
    ImageGenerationView view(model, {});
    view.resize(1280, 800);
    view.show();
    model.setIsGenerating(true);
    model.setGenerationStage(ImageGenerationStage::generating);
    QList<QByteArray> previews;
    for (quint32 i = 0; i < 8; ++i)
        previews.append(stepPreview(side, i + 1));
    view.refreshNow();
    QCoreApplication::processEvents();

    int step = 0;
    for (auto _ : state) {
        const QByteArray &bytes = previews.at(step % previews.size());
        const qint64 before = view.livePreviewImage().cacheKey();
        const double start = threadSeconds();
        model.setProgress(ImageProgress{++step, 1000});
        model.setPreviewImageData(bytes);
        view.refreshNow();
        // Sleeps until the pool hands the image back; the wait costs this thread nothing.
        while (view.livePreviewImage().cacheKey() == before || view.previewDecoder().isBusy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        view.repaint();
        state.SetIterationTime(threadSeconds() - start);
    }
    state.counters["bytes"] = double(previews.first().size());
}
BENCHMARK(BM_StepPreviewOnTheInterfaceThread)
    ->Arg(512)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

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
