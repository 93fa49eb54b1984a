// The illustration request: its silent gates, its refusals with their messages, the image
// request and job it builds, the waiting request, resuming a tracked job, the prompt, and
// continuing without pictures.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "StoryIllustrationTestSupport.h"

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// These constants repeat the coordinator's messages word for word instead of calling it for them,
// so a change of wording there fails refusals() and the other tests that compare against them
// until both sides agree.
const QString requestDownloadText =
    u"The story continues without an illustration. Download FLUX Local in Images, then choose Illustrate Scene."_s;
const QString requestNoModelText = u"Choose an available story image model, or continue without illustrations."_s;
const QString requestUnresolvedText =
    u"This scene already has an unresolved illustration. Check Result or abandon tracking before generating again."_s;
const QString requestDamagedText = u"The media queue could not be read. Its file is preserved; dispatch is disabled."_s;

// Each value other than none breaks one condition for starting an illustration. The value travels
// through an int column of the data table and is cast back inside silentGates(), where it decides
// which part of the setup is spoiled.
enum class RequestGate { none, transferring, missingStory, readOnly, notContinuable, blankPrompt, missingScene };

// Builds a job as the queue would hold it from an earlier run, always owned by story "s1", so
// tests can seed bench.queue->stored with it. It goes through MediaImageJob::capture with a single
// request, which gives the job its own task and result IDs; the state and flags are then set over
// the captured job.
MediaImageJob queuedIllustrationJob(const ModelDescriptor &model, const QString &scene, MediaJobState state,
                                    bool abandoned = false, bool withResult = false)
{
    ImageGenerationRequest request;
    request.model = model.id.modelIdentifier();
    request.prompt = u"An earlier picture"_s;
    request.size = u"1024x1024"_s;
    request.steps = 8;
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::provider(model.id);
    recipe.imageCount = 1;
    MediaImageJob job = MediaImageJob::capture(recipe, model, model.displayName, {request});
    job.ownerStoryID = u"s1"_s;
    job.ownerSceneID = scene;
    job.state = state;
    if (abandoned)
        job.trackingAbandoned = true;
    // The result reuses an ID the job already holds, so it belongs to this job and not to some
    // unrelated picture. Taking first() twice relies on the one request and the image count of 1
    // set above; with no request there would be no ID to take.
    if (withResult)
        job.results = {MediaImageResult{job.resultIDs.first().first(), std::nullopt, pngImage(2, 2), u"image/png"_s}};
    return job;
}

} // namespace

