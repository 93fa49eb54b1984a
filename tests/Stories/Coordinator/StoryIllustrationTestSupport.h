#pragma once

// The story coordinator with illustrators: a scripted local renderer that is also the bridge's
// job service (its stop scripted), a scripted cloud provider that answers by task id and counts
// every submission per task as the service bills it, and a queue store that can fail, refuse
// to load and keep a copy of what each save wrote. The provider router is the real one.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "StoryTurnTestSupport.h"

#include "ImageFixtures.h"
#include "ImageGenerationCancellation.h"
#include "KelvoImageBackend.h"
#include "KelvoImageError.h"
#include "ManualClock.h"
#include "MediaQueueError.h"
#include "MediaQueueStoring.h"
#include "ProviderError.h"
#include "RecoverableImageGenerating.h"
#include "StoryDocumentError.h"

#include <QCoro/QCoroTimer>

#include <QHash>
#include <QTimer>

namespace tessary {

// The illustration tests' window on the coordinator's illustration state.
class StoryIllustrationProbe {
public:
    explicit StoryIllustrationProbe(StoryCoordinator &coordinator)
        : c(coordinator)
    {}

    std::optional<QUuid> generationID() const { return c.m_imageGenerationID; }
    bool hasTask() const { return c.m_imageGenerationTask.has_value(); }
    bool hasCancellation() const { return bool(c.m_imageCancellation); }
    bool hasCanceller() const { return bool(c.m_imageJobCanceller); }
    bool hasPendingStop() const { return c.m_pendingImageStop.has_value(); }
    std::optional<QStringList> pendingStopJobs() const
    {
        return c.m_pendingImageStop ? std::optional<QStringList>(c.m_pendingImageStop->jobIDs()) : std::nullopt;
    }
    bool isConfirmingStop() const { return c.m_imageStopID.has_value(); }
    std::optional<QString> illustrationError() const { return c.m_illustrationErrorMessage; }
    // Private mode as the private-mode switch leaves it: the stories in memory, a new owner.
    void enterPrivateMode(std::shared_ptr<PrivateStoryLibraryStore> store)
    {
        c.m_privateStore = std::move(store);
        c.m_illustrationOwnerRevision = QUuid::createUuid();
    }
    void renewOwnerRevision() { c.m_illustrationOwnerRevision = QUuid::createUuid(); }
    void setDocuments(const QList<StoryDocument> &documents) { c.setDocuments(documents); }
    void setTransferring(bool on) { c.m_isTransferring = on; }

private:
    StoryCoordinator &c;
};

} // namespace tessary

namespace tessary::test {

inline const QString sceneA = QStringLiteral("scene-A");
inline const QString sceneB = QStringLiteral("scene-B");

// A story with two illustrable scenes, "scene-A" and "scene-B" (the latest).
inline StoryDocument illustratedStory(const QString &id, const JSONValue::Object &markers = {})
{
    StoryDocument story = markedStory(id, markers);
    StoryScene first = story.scenes.first();
    first.requestId = sceneA;
    first.imagePrompt = QStringLiteral("  A lighthouse in a storm \n");
    first.chosen = QStringLiteral("Climb");
    StoryScene second = first;
    second.requestId = sceneB;
    second.narration = QStringLiteral("The lamp room.");
    second.imagePrompt = QStringLiteral("The lamp room at night");
    second.chosen.reset();
    story.scenes = {first, second};
    return story;
}

// The in-memory library, keeping a picture's own bytes.
inline std::shared_ptr<PrivateStoryLibraryStore> pictureKeepingLibrary()
{
    return std::make_shared<PrivateStoryLibraryStore>(
        [](GeneratedImage image) -> QCoro::Task<QByteArray> { co_return image.data.value_or(QByteArray()); });
}

inline GeneratedImage pictureOf(QRgb colour)
{
    GeneratedImage image;
    image.data = pngImage(8, 8, colour);
    image.mimeType = QStringLiteral("image/png");
    return image;
}

// A queue kept in memory as a file would keep it: each save replaces the list; a save can be
// made to fail, the load to refuse, and every list written is kept in order.
class RecordingQueueStore final : public MediaQueueStoring {
public:
    QList<MediaImageJob> stored;
    QList<QList<MediaImageJob>> writes;
    // Fails this many saves from now on (negative: every save).
    int failingSaves = 0;
    bool loadFails = false;
    // Runs after each successful write, with its number (1 for the first).
    std::function<void(int)> afterWrite;

