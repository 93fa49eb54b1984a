#pragma once

// The image queue's tests: recorded run starts (a start is what sends a request), stores
// that fail or stop writing on cue, and a router for the provider paths.

#include "ImageWorkspaceTestSupport.h"

#include "ImageGalleryFileStore.h"
#include "LocalAdmissionWrapping.h"
#include "MediaQueueError.h"
#include "MediaQueueFileStore.h"
#include "ProviderRouter.h"
#include "TessaryAdmission.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>

namespace tessary::test {

inline QCoro::Task<> runEnded()
{
    co_return;
}

// Every run start, per path. A bridge job may deliver at once through `onBridgeJob`.
struct RecordedRuns {
    QList<MediaImageJob> cloudJobs;
    QList<QList<ImageGenerationRequest>> routerBatches;
    QList<ImageGenerationRequest> bridgeRequests;
    QList<CancellationToken> tokens;
    std::function<void(ImageGenerationViewModel &, const ImageGenerationRequest &, const GeneratedImageRecipe &)>
        onBridgeJob;

    int starts() const { return int(cloudJobs.size() + routerBatches.size() + bridgeRequests.size()); }

    ImageBatchRuns runs()
    {
        ImageBatchRuns runs;
        runs.cloud = [this](ImageBatchRuns::Workspace, std::shared_ptr<ProviderRouter>, MediaImageJob job, QUuid,
                            CancellationToken token) {
            cloudJobs.append(job);
            tokens.append(token);
            return runEnded();
        };
        runs.router = [this](ImageBatchRuns::Workspace, std::shared_ptr<ProviderRouter>, ModelDescriptor,
                             QList<ImageGenerationRequest> requests, GeneratedImageRecipe, QUuid,
                             CancellationToken token) {
            routerBatches.append(requests);
            tokens.append(token);
            return runEnded();
        };
        runs.bridgeJob = [this](ImageBatchRuns::Workspace workspace, std::shared_ptr<KelvoImageJobServing>,
                                ImageGenerationRequest request, GeneratedImageRecipe recipe, QUuid,
                                CancellationToken token) {
            bridgeRequests.append(request);
            tokens.append(token);
            if (onBridgeJob && workspace)
                onBridgeJob(*workspace, request, recipe);
            return runEnded();
        };
        return runs;
    }
};

// A queue store whose saves fail while `failing` is set.
class FailingQueueStore final : public MediaQueueStoring {
public:
    QList<MediaImageJob> load() override { return jobs; }
    void save(const QList<MediaImageJob> &list) override
    {
        ++saves;
        if (failing || (failFromSave >= 0 && saves >= failFromSave))
            throw MediaQueueError(MediaQueueError::Case::saveFailed);
        jobs = list;
    }

    QList<MediaImageJob> jobs;
    bool failing = false;
    // The first save (from 1) that fails, and every one after it; -1 for none.
    int failFromSave = -1;
    int saves = 0;
};

// A gallery store whose saves, loads or erasure fail on cue.
class FailingGalleryStore final : public ImageGalleryStoring {
public:
    QList<ImageGalleryEntry> load() override
    {
        ++loads;
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        return entries;
    }
    void save(const QList<ImageGalleryEntry> &list) override
    {
        ++saves;
        if (failNextSaves > 0) {
            --failNextSaves;
            throw ImageGalleryStorageError(ImageGalleryStorageError::Case::historyTooLarge);
        }
        if (failSaves)
            throw ImageGalleryStorageError(ImageGalleryStorageError::Case::historyTooLarge);
        entries = list;
    }
    void removeAll() override
    {
        if (failRemoval)
            throw ImageGalleryStorageError(ImageGalleryStorageError::Case::historyUnreadable, QStringLiteral("EIO"));
        entries.clear();
    }

    QList<ImageGalleryEntry> entries;
    std::exception_ptr loadFailure;
    bool failSaves = false;
    // Set before any save is asked for: the worker alone counts it down.
    int failNextSaves = 0;
    bool failRemoval = false;
    int saves = 0;
    int loads = 0;
};

// A gallery store whose load waits at a gate the test opens, and which notes on which thread
// and in which order it was called.
class GatedGalleryStore final : public ImageGalleryStoring {
public:
    QList<ImageGalleryEntry> load() override
    {
        note(QStringLiteral("load"));
        gate.acquire();
        return entries;
    }
    void save(const QList<ImageGalleryEntry> &list) override
    {
        note(QStringLiteral("save"));
        entries = list;
    }
    void removeAll() override
    {
        note(QStringLiteral("removeAll"));
        entries.clear();
    }
    void note(const QString &call)
    {
        const QMutexLocker lock(&mutex);
        calls.append(call);
        threads.insert(QThread::currentThread());
    }

