// The illustration run: what a local render's events give, its failures and their messages,
// stopping it (confirmed or not), results that no longer belong to the story, a picture stored
// after a stop, and the cloud run's end in the queue.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "StoryIllustrationTestSupport.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

const QString illustrationReadyPrefix = u"The story is ready without an illustration. "_s;
const QString illustrationRendererText =
    u"The illustration's renderer has not confirmed that it stopped. Choose Retry Stop Illustration; if the bridge "
    "is unavailable, restore the same bridge in Local Settings before retrying."_s;

enum class IllustrationRenderScript { emptyCompleted, twoCompleted, noisy, endsWithoutPicture, busy, notDownloaded };

enum class IllustrationStaleness { storyDeleted, sceneUndone, sceneChanged, privateModeSwitched };

} // namespace

class tst_StoryIllustrationRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void localRender_data()
    {
        QTest::addColumn<int>("script");
        QTest::addColumn<QString>("message"); // empty: none, the picture stored
        QTest::addColumn<bool>("waitingStarts");
        const QString noData = illustrationReadyPrefix + u"The image provider returned no illustration data."_s;
        QTest::newRow("completed with no images") << int(IllustrationRenderScript::emptyCompleted) << noData << true;
        QTest::newRow("no completed event") << int(IllustrationRenderScript::endsWithoutPicture) << noData << true;
        QTest::newRow("second completed wins") << int(IllustrationRenderScript::twoCompleted) << QString() << true;
        QTest::newRow("other events ignored") << int(IllustrationRenderScript::noisy) << QString() << true;
        QTest::newRow("bridge busy") << int(IllustrationRenderScript::busy)
                                     << illustrationReadyPrefix + KelvoImageError(KelvoImageError::Case::busy).message()
                                     << true;
        QTest::newRow("model not downloaded")
            << int(IllustrationRenderScript::notDownloaded)
            << u"The story continues without an illustration. Download FLUX Local in Images, then choose Illustrate "
               "Scene."_s
            << false;
    }
    void localRender()
    {
        QFETCH(int, script);
        QFETCH(QString, message);
        QFETCH(bool, waitingStarts);
        IllustrationHarness bench;
        ScriptedLocalIllustrator &local = *bench.local;
        local.hold = true;
        const GeneratedImage red = pictureOf(0xffff0000);
        const GeneratedImage blue = pictureOf(0xff0000ff);
        switch (IllustrationRenderScript(script)) {
        case IllustrationRenderScript::emptyCompleted:
            local.events = {ImageGenerationEvent::completed({})};
            break;
        case IllustrationRenderScript::endsWithoutPicture:
            local.events = {ImageGenerationEvent::progress(0.5)};
            break;
        case IllustrationRenderScript::twoCompleted:
            local.events = {ImageGenerationEvent::completed({red}), ImageGenerationEvent::completed({blue, red})};
            break;
        case IllustrationRenderScript::noisy:
            local.events = {ImageGenerationEvent::queued(),
                            ImageGenerationEvent::seed(7),
                            ImageGenerationEvent::phase(ImageGenerationPhase::generating),
                            ImageGenerationEvent::progress(0.5),
                            ImageGenerationEvent::preview(red),
                            ImageGenerationEvent::completed({blue})};
            break;
        case IllustrationRenderScript::busy:
            local.events = {};
            local.failure = std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::busy));
            break;
        case IllustrationRenderScript::notDownloaded:
            local.events = {};
            local.failure = std::make_exception_ptr(KelvoImageError::modelNotDownloaded(u"flux-local"_s));
            break;
        }
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.localModel);
        c.illustrateScene(u"s1"_s, sceneB, true);
        c.illustrateScene(u"s1"_s, sceneA, true); // waits
        QTRY_COMPARE(local.requests.size(), 1);
        local.release();
        QTRY_VERIFY(c.illustratingSceneID() != sceneB);
        QCOMPARE(c.errorMessage(), message.isEmpty() ? std::nullopt : std::optional<QString>(message));
        QCOMPARE(bench.probe().illustrationError(), c.errorMessage());
        if (message.isEmpty())
            QCOMPARE(bench.h.library->mediaData(*bench.imageOf(sceneB)), blue.data);
        else
            QCOMPARE(bench.imageOf(sceneB), std::nullopt);
        // The waiting request starts after every end but a missing model, keeping the message.
        QCOMPARE(c.isGeneratingImage(), waitingStarts);
        QCOMPARE(c.illustratingSceneID(), waitingStarts ? std::optional<QString>(sceneA) : std::nullopt);
        local.failure = nullptr;
        local.events = {ImageGenerationEvent::completed({red})};
        if (waitingStarts) {
            QTRY_COMPARE(local.requests.size(), 2);
            local.release();
            QVERIFY(bench.idle());
            QVERIFY(bench.imageOf(sceneA));
        }
        QCOMPARE(local.requests.size(), waitingStarts ? 2 : 1);
    }

    void routerRefusalIsShown()
    {
        IllustrationHarness bench;
        // Listed as an image model, but no image backend serves its provider.
        ModelDescriptor unserved = modelOf(u"openAI:gpt-image-2"_s, ModelCapability::images, u"GPT Image"_s);
        bench.h.useProviders({{ProviderID::localKelvo, {bench.localDescriptor}}, {ProviderID::openAI, {unserved}}});
        bench.h.configuration.router = std::make_shared<ProviderRouter>(
            bench.h.registry, ProviderRouter::ChatBackends{},
            ProviderRouter::ImageBackends{{ProviderID::localKelvo, bench.local}},
            [] { return SystemResourceSnapshot{}; }, std::make_shared<TessaryAdmission>(), nullptr,
            std::make_shared<NarratorAdmissionPassThrough>());
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, unserved.id);
        c.illustrateLatestScene();
        QVERIFY(bench.idle());
        QVERIFY(c.errorMessage() && c.errorMessage()->startsWith(illustrationReadyPrefix));
        QVERIFY(c.errorMessage()->size() > illustrationReadyPrefix.size());
        QVERIFY(c.isIllustrationError());
        // The queued job stays tracked: it was saved before the backend was asked for.
        QCOMPARE(c.trackedIllustrationJobs().size(), 1);
    }

    // Stop cancels the render's request and waits for the render to end before the workspace is
    // free; a request made meanwhile starts then, one made before the stop is forgotten.
    void stopDuringALocalRender()
    {
        IllustrationHarness bench;
        bench.local->hold = true;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.localModel);
        c.illustrateScene(u"s1"_s, sceneB, true);
        c.illustrateScene(u"s1"_s, sceneA, true); // forgotten by the stop
        QTRY_COMPARE(bench.local->requests.size(), 1);
        c.stopIllustration();
        QVERIFY(!bench.probe().generationID());
        QVERIFY(bench.local->requests.first().cancellation->isCancelled());
        QVERIFY(c.pendingIllustration() == std::nullopt);
        QVERIFY(c.isGeneratingImage());           // until the render has ended
        c.illustrateScene(u"s1"_s, sceneA, true); // waits for the confirmation
        QVERIFY(c.pendingIllustration());
        QTRY_COMPARE(bench.local->requests.size(), 2);
        QCOMPARE(c.illustratingSceneID(), sceneA);
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(bench.imageOf(sceneB), std::nullopt);
        bench.local->release();
        QVERIFY(bench.idle());
        QVERIFY(bench.imageOf(sceneA));
        QCOMPARE(c.errorMessage(), std::nullopt);
    }

    // A cloud run is stopped by cancelling its task: the remote task may still finish, so the
    // job stays tracked and keeps its place; nothing is shown.
    void stopWhileACloudTaskRuns()
    {
        IllustrationHarness bench;
        bench.cloud->acceptOnly = true;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        c.illustrateLatestScene();
        QTRY_COMPARE(bench.cloud->totalSubmissions(), 1);
        c.stopIllustration();
        QVERIFY(bench.idle());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(c.trackedIllustrationJobs().size(), 1);
        const MediaImageJob job = c.trackedIllustrationJobs().first();
        QVERIFY(bench.h.scheduler.jobs().contains(job.taskIDs.first()));
        QCOMPARE(bench.queue->stored, QList<MediaImageJob>{job});
        QCOMPARE(bench.imageOf(sceneB), std::nullopt);
    }

    // The bridge does not confirm the stop: busy, with the renderer's message, until a retry
    // confirms it; a retry that fails again keeps the jobs it still names.
    void unconfirmedBridgeStop()
    {
        IllustrationHarness bench;
        bench.local->hold = true;
        bench.local->onStop = std::make_exception_ptr(KelvoImageStopPending({u"job-1"_s}, std::nullopt));
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.localModel);
        c.illustrateLatestScene();
        QTRY_COMPARE(bench.local->requests.size(), 1);
        QTRY_VERIFY(bench.probe().hasCanceller());
        c.stopIllustration();
        QTRY_VERIFY(bench.probe().hasPendingStop());
        QCoreApplication::processEvents();
        QVERIFY(c.isGeneratingImage());
        QVERIFY(!c.isIdle());
        QCOMPARE(c.errorMessage(), illustrationRendererText);
        QCOMPARE(bench.probe().illustrationError(), illustrationRendererText);
        QVERIFY(c.canRetryIllustrationStop());

        bench.local->cancelFails = true;
        c.stopIllustration();
        QTRY_COMPARE(bench.local->cancelled, QStringList{u"job-1"_s});
        QTRY_VERIFY(c.canRetryIllustrationStop());
        QCOMPARE(bench.probe().pendingStopJobs(), QStringList{u"job-1"_s});
        QCOMPARE(c.errorMessage(), illustrationRendererText);
        QVERIFY(c.isGeneratingImage());

        bench.local->cancelFails = false;
        c.stopIllustration();
        QVERIFY(bench.idle());
        QVERIFY(!bench.probe().hasPendingStop());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QVERIFY(c.isIdle());
    }

    // A picture for a story or scene that changed meanwhile is neither stored nor shown.
    void resultNoLongerBelongs_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("story deleted") << int(IllustrationStaleness::storyDeleted);
        QTest::newRow("scene undone") << int(IllustrationStaleness::sceneUndone);
        QTest::newRow("scene changed") << int(IllustrationStaleness::sceneChanged);
        QTest::newRow("private mode switched") << int(IllustrationStaleness::privateModeSwitched);
    }
    void resultNoLongerBelongs()
    {
        QFETCH(int, change);
        IllustrationHarness bench;
        bench.local->hold = true;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.localModel);
        c.illustrateLatestScene();
        c.illustrateScene(u"s1"_s, sceneA, true); // waits, and is dropped with the result
        QTRY_COMPARE(bench.local->requests.size(), 1);
        StoryDocument story = bench.story();
        switch (IllustrationStaleness(change)) {
        case IllustrationStaleness::storyDeleted:
            bench.probe().setDocuments({});
            break;
        case IllustrationStaleness::sceneUndone:
            story.scenes.removeLast();
            bench.probe().setDocuments({story});
            break;
        case IllustrationStaleness::sceneChanged:
            story.scenes.last().narration = u"Rewritten."_s;
            bench.probe().setDocuments({story});
            break;
        case IllustrationStaleness::privateModeSwitched:
            bench.probe().renewOwnerRevision();
            break;
        }
        bench.local->release();
        QVERIFY(bench.idle());
        QCOMPARE(bench.store->storedPictures, 0);
        QCOMPARE(bench.store->saves, 0);
        QCOMPARE(c.errorMessage(), std::nullopt);
        QVERIFY(c.pendingIllustration() == std::nullopt);
        QCOMPARE(bench.local->requests.size(), 1);
    }

    // A picture that lands changes nothing the checks read: the choices stay offered at every
    // step, so the one the keyboard is on keeps it, and the story is not checked again.
    void aLandingPictureKeepsTheChoicesOffered()
    {
        IllustrationHarness bench;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.localModel);
        QVERIFY(c.canContinue());
        const int checked = bench.h.checks->continuationCalls;
        bench.local->events = {ImageGenerationEvent::completed({pictureOf(0xff00ff00)})};
        QList<bool> offered;
        connect(&c, &StoryCoordinator::fieldChanged, this, [&] { offered.append(c.canContinue()); });
        c.illustrateScene(u"s1"_s, sceneB, true);
        QVERIFY(bench.idle());
        QVERIFY(bench.imageOf(sceneB));
        QVERIFY(!offered.isEmpty());
        QCOMPARE(offered.count(false), 0);
        QCOMPARE(bench.h.checks->continuationCalls, checked);
    }

    // Stopped while the picture was being written: the file goes, the scene keeps its image.
    void pictureStoredAfterAStopIsRemoved()
    {
        IllustrationHarness bench;
        StoryDocument story = illustratedStory(u"s1"_s);
        story.scenes.last().image = u"private-story-media:earlier"_s;
        bench.store->holdsPictures = true;
        StoryCoordinator &c = bench.make({story}, bench.localModel);
        c.illustrateLatestScene();
        QTRY_COMPARE(bench.store->storedPictures, 1);
        c.stopIllustration();
        bench.store->holdsPictures = false;
        QVERIFY(bench.idle());
        QCOMPARE(bench.store->removed.size(), 1);
        QVERIFY(!bench.h.library->mediaData(bench.store->removed.first().toString()));
        QCOMPARE(bench.imageOf(sceneB), u"private-story-media:earlier"_s);
        QCOMPARE(bench.store->saves, 0);
        QCOMPARE(c.errorMessage(), std::nullopt);
    }

    // The scene is recorded, then the queue cannot be saved: the message, the new picture kept,
    // the job kept with its place. Checking it again finds the picture already in the scene: no
    // new picture, no story written, the job leaves the queue and frees its place.
    void queueSaveFailingAfterTheSceneWasRecorded()
    {
        IllustrationHarness bench;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        bench.store->afterSave = [&bench] { bench.queue->failingSaves = 1; };
        c.illustrateLatestScene();
        QVERIFY(bench.idle());
        bench.store->afterSave = nullptr;
        QCOMPARE(c.errorMessage(),
                 illustrationReadyPrefix + MediaQueueError(MediaQueueError::Case::saveFailed).message());
        const std::optional<QString> image = bench.imageOf(sceneB);
        QVERIFY(image);
        QCOMPARE(c.illustrationJobs().size(), 1);
        const MediaImageJob job = c.illustrationJobs().first();
        QCOMPARE(job.state, MediaJobState::completed);
        QCOMPARE(job.results.size(), 1);
        QCOMPARE(c.trackedIllustrationJobs(), QList<MediaImageJob>{job});
        QVERIFY(bench.h.scheduler.jobs().contains(job.taskIDs.first()));

        const int saves = bench.store->saves;
        const int pictures = bench.store->storedPictures;
        c.checkIllustrationResult(job.id);
        QVERIFY(bench.idle());
        QCOMPARE(bench.store->storedPictures, pictures);
        QCOMPARE(bench.store->saves, saves);
        QCOMPARE(bench.imageOf(sceneB), image);
        QVERIFY(c.illustrationJobs().isEmpty());
        QVERIFY(bench.queue->stored.isEmpty());
        QVERIFY(bench.h.scheduler.jobs().isEmpty());
        QCOMPARE(bench.cloud->totalSubmissions(), 1);
        QCOMPARE(c.errorMessage(), std::nullopt);
    }

    // With two rewrites on record a refusal is not rewritten again: its error ends the run.
    void refusedPromptAfterTwoRewrites()
    {
        IllustrationHarness bench;
        bench.cloud->refusal = std::make_exception_ptr(ProviderError::contentPolicy(ProviderID::runware));
        ImageGenerationRequest request;
        request.model = u"bfl:5@1"_s;
        request.prompt = u"A rewritten picture"_s;
        request.size = u"1024x1024"_s;
        request.steps = 8;
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::provider(bench.cloudModel);
        recipe.imageCount = 1;
        MediaImageJob job = MediaImageJob::capture(recipe, bench.cloudDescriptor, u"FLUX"_s, {request});
        job.ownerStoryID = u"s1"_s;
        job.ownerSceneID = sceneB;
        job.rejectionRecoveryWriter = ModelID(ProviderID::openAI, u"writer"_s);
        job.rejectionRewriteCounts = QList<std::int64_t>{2};
        bench.queue->stored = {job};
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        c.checkIllustrationResult(job.id);
        QVERIFY(bench.idle());
        QCOMPARE(bench.cloud->requests.size(), 1); // sent once, never rewritten
        QCOMPARE(c.errorMessage(),
                 illustrationReadyPrefix + ProviderError::contentPolicy(ProviderID::runware).message());
        QCOMPARE(c.illustrationJobs().first().state, MediaJobState::failed);
        QCOMPARE(c.illustrationJobs().first().rejectionRewriteCounts, QList<std::int64_t>{2});
    }
};

QTEST_MAIN(tst_StoryIllustrationRun)
#include "tst_StoryIllustrationRun.moc"