    QList<MediaImageJob> load() override
    {
        if (loadFails)
            throw MediaQueueError(MediaQueueError::Case::damaged);
        return stored;
    }
    void save(const QList<MediaImageJob> &jobs) override
    {
        if (failingSaves != 0) {
            if (failingSaves > 0)
                --failingSaves;
            throw MediaQueueError(MediaQueueError::Case::saveFailed);
        }
        stored = jobs;
        writes.append(jobs);
        if (afterWrite)
            afterWrite(int(writes.size()));
    }
};

// A library behind a gate: saves can be refused, and a picture's storing held until the test
// lets it finish.
class GatedStoryStore final : public StoryLibraryStoring {
public:
    explicit GatedStoryStore(std::shared_ptr<StoryLibraryStoring> inner)
        : inner(std::move(inner))
    {}
    std::shared_ptr<StoryLibraryStoring> inner;
    bool refusesSaves = false;
    bool holdsPictures = false;
    int storedPictures = 0;
    int saves = 0;
    QList<QUrl> removed;
    // Runs after each story saved.
    std::function<void()> afterSave;

    QList<StoryDocument> loadStories() override { return inner->loadStories(); }
    void save(const StoryDocument &document) override
    {
        if (refusesSaves)
            throw StoryDocumentError::storyNotFound(document.id);
        ++saves;
        inner->save(document);
        if (afterSave)
            afterSave();
    }
    void deleteStory(const QString &storyID) override { inner->deleteStory(storyID); }
    QCoro::Task<QUrl> storeIllustration(GeneratedImage image, QString storyID, QString sceneID) override
    {
        const QUrl stored = co_await inner->storeIllustration(std::move(image), storyID, sceneID);
        ++storedPictures;
        while (holdsPictures)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return stored;
    }
    void removeMedia(const QUrl &url, const QString &storyID) override
    {
        removed.append(url);
        inner->removeMedia(url, storyID);
    }
    void eraseAll() override { inner->eraseAll(); }
    std::optional<QByteArray> mediaData(const QString &reference) const override { return inner->mediaData(reference); }
    std::optional<QUrl> mediaFileURL(const QString &path, const QString &storyID) const override
    {
        return inner->mediaFileURL(path, storyID);
    }
    bool holdsStory(const QString &storyID) const override { return inner->holdsStory(storyID); }
};

// A local renderer and the bridge's job service in one, as the bridge client is. Each render
// plays `events`, then ends or fails with `failure`; with `hold` it waits for release(). A
// stop (the request's cancellation) ends a render that has not finished as `onStop` says: the
// `cancelled` event, or the error it holds.
class ScriptedLocalIllustrator final : public ImageGenerating, public KelvoImageJobServing {
public:
    QList<ImageGenerationEvent> events{ImageGenerationEvent::completed({pictureOf(0xff884422)})};
    std::exception_ptr failure;
    bool hold = false;
    std::exception_ptr onStop;
    QList<ImageGenerationRequest> requests;
    QStringList cancelled;
    bool cancelFails = false;

    QCoro::Task<QList<ModelDescriptor>> imageModels() override { co_return QList<ModelDescriptor>{}; }

    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest request, ModelDescriptor,
                                               GenerationContext) override
    {
        requests.append(request);
        auto made = AsyncStream<ImageGenerationEvent>::make();
        AsyncStream<ImageGenerationEvent> stream = std::move(made.first);
        auto open = std::make_shared<std::optional<AsyncStream<ImageGenerationEvent>::Continuation>>(made.second);
        m_open = open;
        if (request.cancellation) {
            request.cancellation->addHandler(QUuid::createUuid(), [open, stopError = onStop] {
                if (!*open)
                    return;
                const auto continuation = **open;
                open->reset();
                if (stopError) {
                    continuation.fail(stopError);
                } else {
                    continuation.yield(ImageGenerationEvent::cancelled());
                    continuation.finish();
                }
            });
        }
        if (!hold)
            play();
        return stream;
    }

