#pragma once

// Runs upscales in the background and reads the admission gate, for the upscaler's tests.

#include <QCoro/QCoroTask>

#include "Cancellation.h"
#include "DetachedTask.h"
#include "ImageFixtures.h"
#include "ImageBytes.h"
#include "ImageUpscaling.h"
#include "LocalAdmissionRefusal.h"
#include "LocalCleanupSignal.h"
#include "LocalTextStopPending.h"
#include "ManagedImageUpscaler.h"
#include "TessaryAdmission.h"

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

namespace tessary::test {

// How long a check waits for a worker process or a batch; never a measure of speed.
constexpr int patience = 30'000;

inline SystemResourceSnapshot roomyMachine()
{
    SystemResourceSnapshot snapshot;
    snapshot.totalMemoryBytes = 64ULL << 30;
    snapshot.activeMemoryBytes = 4ULL << 30;
    snapshot.pressure = SystemResourceSnapshot::Pressure::normal;
    snapshot.thermalState = SystemResourceSnapshot::ThermalState::nominal;
    return snapshot;
}

// The label of the lease that holds the gate; none when it is free.
inline std::optional<QString> heldBy(TessaryAdmission &admission)
{
    try {
        admission.release(admission.admitWithoutMemoryCheck(QStringLiteral("probe")));
        return std::nullopt;
    } catch (const LocalAdmissionRefusal &refusal) {
        return refusal.reason().label;
    }
}

struct UpscaleRun {
    bool done = false;
    std::optional<UpscaledImage> image;
    std::exception_ptr error;
    QList<double> progress;
    CancellationSource cancellation;
};

inline QCoro::Task<> runUpscale(std::shared_ptr<ImageUpscaling> upscaler, QByteArray image, int scale,
                                std::shared_ptr<UpscaleRun> run)
{
    try {
        QCoro::Task<UpscaledImage> task = upscaler->upscale(
            image, scale, [run](double fraction) { run->progress.append(fraction); }, run->cancellation.token());
        run->image = co_await std::move(task);
    } catch (...) {
        run->error = std::current_exception();
    }
    run->done = true;
}

inline std::shared_ptr<UpscaleRun> startUpscale(std::shared_ptr<ImageUpscaling> upscaler, const QByteArray &image,
                                                int scale)
{
    auto run = std::make_shared<UpscaleRun>();
    startDetached(runUpscale(std::move(upscaler), image, scale, run));
    return run;
}

// An upscaler whose calls end when the test says: each returns a PNG of the scaled size
// (or throws what it is told), and a held call waits for `release` or its cancellation.
class ScriptedUpscaler final : public ImageUpscaling {
public:
    bool hold = false;
    // A held call that is cancelled still returns its image, as a worker that finished anyway.
    bool finishAnyway = false;
    std::exception_ptr failure;
    std::optional<LocalTextStopPending> pendingOnCancel;
    QList<QByteArray> calls;
    Progress lastProgress;
    LocalCleanupSignal released;

    QCoro::Task<UpscaledImage> upscale(QByteArray image, int scale, Progress progress,
                                       CancellationToken cancellation) override
    {
        calls.append(image);
        lastProgress = progress;
        if (hold) {
            LocalCleanupSignal wake = released;
            const CancellationRegistration stop = cancellation.onCancel([wake] { wake.finish(); });
            co_await wake.wait();
        }
        if (cancellation.isCancelled() && pendingOnCancel)
            throw *pendingOnCancel;
        if (cancellation.isCancelled() && !finishAnyway)
            throw CancelledError();
        if (failure)
            std::rethrow_exception(failure);
        const QSize size = imagePixelSize(image, scale, true) * scale;
        co_return UpscaledImage{pngImage(size.width(), size.height()), QStringLiteral("R-ESRGAN General 4xV3")};
    }

    QSize imagePixelSize(const QByteArray &image, int scale, bool validate) const override
    {
        const QSize size = ManagedImageUpscaler::orientedPixelSize(image);
        if (validate)
            ManagedImageUpscaler::validateSize(size, scale);
        return size;
    }
};

} // namespace tessary::test