    QSemaphore gate;
    QMutex mutex;
    QStringList calls;
    QSet<QThread *> threads;
    QList<ImageGalleryEntry> entries;
};

// The process of a run that dies after a given number of queue saves: from then on nothing
// reaches the disk, and what the run still does never happened.
struct SimulatedCrash {
    explicit SimulatedCrash(int queueSaves)
        : queueSavesLeft(queueSaves)
        , dead(queueSaves == 0)
    {}
    int queueSavesLeft;
    bool dead;
};

class CrashingQueueStore final : public MediaQueueStoring {
public:
    CrashingQueueStore(QString path, std::shared_ptr<SimulatedCrash> crash)
        : m_store(std::move(path))
        , m_crash(std::move(crash))
    {}
    QList<MediaImageJob> load() override { return m_store.load(); }
    void save(const QList<MediaImageJob> &jobs) override
    {
        if (m_crash->dead)
            return;
        m_store.save(jobs);
        if (--m_crash->queueSavesLeft <= 0)
            m_crash->dead = true;
    }

private:
    MediaQueueFileStore m_store;
    std::shared_ptr<SimulatedCrash> m_crash;
};

class CrashingGalleryStore final : public ImageGalleryStoring {
public:
    CrashingGalleryStore(QString root, std::shared_ptr<SimulatedCrash> crash)
        : m_store(std::move(root), LocalDataTrash{[](const QString &) { QFAIL("nothing is erased here"); }})
        , m_crash(std::move(crash))
    {}
    QList<ImageGalleryEntry> load() override { return m_store.load(); }
    void save(const QList<ImageGalleryEntry> &entries) override
    {
        if (!m_crash->dead)
            m_store.save(entries);
    }
    void removeAll() override { m_store.removeAll(); }

private:
    ImageGalleryFileStore m_store;
    std::shared_ptr<SimulatedCrash> m_crash;
};

class PassThroughWrapping final : public LocalAdmissionWrapping {
public:
    std::shared_ptr<ToolSupportingInferenceBackend>
    admittedChatBackend(std::shared_ptr<ToolSupportingInferenceBackend> backend, std::shared_ptr<TessaryAdmission>,
                        std::optional<quint64>, SystemResourceSource, std::shared_ptr<IdleModelReclaiming>, bool,
                        bool) override
    {
        return backend;
    }
    std::shared_ptr<ImageGenerating> admittedImageBackend(std::shared_ptr<ImageGenerating> backend,
                                                          std::shared_ptr<TessaryAdmission>, SystemResourceSource,
                                                          ModelDescriptor,
                                                          std::shared_ptr<IdleModelReclaiming>) override
    {
        return backend;
    }
};

// A provider router over the harness's registry; the recorded runs never call it.
inline std::shared_ptr<ProviderRouter> queueRouter(const std::shared_ptr<ProviderRegistry> &registry)
{
    return std::make_shared<ProviderRouter>(
        registry, ProviderRouter::ChatBackends{}, ProviderRouter::ImageBackends{},
        [] { return SystemResourceSnapshot{}; }, std::make_shared<TessaryAdmission>(), nullptr,
        std::make_shared<PassThroughWrapping>());
}

// A bridge model that is downloaded and runnable.
inline ImageModel readyBridgeModel(const QString &id)
{
    ImageModel model = bridgeImageModel(id);
    model.isDownloadable = true;
    model.isRunnable = true;
    return model;
}

inline ImageModelOptions readyLocalOptions()
{
    ImageModelOptions options;
    options.cacheState = LocalImageCacheState::ready;
    options.isDownloadable = true;
    options.isRunnable = true;
    return options;
}

inline GeneratedImage pngImage(const QByteArray &bytes)
{
    GeneratedImage image;
    image.data = bytes;
    image.mimeType = QStringLiteral("image/png");
    return image;
}

} // namespace tessary::test