    // Plays the render held open.
    void release() { play(); }

    QCoro::Task<QList<ImageModel>> models() override { co_return QList<ImageModel>{}; }
    QCoro::Task<ImageJob> submit(ImageGenerationRequest, QString, CancellationToken) override
    {
        throw KelvoImageError(KelvoImageError::Case::busy);
        co_return ImageJob{};
    }
    QCoro::Task<ImageProgress> status(QString, CancellationToken) override
    {
        throw KelvoImageError(KelvoImageError::Case::unknownJob);
        co_return ImageProgress{};
    }
    QCoro::Task<> cancel(QString jobID) override
    {
        cancelled.append(jobID);
        if (cancelFails)
            throw KelvoImageError(KelvoImageError::Case::busy);
        co_return;
    }
    QCoro::Task<> deleteJob(QString) override { co_return; }
    QCoro::Task<GeneratedImage> fetchOutputImage(QUrl, CancellationToken) override { co_return GeneratedImage{}; }

private:
    void play()
    {
        if (!m_open || !*m_open)
            return;
        const auto continuation = **m_open;
        m_open->reset();
        for (const ImageGenerationEvent &event : std::as_const(events))
            continuation.yield(event);
        if (failure)
            continuation.fail(failure);
        else
            continuation.finish();
    }
    std::shared_ptr<std::optional<AsyncStream<ImageGenerationEvent>::Continuation>> m_open;
};

// A cloud image service that keeps its tasks across coordinators, as the real one keeps them
// across a restart: a submission is counted under its task id and answered at once with the
// picture unless `acceptOnly`; a look-up finds the task's picture. `refusal` refuses every
// submission.
class ScriptedCloudIllustrator final : public RecoverableImageGenerating {
public:
    QHash<QUuid, int> submissions;
    QHash<QUuid, int> lookUps;
    QList<ImageGenerationRequest> requests;
    bool acceptOnly = false;
    std::exception_ptr refusal;
    GeneratedImage picture = pictureOf(0xff2266aa);

    int totalSubmissions() const
    {
        int total = 0;
        for (int count : submissions)
            total += count;
        return total;
    }
    int mostSubmissionsOfOneTask() const
    {
        int most = 0;
        for (int count : submissions)
            most = std::max(most, count);
        return most;
    }

    QCoro::Task<QList<ModelDescriptor>> imageModels() override { co_return QList<ModelDescriptor>{}; }
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest, ModelDescriptor, GenerationContext) override
    {
        auto [stream, continuation] = AsyncStream<ImageGenerationEvent>::make();
        continuation.fail(ProviderError::unavailable(ProviderID::runware));
        return std::move(stream);
    }
    QCoro::Task<std::optional<QList<GeneratedImage>>> submit(ImageGenerationRequest request, ModelDescriptor,
                                                             QUuid taskID, CancellationToken) override
    {
        requests.append(request);
        if (refusal)
            std::rethrow_exception(refusal);
        ++submissions[taskID];
        if (acceptOnly)
            co_return std::nullopt;
        co_return QList<GeneratedImage>{picture};
    }
    QCoro::Task<std::optional<QList<GeneratedImage>>> poll(QUuid taskID, int, CancellationToken) override
    {
        ++lookUps[taskID];
        if (!submissions.contains(taskID))
            throw ProviderError::invalidRequest(ProviderID::runware);
        if (acceptOnly)
            co_return std::nullopt;
        co_return QList<GeneratedImage>{picture};
    }
};