// Tests that need a coordinator build a new IllustrationHarness in the slot, so models, queue and
// stories do not carry over from one data row to the next. The usual pattern is to arrange the
// harness, call make(), request an illustration, check what is visible at once, then let
// bench.idle() run the rest before checking the outcome.
class tst_StoryIllustrationRequest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows with a gate leave the flag absent, which by the first row would illustrate, so the gate
    // alone explains why nothing starts. The text "false" is a separate row because only a JSON
    // boolean false turns illustration off; a value of another type does not count.
    void silentGates_data()
    {
        QTest::addColumn<int>("gate");
        QTest::addColumn<QVariant>("illustrates"); // "tessaryIllustrates", invalid: absent
        QTest::addColumn<bool>("starts");
        QTest::newRow("absent flag illustrates") << int(RequestGate::none) << QVariant() << true;
        QTest::newRow("true illustrates") << int(RequestGate::none) << QVariant(true) << true;
        QTest::newRow("a string does not stop it") << int(RequestGate::none) << QVariant(u"false"_s) << true;
        QTest::newRow("false never illustrates") << int(RequestGate::none) << QVariant(false) << false;
        QTest::newRow("transferring") << int(RequestGate::transferring) << QVariant() << false;
        QTest::newRow("story missing") << int(RequestGate::missingStory) << QVariant() << false;
        QTest::newRow("read-only copy") << int(RequestGate::readOnly) << QVariant() << false;
        QTest::newRow("cannot continue") << int(RequestGate::notContinuable) << QVariant() << false;
        QTest::newRow("blank image prompt") << int(RequestGate::blankPrompt) << QVariant() << false;
        QTest::newRow("no scene with that id") << int(RequestGate::missingScene) << QVariant() << false;
    }
    // The request is expected to be dropped without any message, unlike in refusals(), so the
    // error stays empty in every row, whether or not the illustration starts.
    void silentGates()
    {
        QFETCH(int, gate);
        QFETCH(QVariant, illustrates);
        QFETCH(bool, starts);
        IllustrationHarness bench;
        // With hold set, a render that has started waits until release(), so the checks in between
        // see a running request and not one that has already finished.
        bench.local->hold = true;
        JSONValue::Object markers;
        // The type is tested before the value is converted. QVariant(u"false"_s).toBool() is
        // false, so converting straight away would turn the text row into the boolean row and lose
        // the difference the two rows exist to show.
        if (illustrates.typeId() == QMetaType::Bool)
            markers.insert(u"tessaryIllustrates"_s, JSONValue(illustrates.toBool()));
        else if (illustrates.isValid())
            markers.insert(u"tessaryIllustrates"_s, JSONValue(illustrates.toString()));
        if (RequestGate(gate) == RequestGate::readOnly)
            markers.insert(u"transferPolicy"_s, JSONValue(JSONValue::Object{{u"readOnly"_s, JSONValue(true)}}));
        if (RequestGate(gate) == RequestGate::notContinuable)
            markers.insert(reasonsMarker, JSONValue(JSONValue::Array{JSONValue(u"Unsupported rules"_s)}));
        StoryDocument story = illustratedStory(u"s1"_s, markers);
        // The prompt is spaces, a newline and a tab rather than an empty string, so this row also
        // requires the check to ignore whitespace; testing for an empty string alone would let the
        // request start.
        if (RequestGate(gate) == RequestGate::blankPrompt)
            story.scenes.last().imagePrompt = u" \n\t"_s;
        StoryCoordinator &c = bench.make({story}, bench.localModel);
        bench.probe().setTransferring(RequestGate(gate) == RequestGate::transferring);
        const QString storyID = RequestGate(gate) == RequestGate::missingStory ? u"elsewhere"_s : u"s1"_s;
        const QString sceneID = RequestGate(gate) == RequestGate::missingScene ? u"scene-Z"_s : sceneB;

        c.illustrateScene(storyID, sceneID, true);

        // Two stages are checked here. For a starting row the coordinator already reports that it
        // is generating while the renderer has received 0 requests; once the event loop runs,
        // QTRY_COMPARE sees the count reach 1. A gated row stays at false and 0.
        QCOMPARE(c.isGeneratingImage(), starts);
        QCOMPARE(bench.local->requests.size(), 0); // the render starts on the next turn
        QCOMPARE(c.errorMessage(), std::nullopt);
        QTRY_COMPARE(bench.local->requests.size(), starts ? 1 : 0);
        bench.local->release();
        QVERIFY(bench.idle());
    }

    // Uses one coordinator throughout and swaps its documents. The two stories that must not
    // illustrate come first, so the final call also shows that a dropped request leaves nothing
    // behind that would hinder the next one.
    void illustrateLatestSceneFollowsTheFlag()
    {
        IllustrationHarness bench;
        StoryCoordinator &c =
            bench.make({illustratedStory(u"s1"_s, {{u"tessaryIllustrates"_s, JSONValue(false)}})}, bench.localModel);
        c.illustrateLatestScene();
        QVERIFY(!c.isGeneratingImage());

        // A latest scene without a request id ends silently.
        StoryDocument unnamed = illustratedStory(u"s1"_s);
        unnamed.scenes.last().requestId.reset();
        bench.probe().setDocuments({unnamed});
        c.illustrateLatestScene();
        QVERIFY(!c.isGeneratingImage());

        bench.probe().setDocuments({illustratedStory(u"s1"_s)});
        c.illustrateLatestScene();
        QVERIFY(c.isGeneratingImage());
        QCOMPARE(c.illustratingSceneID(), sceneB);
        QVERIFY(bench.idle());
        QVERIFY(bench.imageOf(sceneB));
    }

    // The text in case_ selects the setup in refusals(), so a new row needs a matching branch
    // there. The last row has a counterpart in unresolvedJobsOfTheScene_data(): a failed job
    // without results does not block the scene, while one that holds results does.
    void refusals_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("message");
        QTest::newRow("no model chosen") << u"none"_s << requestNoModelText;
        QTest::newRow("chosen model not listed") << u"unlisted"_s << requestNoModelText;
        QTest::newRow("local weights partial") << u"partial"_s << requestDownloadText;
        QTest::newRow("local weights missing") << u"missing"_s << requestDownloadText;
        QTest::newRow("local model without options") << u"noOptions"_s << requestDownloadText;
        QTest::newRow("cloud with an unreadable queue") << u"unreadable"_s << requestDamagedText;
        QTest::newRow("cloud scene with an accepted job") << u"accepted"_s << requestUnresolvedText;
        QTest::newRow("cloud scene with a failed job holding results")
            << u"failedWithResult"_s << requestUnresolvedText;
    }
    void refusals()
    {
        QFETCH(QString, case_);
        QFETCH(QString, message);
        IllustrationHarness bench;
        std::optional<ModelID> model = bench.localModel;
        // The three local rows alter a copy of the descriptor and list it in place of the usual
        // local model. The chosen ID stays the same, so the model is found and the refusal comes
        // from its cache state or its absent options, not from the choice itself.
        if (case_ == u"partial"_s || case_ == u"missing"_s || case_ == u"noOptions"_s) {
            ModelDescriptor partial = bench.localDescriptor;
            // The branches must stay separate: imageOptions is empty after reset(), and reaching
            // through it to set cacheState would be undefined behaviour.
            if (case_ == u"noOptions"_s)
                partial.imageOptions.reset();
            else
                partial.imageOptions->cacheState =
                    case_ == u"partial"_s ? LocalImageCacheState::partial : LocalImageCacheState::missing;
            bench.useModels({partial}, {bench.cloudDescriptor});
        }
        if (case_ == u"none"_s) {
            model.reset();
            bench.useModels({}, {});
        }
        // The ID is well formed and set as the choice, but it is in neither model list. It gets
        // the same message as having no choice at all.
        if (case_ == u"unlisted"_s)
            model = ModelID(ProviderID::runware, u"gone@1"_s);
        if (case_ == u"unreadable"_s || case_ == u"accepted"_s || case_ == u"failedWithResult"_s)
            model = bench.cloudModel;
        // The queue's content and its load failure are set before make(), because the coordinator
        // has already read the queue when make() returns; unreadableQueueStillIllustratesLocally()
        // checks the readable flag right after that call.
        bench.queue->loadFails = case_ == u"unreadable"_s;
        if (case_ == u"accepted"_s)
            bench.queue->stored = {queuedIllustrationJob(bench.cloudDescriptor, sceneB, MediaJobState::accepted)};
        if (case_ == u"failedWithResult"_s)
            bench.queue->stored = {
                queuedIllustrationJob(bench.cloudDescriptor, sceneB, MediaJobState::failed, false, true)};
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, model);
        c.illustrateLatestScene();

        // A refusal is reported both as the general error and as the illustration error. It also
        // happens before anything is recorded: no generation ID exists and the queue has not been
        // written, so there is no job to clean up or resume.
        QCOMPARE(c.errorMessage(), message);
        QCOMPARE(bench.probe().illustrationError(), message);
        QVERIFY(c.isIllustrationError());
        QVERIFY(!c.isGeneratingImage());
        QVERIFY(!bench.probe().generationID());
        QCOMPARE(bench.queue->writes.size(), 0);
    }

    // A damaged queue stops cloud illustration, since a cloud job has to be saved before it is
    // sent. A local render does not use the queue and still works, which is why the same scene is
    // refused with the cloud model and finishes with the local one, with 0 writes in total.
    void unreadableQueueStillIllustratesLocally()
    {
        IllustrationHarness bench;
        bench.queue->loadFails = true;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        QVERIFY(!c.illustrationQueueReadable());
        auto privateStore = pictureKeepingLibrary();
        // The private library needs its own copy of the story before private mode starts, so that
        // there is a latest scene to illustrate there.
        privateStore->save(illustratedStory(u"s1"_s));
        bench.probe().enterPrivateMode(privateStore);
        c.illustrateLatestScene();
        QCOMPARE(c.errorMessage(), requestDamagedText); // also in private mode

        // Changing the selected model is enough to recover; the coordinator is not rebuilt. The
        // next request starts and clears the earlier refusal message, which the empty error below
        // confirms.
        bench.h.settings->setSelectedStoryImageModel(bench.localModel);
        c.illustrateLatestScene();
        QVERIFY(c.isGeneratingImage());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QVERIFY(bench.idle());
        QVERIFY(bench.imageOf(sceneB));
        QCOMPARE(bench.queue->writes.size(), 0);
    }

    // Jobs of the same scene that block a new request, and those that do not.
    void unresolvedJobsOfTheScene_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("abandoned");
        QTest::addColumn<bool>("withResult");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("submitting") << int(MediaJobState::submitting) << false << false << true;
        QTest::newRow("ambiguous") << int(MediaJobState::ambiguous) << false << false << true;
        // In refusals() the same accepted state blocks the scene. The abandoned flag alone makes
        // the difference here, so both the state and the flag have to be considered.
        QTest::newRow("accepted but abandoned") << int(MediaJobState::accepted) << true << false << false;
        QTest::newRow("unsent") << int(MediaJobState::unsent) << false << false << false;
        QTest::newRow("completed without results") << int(MediaJobState::completed) << false << false << false;
        QTest::newRow("failed without results") << int(MediaJobState::failed) << false << false << false;
        QTest::newRow("cancelled before submission")
            << int(MediaJobState::cancelledBeforeSubmission) << false << false << false;
    }
    void unresolvedJobsOfTheScene()
    {
        QFETCH(int, state);
        QFETCH(bool, abandoned);
        QFETCH(bool, withResult);
        QFETCH(bool, blocks);
        IllustrationHarness bench;
        // The second job is accepted, which would block its own scene, but it belongs to sceneA.
        // If jobs were matched by story alone, every row that expects false in the blocks column
        // would fail because of it.
        bench.queue->stored = {
            queuedIllustrationJob(bench.cloudDescriptor, sceneB, MediaJobState(state), abandoned, withResult),
            queuedIllustrationJob(bench.cloudDescriptor, sceneA, MediaJobState::accepted)};
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        c.illustrateLatestScene();
        QCOMPARE(c.errorMessage() == requestUnresolvedText, blocks);
        QCOMPARE(c.isGeneratingImage(), !blocks);
        QVERIFY(bench.idle());
    }

    void abandoningTheBlockingJobLetsTheSceneIllustrate()
    {
        IllustrationHarness bench;
        const MediaImageJob accepted = queuedIllustrationJob(bench.cloudDescriptor, sceneB, MediaJobState::accepted);
        bench.queue->stored = {accepted};
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        // The stored job is registered with the scheduler as soon as the coordinator exists,
        // without any user action. That registration is what abandoning must remove further down.
        QVERIFY(bench.h.scheduler.jobs().contains(accepted.taskIDs.first()));
        c.illustrateLatestScene();
        QCOMPARE(c.errorMessage(), requestUnresolvedText);

        c.abandonIllustrationTracking(accepted.id);
        // Abandoning marks the stored job and keeps it in the queue; it does not delete it. Its
        // scheduler entry goes away only after the event loop has run, hence the waiting check on
        // the next line.
        QCOMPARE(bench.queue->stored.first().trackingAbandoned, true);
        QTRY_VERIFY(!bench.h.scheduler.jobs().contains(accepted.taskIDs.first()));
        c.illustrateLatestScene();
        QVERIFY(c.isGeneratingImage());
        QCOMPARE(c.errorMessage(), std::nullopt);
        QVERIFY(bench.idle());
        // The one submission belongs to the new request. The abandoned job contributes none, so
        // giving up tracking does not send its task again.
        QCOMPARE(bench.cloud->totalSubmissions(), 1);
        QVERIFY(bench.imageOf(sceneB));
    }

    // The image request the renderer receives.
    void imageRequest_data()
    {
        // The columns up to defaultSize describe the model and the remaining four are the expected
        // request. An invalid QVariant leaves that option unset. When withOptions is false, the
        // option columns are ignored and the model gets no options at all.
        QTest::addColumn<bool>("withOptions");
        QTest::addColumn<QVariant>("defaultSteps");
        QTest::addColumn<QVariant>("minimumSteps");
        QTest::addColumn<bool>("supportsSteps");
        QTest::addColumn<bool>("supportsGuidance");
        QTest::addColumn<QVariant>("supportsNegative");
        QTest::addColumn<QString>("defaultSize");
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QVariant>("guidance");
        QTest::addColumn<bool>("negative");
        const QVariant none;
        QTest::newRow("no options") << false << none << none << true << false << none << QString() << 8
                                    << u"1024x1024"_s << none << false;
        // The larger of the two step figures is used: default 4 and minimum 6 give 6. With no
        // default size, the first supported size is taken, here 768x768.
        QTest::newRow("minimum above default") << true << QVariant(4) << QVariant(6) << true << false << none
                                               << QString() << 6 << u"768x768"_s << none << false;
        // A declared default size wins over the order of the supported list, so 512x512 is sent
        // although 768x768 comes first. With neither steps figure set, the count falls back to 8,
        // the same as for a model without options.
        QTest::newRow("neither steps figure")
            << true << none << none << true << false << none << u"512x512"_s << 8 << u"512x512"_s << none << false;
        // A default of 20 is ignored when the model does not support steps, and 0 is sent.
        QTest::newRow("steps not supported") << true << QVariant(20) << none << false << false << none << QString() << 0
                                             << u"768x768"_s << none << false;
        // Guidance falls back to 3.5 when the model supports it but gives no default. Negative
        // prompt support left unset follows guidance support, so this row sends one; the next two
        // rows set it explicitly, and the explicit value wins in both directions.
        QTest::newRow("guidance without a default, negative implied")
            << true << QVariant(28) << none << true << true << none << QString() << 28 << u"768x768"_s << QVariant(3.5)
            << true;
        QTest::newRow("guidance but no negative prompt")
            << true << QVariant(28) << none << true << true << QVariant(false) << QString() << 28 << u"768x768"_s
            << QVariant(3.5) << false;
        QTest::newRow("negative prompt without guidance") << true << none << none << true << false << QVariant(true)
                                                          << QString() << 8 << u"768x768"_s << none << true;
    }
    void imageRequest()
    {
        QFETCH(bool, withOptions);
        QFETCH(QVariant, defaultSteps);
        QFETCH(QVariant, minimumSteps);
        QFETCH(bool, supportsSteps);
        QFETCH(bool, supportsGuidance);
        QFETCH(QVariant, supportsNegative);
        QFETCH(QString, defaultSize);
        QFETCH(int, steps);
        QFETCH(QString, size);
        QFETCH(QVariant, guidance);
        QFETCH(bool, negative);
        IllustrationHarness bench;
        ModelDescriptor cloud = bench.cloudDescriptor;
        if (withOptions) {
            ImageModelOptions options;
            options.supportedSizes = {u"768x768"_s, u"512x512"_s};
            options.supportsSteps = supportsSteps;
            options.supportsGuidance = supportsGuidance;
            if (defaultSteps.isValid())
                options.defaultSteps = defaultSteps.toInt();
            if (minimumSteps.isValid())
                options.minimumSteps = minimumSteps.toInt();
            if (supportsNegative.isValid())
                options.supportsNegativePrompt = supportsNegative.toBool();
            if (!defaultSize.isEmpty())
                options.defaultSize = defaultSize;
            cloud.imageOptions = options;
        }
        // The altered descriptor keeps the ID of the cloud model, so bench.cloudModel still finds
        // it. The lists are set before make() so that the coordinator works with these options
        // from the start.
        bench.useModels({bench.localDescriptor}, {cloud});
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        c.illustrateLatestScene();
        QVERIFY(bench.idle());
        QCOMPARE(bench.cloud->requests.size(), 1);
        const ImageGenerationRequest &sent = bench.cloud->requests.first();
        QCOMPARE(sent.model, u"bfl:5@1"_s);
        QCOMPARE(sent.steps, steps);
        QCOMPARE(sent.size, size);
        QCOMPARE(sent.guidance, guidance.isValid() ? std::optional<double>(guidance.toDouble()) : std::nullopt);
        QCOMPARE(sent.negative, negative
                                    ? std::optional<QString>(u"text, captions, watermark, logo, duplicate people"_s)
                                    : std::nullopt);
        QCOMPARE(sent.count, 1);
        QCOMPARE(sent.seed, std::nullopt);
        QVERIFY(!sent.ephemeral);
        // This compares with the coordinator's own prompt function, so it shows only that the
        // result reaches the renderer unchanged. The wording itself is pinned down in prompt().
        QCOMPARE(sent.prompt, StoryCoordinator::illustrationPrompt(bench.story().scenes.last(), bench.story()));
    }

    // Follows a local render in private mode from request to stored picture. The request must be
    // marked ephemeral, carry a cancellation and have no job ID, in contrast to cloud work, which
    // is tracked as a queue job.
    void localRequestAndJob()
    {
        IllustrationHarness bench;
        // An identifier without ":" is a bridge model, sent whole.
        ModelDescriptor bare = bench.localDescriptor;
        bare.id = ModelID(u"flux-bare"_s);
        bare.displayName = u"FLUX Bare"_s;
        bench.useModels({bare}, {bench.cloudDescriptor});
        bench.local->hold = true;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bare.id);
        auto privateStore = pictureKeepingLibrary();
        privateStore->save(illustratedStory(u"s1"_s));
        bench.probe().enterPrivateMode(privateStore);
        c.illustrateLatestScene();
        QVERIFY(bench.probe().hasCancellation()); // a local render is stopped through its request
        QTRY_COMPARE(bench.local->requests.size(), 1);
        const ImageGenerationRequest sent = bench.local->requests.first();
        QCOMPARE(sent.model, u"flux-bare"_s);
        QCOMPARE(sent.size, u"768x768"_s);
        QVERIFY(sent.ephemeral);
        QVERIFY(sent.cancellation);
        QCOMPARE(sent.jobID, std::nullopt);
        // The events are replaced while the render is still held, so it delivers this particular
        // picture after release() and the bytes can be compared below.
        bench.local->events = {ImageGenerationEvent::completed({pictureOf(0xff00ff00)})};
        bench.local->release();
        QVERIFY(bench.idle());
        // Local work never enters the queue; the private picture is in the in-memory store.
        QVERIFY(c.illustrationJobs().isEmpty());
        QCOMPARE(bench.queue->writes.size(), 0);
        const std::optional<QString> image = bench.imageOf(sceneB);
        QVERIFY(image && image->startsWith(u"private-story-media:"_s));
        QCOMPARE(privateStore->mediaData(*image), pictureOf(0xff00ff00).data);
        // The ordinary library must not know the private picture; its bytes are found only through
        // the private store checked just above.
        QVERIFY(bench.h.library->mediaData(*image) == std::nullopt);
    }

    void cloudJobIsSavedBeforeAnythingIsSent()
    {
        IllustrationHarness bench;
        bench.h.settings->setImageRejectionRecoveryEnabled(true);
        bench.h.settings->setSelectedStoryTextModel(ModelID(ProviderID::openAI, u"writer"_s));
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        const QUuid owner = c.illustrationOwnerRevision();
        // Starting at -1 separates a hook that did not run from one that ran and counted 0
        // submissions. The final comparison with 0 therefore proves both that a first write took
        // place and that nothing had been sent by then.
        int submittedAtFirstWrite = -1;
        bench.queue->afterWrite = [&](int n) {
            if (n == 1)
                submittedAtFirstWrite = bench.cloud->totalSubmissions();
        };
        c.illustrateLatestScene();
        // The write is visible before the event loop gets a turn, so the job is recorded within
        // the call itself. Each entry in writes is a snapshot of the whole queue, so
        // first().first() is the only job of the first snapshot.
        QCOMPARE(bench.queue->writes.size(), 1);
        const MediaImageJob job = bench.queue->writes.first().first();
        QCOMPARE(job.state, MediaJobState::unsent);
        QCOMPARE(job.ownershipRevision, owner);
        QCOMPARE(job.ownerStoryID, u"s1"_s);
        QCOMPARE(job.ownerSceneID, sceneB);
        QVERIFY(job.ownerScene);
        // The writer recorded for rejection recovery is the story text model selected in the
        // settings above, with the recovery setting switched on.
        QCOMPARE(job.rejectionRecoveryWriter, ModelID(ProviderID::openAI, u"writer"_s));
        QCOMPARE(job.modelLabel, u"FLUX 3 Image Klein"_s);
        QCOMPARE(job.recipe.model, GeneratedImageRecipe::Model::provider(bench.cloudModel));
        QCOMPARE(job.recipe.negativePrompt, QString());
        QCOMPARE(job.recipe.imageCount, 1);
        QVERIFY(!bench.probe().hasCancellation()); // a cloud run is stopped by cancelling its task
        QVERIFY(bench.idle());
        QCOMPARE(submittedAtFirstWrite, 0);
        QCOMPARE(bench.cloud->totalSubmissions(), 1);
        // Once the picture is in the scene, the finished job disappears from the coordinator, the
        // stored queue and the scheduler, so a later request for this scene finds nothing
        // unresolved.
        QVERIFY(c.illustrationJobs().isEmpty());
        QCOMPARE(bench.queue->stored, QList<MediaImageJob>{});
        QVERIFY(bench.h.scheduler.jobs().isEmpty());
        QVERIFY(bench.imageOf(sceneB));
    }

    void failedQueueSaveKeepsTheJobUnsentAndTracked()
    {
        IllustrationHarness bench;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        // Exactly one save fails, and it is the one that would record the new job. The request
        // stops there with 0 submissions, but the unsent job stays in memory and in the tracked
        // list, so it can still be acted on.
        bench.queue->failingSaves = 1;
        c.illustrateLatestScene();
        const QString message = MediaQueueError(MediaQueueError::Case::saveFailed).message();
        QCOMPARE(c.errorMessage(), message);
        QCOMPARE(bench.probe().illustrationError(), message);
        QVERIFY(!c.isGeneratingImage());
        QCOMPARE(c.illustrationJobs().size(), 1);
        QCOMPARE(c.illustrationJobs().first().state, MediaJobState::unsent);
        QCOMPARE(c.trackedIllustrationJobs().size(), 1);
        QCOMPARE(bench.cloud->totalSubmissions(), 0);
    }

    void waitingRequestIsTheNewestAndStartsWithoutClearingErrors()
    {
        IllustrationHarness bench;
        bench.local->hold = true;
        StoryDocument second = illustratedStory(u"s2"_s);
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s), second}, bench.localModel);
        c.illustrateScene(u"s1"_s, sceneA, true);
        QTRY_COMPARE(bench.local->requests.size(), 1);
        // There is a single waiting place. The request for s2 replaces the one for sceneB of s1,
        // which is dropped and not queued behind it; that is why sceneB has no picture at the end.
        // Both stories use the ID sceneA, so the story ID is needed to tell the waiting request
        // from the running one.
        c.illustrateScene(u"s1"_s, sceneB, true);
        c.illustrateScene(u"s2"_s, sceneA, true);
        QCOMPARE(c.pendingIllustration(), (StoryCoordinator::PendingIllustration{u"s2"_s, sceneA}));
        QCOMPARE(c.illustratingSceneID(), sceneA);

        // The running one fails: its message stays while the waiting one starts.
        bench.local->failure = std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::busy));
        bench.local->release();
        const QString failed =
            u"The story is ready without an illustration. "_s + KelvoImageError(KelvoImageError::Case::busy).message();
        QTRY_COMPARE(bench.local->requests.size(), 2);
        QCOMPARE(c.errorMessage(), failed);
        QCOMPARE(c.pendingIllustration(), std::nullopt);
        QVERIFY(c.isGeneratingImage());
        QCOMPARE(bench.local->requests.at(1).prompt,
                 StoryCoordinator::illustrationPrompt(second.scenes.first(), second));
        // The failure would also apply to the second render, which is being held at this point, so
        // it is cleared before the next release().
        bench.local->failure = nullptr;
        bench.local->events = {ImageGenerationEvent::completed({pictureOf(0xff112233)})};
        bench.local->release();
        QVERIFY(bench.idle());
        QVERIFY(bench.imageOf(sceneA, u"s2"_s));
        QCOMPARE(bench.imageOf(sceneB, u"s1"_s), std::nullopt);
        // A success clears only its own illustration's message: the earlier one was not its own.
        QCOMPARE(c.errorMessage(), std::nullopt);
    }

    void resumingKeepsTheJobsPlaceAndOwner()
    {
        IllustrationHarness bench;
        // The provider takes the task but does not deliver, which leaves an accepted job that can
        // be checked later. Turning this off further down lets the same task finish.
        bench.cloud->acceptOnly = true;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.cloudModel);
        c.illustrateLatestScene();
        QTRY_COMPARE(bench.cloud->totalSubmissions(), 1);
        // The look-ups run out: the job stays accepted and tracked.
        QVERIFY(bench.idle());
        QCOMPARE(c.illustrationJobs().size(), 1);
        const MediaImageJob accepted = c.illustrationJobs().first();
        QCOMPARE(c.trackedIllustrationJobs(), QList<MediaImageJob>{accepted});
        const int writes = int(bench.queue->writes.size());

        // The coordinator's own revision now differs from the one stored in the job. The write
        // that follows must still carry the job's original revision; taking the current one would
        // change whose work it is.
        bench.probe().renewOwnerRevision(); // as a private mode round trip leaves it
        bench.cloud->acceptOnly = false;
        c.checkIllustrationResult(accepted.id);
        QVERIFY(c.isGeneratingImage());
        QCOMPARE(bench.queue->writes.size(), writes + 1); // the cleared mark, no second append
        QCOMPARE(bench.queue->writes.last().size(), 1);
        QCOMPARE(bench.queue->writes.last().first().ownershipRevision, accepted.ownershipRevision);
        QVERIFY(bench.idle());
        // The count stays at 1 after the check: the accepted task is looked up by its ID and not
        // submitted a second time, as the look-up count below confirms.
        QCOMPARE(bench.cloud->totalSubmissions(), 1);
        QVERIFY(bench.cloud->lookUps.value(accepted.taskIDs.first()) > 0);
    }

    // Each row lists the expected lines in order, and prompt() joins them with newlines. Parts are
    // trimmed and blank ones leave out their whole line, so the blank prompt row shrinks to two
    // lines. A location and a setting share one line with a dash between them; if one is blank,
    // the other stands without the dash.
    void prompt_data()
    {
        QTest::addColumn<QString>("imagePrompt");
        QTest::addColumn<QVariant>("location");
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<QString>("artStyle");
        QTest::addColumn<QStringList>("lines");
        const QString pov =
            u"first-person POV, the camera is the protagonist's own eyes; the protagonist is not shown as a figure"_s;
        const QString closing = u"A cinematic story illustration faithful to the scene's requested maturity and tone. "
                                "No text, captions, watermark, logo, or UI."_s;
        QTest::newRow("five lines, location alone")
            << u" A gull over the rocks\n"_s << QVariant(u"  Saltmere Point "_s) << QVariant() << u" Ink wash \n"_s
            << QStringList{u"A gull over the rocks"_s, u"Saltmere Point"_s, pov, u"Art style: Ink wash"_s, closing};
        QTest::newRow("location and setting")
            << u"A gull"_s << QVariant(u"Saltmere"_s) << QVariant(u"dusk"_s) << QString()
            << QStringList{u"A gull"_s, u"Saltmere \u2014 dusk"_s, pov, closing};
        QTest::newRow("setting alone, blank location") << u"A gull"_s << QVariant(u"  "_s) << QVariant(u"dusk"_s)
                                                       << u"  "_s << QStringList{u"A gull"_s, u"dusk"_s, pov, closing};
        // The number 7 is stored as a JSON number, and the place line is omitted; it is not turned
        // into the text "7".
        QTest::newRow("a place that is not text is left out")
            << u"A gull"_s << QVariant(7) << QVariant() << QString() << QStringList{u"A gull"_s, pov, closing};
        QTest::newRow("blank prompt") << u" "_s << QVariant() << QVariant() << QString() << QStringList{pov, closing};
    }
    void prompt()
    {
        QFETCH(QString, imagePrompt);
        QFETCH(QVariant, location);
        QFETCH(QVariant, setting);
        QFETCH(QString, artStyle);
        QFETCH(QStringList, lines);
        StoryDocument story = illustratedStory(u"s1"_s);
        story.facts.artStyle = artStyle;
        StoryScene scene = story.scenes.first();
        scene.imagePrompt = imagePrompt;
        // An invalid variant inserts no key at all, which differs from inserting blank text.
        // Strings stay strings and other values become numbers, so the rows can tell an absent, a
        // blank and a wrongly typed place apart.
        const auto put = [&scene](const QString &key, const QVariant &value) {
            if (value.typeId() == QMetaType::QString)
                scene.extensions.insert(key, JSONValue(value.toString()));
            else if (value.isValid())
                scene.extensions.insert(key, JSONValue(value.toDouble()));
        };
        put(u"locationName"_s, location);
        put(u"setting"_s, setting);
        // The story's own extensions are not the scene's.
        story.extensions.insert(u"setting"_s, JSONValue(u"Elsewhere"_s));
        QCOMPARE(StoryCoordinator::illustrationPrompt(scene, story), lines.join(u'\n'));
    }

    void continueWithoutImages()
    {
        IllustrationHarness bench;
        bench.local->hold = true;
        StoryCoordinator &c = bench.make({illustratedStory(u"s1"_s)}, bench.localModel);
        c.illustrateScene(u"s1"_s, sceneA, true);
        QTRY_COMPARE(bench.local->requests.size(), 1);
        const StoryDocument before = bench.story();

        // The choice to go without pictures has to be saved before the running render is stopped.
        // When that save fails, the story is unchanged, the render continues and its generation ID
        // remains, so nothing is lost and the same call can be made again.
        bench.store->refusesSaves = true;
        c.continueWithoutImages();
        QCOMPARE(c.errorMessage(), StoryDocumentError::storyNotFound(u"s1"_s).message());
        QVERIFY(!bench.probe().illustrationError()); // not an illustration error
        QCOMPARE(bench.story(), before);
        QVERIFY(c.isGeneratingImage());
        QVERIFY(bench.probe().generationID());

        bench.store->refusesSaves = false;
        c.continueWithoutImages();
        QCOMPARE(c.errorMessage(), std::nullopt);
        QCOMPARE(*jsonMember(bench.story().extensions, u"tessaryIllustrates"_s), JSONValue(false));
        QVERIFY(!bench.probe().generationID()); // stopped
        // The render is still held and release() is not called, so reaching idle here depends on
        // the stop having ended it.
        QVERIFY(bench.idle());
        QCOMPARE(bench.imageOf(sceneA), std::nullopt);
        // The saved flag works from now on as well: a later request for the latest scene is
        // dropped silently, as in the "false never illustrates" row of silentGates().
        c.illustrateLatestScene();
        QVERIFY(!c.isGeneratingImage());
    }
};

QTEST_MAIN(tst_StoryIllustrationRequest)
#include "tst_StoryIllustrationRequest.moc"