// The coordinator over the in-memory library with a local model ("localKelvo:flux-local",
// weights ready) and a cloud model ("runware:bfl:5@1") routed to the scripted illustrators,
// the queue in a RecordingQueueStore. The runner's clock moves on by itself.
struct IllustrationHarness {
    CoordinatorHarness h;
    std::shared_ptr<ScriptedLocalIllustrator> local = std::make_shared<ScriptedLocalIllustrator>();
    std::shared_ptr<ScriptedCloudIllustrator> cloud = std::make_shared<ScriptedCloudIllustrator>();
    std::shared_ptr<RecordingQueueStore> queue = std::make_shared<RecordingQueueStore>();
    ManualClock clock;
    QTimer driver;
    ModelID localModel{ProviderID::localKelvo, QStringLiteral("flux-local")};
    ModelID cloudModel{ProviderID::runware, QStringLiteral("bfl:5@1")};
    ModelDescriptor localDescriptor;
    ModelDescriptor cloudDescriptor;
    std::shared_ptr<GatedStoryStore> store;

    IllustrationHarness()
    {
        h.library = pictureKeepingLibrary();
        store = std::make_shared<GatedStoryStore>(h.library);
        h.configuration.store = store;
        localDescriptor = modelOf(localModel.rawValue(), ModelCapability::images, QStringLiteral("FLUX Local"));
        ImageModelOptions options;
        options.cacheState = LocalImageCacheState::ready;
        options.supportedSizes = {QStringLiteral("768x768")};
        localDescriptor.imageOptions = options;
        cloudDescriptor = modelOf(cloudModel.rawValue(), ModelCapability::images, QStringLiteral("FLUX 3 Image Klein"));
        useModels({localDescriptor}, {cloudDescriptor});
        QObject::connect(&driver, &QTimer::timeout, [this] {
            if (clock.sleeperCount() > 0)
                clock.advance(std::chrono::seconds(2));
        });
        driver.start(1);
    }

    ~IllustrationHarness()
    {
        if (h.coordinator && h.coordinator->isGeneratingImage()
            && !StoryIllustrationProbe(*h.coordinator).hasPendingStop())
            h.coordinator->stopIllustration();
    }

    void useModels(const QList<ModelDescriptor> &locals, const QList<ModelDescriptor> &clouds)
    {
        h.useProviders({{ProviderID::localKelvo, locals}, {ProviderID::runware, clouds}});
        h.configuration.illustrationQueueStore = queue;
        h.configuration.router = std::make_shared<ProviderRouter>(
            h.registry, ProviderRouter::ChatBackends{},
            ProviderRouter::ImageBackends{{ProviderID::localKelvo, local}, {ProviderID::runware, cloud}},
            [] { return SystemResourceSnapshot{}; }, std::make_shared<TessaryAdmission>(), nullptr,
            std::make_shared<NarratorAdmissionPassThrough>());
    }

    // A coordinator over `stories` (none: one illustrated story "s1"), the models listed and
    // `model` chosen.
    StoryCoordinator &make(const QList<StoryDocument> &stories = {illustratedStory(QStringLiteral("s1"))},
                           std::optional<ModelID> model = std::nullopt)
    {
        StoryCoordinator &c = h.loaded(stories);
        await(c.refreshModels(false));
        StoryCoordinator::IllustrationRunEnvironment environment;
        environment.clock = &clock;
        environment.writerClock = &clock;
        c.setIllustrationRunEnvironment(environment);
        if (model)
            h.settings->setSelectedStoryImageModel(*model);
        return c;
    }

    StoryIllustrationProbe probe() { return StoryIllustrationProbe(*h.coordinator); }

    // The bounds only keep a broken build from hanging.
    bool idle()
    {
        (void)QTest::qWaitFor([&] { return !h.coordinator->isGeneratingImage(); }, 20000);
        return !h.coordinator->isGeneratingImage();
    }

    StoryDocument story(const QString &id = QStringLiteral("s1")) const
    {
        for (const StoryDocument &d : h.coordinator->documents()) {
            if (d.id == id)
                return d;
        }
        return {};
    }
    std::optional<QString> imageOf(const QString &scene, const QString &id = QStringLiteral("s1")) const
    {
        for (const StoryScene &s : story(id).scenes) {
            if (s.requestId == scene)
                return s.image;
        }
        return std::nullopt;
    }
};

} // namespace tessary::test
