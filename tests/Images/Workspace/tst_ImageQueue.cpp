/*
 * Drives the image generation workspace through its public calls and compares its queue state,
 * what the queue store holds and which runs were started. Most tests build a QueueBench, fill in
 * the form, call generate(), resumeQueue() or cancelCurrentBatch(), and then read the result. Runs
 * are recorded through RecordedRuns, so a started batch stays active until the test ends it. A
 * batch passes from form to captured MediaImageJob, to a row in the waiting list, to a started
 * run, and the saves along that path decide what a restart may send. The last test replays the
 * path with a simulated crash after a given number of saves.
 */
#include "ImageQueueTestSupport.h"

#include "KelvoImageError.h"
#include "MediaQueueError.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

// The text before the first colon names the provider and the rest is the model identifier, which
// may contain colons itself. This id therefore splits into the provider runware and the identifier
// "runware:100@1", the form a captured request carries.
const QString cloudModelID = u"runware:runware:100@1"_s;
const QString localModelID = u"localKelvo:flux2-klein"_s;
// Compared as a whole string by both tests that make a save fail, so a change of wording in the
// workspace has to be repeated here.
const QString saveFailedText = u"Media work could not be saved. Dispatch is disabled until the queue can be saved."_s;

// Encodes a real two by two PNG in memory, so references and results carry valid image bytes
// without a fixture on disk.
QByteArray tinyPNG()
{
    QImage image(2, 2, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so the fill is what makes the encoded bytes the same
    // for each call.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into bytes and must be open before the image is saved to it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The workspace of one test: recorded runs, and either the bridge's model list or providers
// through a router.
struct QueueBench {
    WorkspaceHarness harness;
    RecordedRuns runs;

    // Sets up a workspace that could generate at once: one ready model from the bridge, selected,
    // and a prompt. A test then changes the one condition it is about.
    ImageGenerationViewModel &bridgeWorkspace(const QString &modelID = u"flux2-klein"_s)
    {
        // The run callbacks are part of the configuration and have to be in place before make()
        // builds the workspace from it.
        harness.configuration.runs = runs.runs();
        ImageGenerationViewModel &model = harness.make();
        model.setModels({readyBridgeModel(modelID)});
        model.setSelectedModelID(modelID);
        model.setPrompt(u"A lighthouse at dusk"_s);
        return model;
    }

    // Sets up one cloud and one local model behind a router, with the cloud model selected.
    // cloudOptions shapes what the cloud model supports, while the local one uses the ready local
    // options.
    ImageGenerationViewModel &providerWorkspace(ImageModelOptions cloudOptions = {})
    {
        const ModelDescriptor cloud = imageModel(cloudModelID, cloudOptions);
        const ModelDescriptor local = imageModel(localModelID, readyLocalOptions());
        // The providers are registered first because the router on the next line is built from the
        // harness registry.
        harness.useProviders({{ProviderID::runware, {cloud}}, {ProviderID::localKelvo, {local}}});
        harness.configuration.providerRouter = queueRouter(harness.registry);
        harness.configuration.runs = runs.runs();
        ImageGenerationViewModel &model = harness.make();
        model.setProviderModels({cloud, local});
        select(cloudModelID);
        model.setPrompt(u"A lighthouse at dusk"_s);
        return model;
    }

    // Goes through harness.model, so it can be called only after make() has run.
    void select(const QString &rawID)
    {
        // The selection is held in two fields, the full provider id and the bare identifier.
        // Setting both keeps them in step; with one changed, the form would point at two different
        // models.
        harness.model->setSelectedProviderModelID(ModelID(rawID));
        harness.model->setSelectedModelID(ModelID(rawID).modelIdentifier());
    }
};

// Flattens a plan to text such as "2:7,2:8,1:9", meaning two images with seed 7, two with seed 8
// and one with seed 9. A dash stands for an entry without a seed. One string comparison then
// covers the number of requests, their order, counts and seeds.
QString describePlan(const QList<ImageRequestPlanEntry> &plan)
{
    QStringList parts;
    for (const ImageRequestPlanEntry &entry : plan)
        parts << QString::number(entry.count) + u':' + (entry.seed ? QString::number(*entry.seed) : u"-"_s);
    return parts.join(u',');
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Tests that need a workspace build their own bench, so no queue state passes from one
// to the next.
class tst_ImageQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The seed goes up by one per request, not per image: five images at two per request give
    // requests of 2, 2 and 1 with seeds 7, 8 and 9.
    void requestPlan_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("perRequest");
        // A value of -1 stands for no seed. The column is 64 bits wide because the largest seed,
        // 4294967295, does not fit a signed 32-bit integer.
        QTest::addColumn<qint64>("seed");
        QTest::addColumn<QString>("plan");
        QTest::newRow("seed 7, five images, two per request")
            << qint64(5) << qint64(2) << qint64(7) << u"2:7,2:8,1:9"_s;
        // The seed after 4294967295 is 0, so three single images starting there use 4294967295, 0
        // and 1.
        QTest::newRow("seeds wrap at 2^32")
            << qint64(3) << qint64(1) << qint64(4294967295) << u"1:4294967295,1:0,1:1"_s;
        QTest::newRow("four per request") << qint64(6) << qint64(4) << qint64(100) << u"4:100,2:101"_s;
        QTest::newRow("one image without a seed") << qint64(1) << qint64(4) << qint64(-1) << u"1:-"_s;
        // A count and a per-request limit of zero are both raised to one, so the plan is not empty
        // and the split does not divide by zero.
        QTest::newRow("no count is one image") << qint64(0) << qint64(0) << qint64(3) << u"1:3"_s;
    }
    void requestPlan()
    {
        QFETCH(qint64, count);
        QFETCH(qint64, perRequest);
        QFETCH(qint64, seed);
        QFETCH(QString, plan);
        QCOMPARE(describePlan(ImageGenerationViewModel::imageRequestPlan(
                     count, perRequest, seed < 0 ? std::nullopt : std::optional<std::int64_t>(seed))),
                 plan);
    }

    // Several images without a seed are planned differently from a seeded batch. Six images at
    // four per request would be two requests with a seed, but here they become six requests of one
    // image, each with its own drawn seed. A single image without a seed stays seedless, as the
    // table above shows.
    void seedlessBatchesDrawDistinctSeeds()
    {
        const QList<ImageRequestPlanEntry> plan = ImageGenerationViewModel::imageRequestPlan(6, 4, std::nullopt);
        QCOMPARE(plan.size(), 6);
        QSet<std::int64_t> seeds;
        for (const ImageRequestPlanEntry &entry : plan) {
            QCOMPARE(entry.count, 1);
            // Drawn seeds obey the same range as typed ones, 0 to 4294967295.
            QVERIFY(entry.seed && *entry.seed >= 0 && *entry.seed <= 4294967295);
            seeds.insert(*entry.seed);
        }
        QCOMPARE(seeds.size(), 6);
        // Every candidate taken: the smallest free value.
        QSet<std::int64_t> used;
        for (std::int64_t i = 0; i < 3; ++i)
            used.insert(i);
        // uniqueRandomSeed adds its draw to the set it is given, so the original set is kept
        // apart. Looking for the draw in crowded alone could not tell a new value from one that
        // was already taken.
        QSet<std::int64_t> crowded = used;
        const std::int64_t drawn = ImageGenerationViewModel::uniqueRandomSeed(crowded);
        QVERIFY(!used.contains(drawn));
        QVERIFY(crowded.contains(drawn));
    }

    // Captures the same form twice under different model options, to show that the model's
    // capabilities shape the requests while the recipe keeps what is needed to fill in the form
    // again.
    void providerCaptureFollowsTheModel()
    {
        QueueBench bench;
        ImageModelOptions options;
        options.maximumImageCount = 4;
        options.supportsGuidance = true;
        options.supportsReferenceImages = true;
        ImageGenerationViewModel &model = bench.providerWorkspace(options);
        // The prompt has spaces and a line break around it and the negative prompt is blank. The
        // request must carry the trimmed prompt and no negative prompt at all, rather than an
        // empty one.
        model.setPrompt(u"  A lighthouse at dusk \n"_s);
        model.setNegativePrompt(u"   "_s);
        model.setImageCount(6);
        model.setSeed(u"100"_s);
        ImageReference reference;
        reference.data = tinyPNG();
        reference.mimeType = u"image/png"_s;
        model.setReferenceImages({reference});

        const std::optional<QueuedImageWork> work = model.makeBatchFromForm();
        QVERIFY(work);
        const MediaImageJob &job = work->job;
        // Six images at up to four per request are split into four with seed 100 and two with seed
        // 101. The recipe still records the whole batch: six images and the typed seed 100.
        QCOMPARE(job.requests.size(), 2);
        QCOMPARE(job.requests[0].count, 4);
        QCOMPARE(job.requests[0].seed, 100);
        QCOMPARE(job.requests[1].count, 2);
        QCOMPARE(job.requests[1].seed, 101);
        QCOMPARE(job.requests[0].model, u"runware:100@1"_s);
        QCOMPARE(job.requests[0].prompt, u"A lighthouse at dusk"_s);
        QCOMPARE(job.requests[0].negative, std::nullopt);
        QCOMPARE(job.requests[0].guidance, model.guidance());
        QCOMPARE(job.requests[0].references.size(), 1);
        // Result ids are fixed at capture, one per image and grouped by request, before anything
        // is sent. The crash test relies on this to recognise a delivered image by its id.
        QCOMPARE(job.resultIDs[0].size(), 4);
        QCOMPARE(job.resultIDs[1].size(), 2);
        QCOMPARE(job.recipe.model, GeneratedImageRecipe::Model::provider(ModelID(cloudModelID)));
        QCOMPARE(job.recipe.negativePrompt, QString());
        QCOMPARE(job.recipe.imageCount, 6);
        QCOMPARE(job.recipe.seed, 100);
        QCOMPARE(job.recipe.referenceImages.size(), 1);
        QCOMPARE(job.state, MediaJobState::unsent);
        QCOMPARE(job.rejectionRecoveryWriter, std::nullopt);

        // Two captures of one form never share an id.
        const MediaImageJob other = model.makeBatchFromForm()->job;
        QVERIFY(other.id != job.id);
        QVERIFY(other.taskIDs[0] != job.taskIDs[0]);
        QVERIFY(other.resultIDs[0][0] != job.resultIDs[0][0]);

        // Without options: one image per request, no guidance, negative prompt or references.
        model.setProviderModels({imageModel(cloudModelID)});
        model.setNegativePrompt(u"blurry"_s);
        model.setImageCount(12);
        const MediaImageJob plain = model.makeBatchFromForm()->job;
        // Twelve images were asked for, but the batch comes out as eight requests of one image,
        // and the recipe records eight as well. The recipe must match what is really requested,
        // not what was typed.
        QCOMPARE(plain.requests.size(), 8);
        QCOMPARE(plain.requests[0].count, 1);
        QCOMPARE(plain.requests[0].guidance, std::nullopt);
        QCOMPARE(plain.requests[0].negative, std::nullopt);
        QVERIFY(plain.requests[0].references.isEmpty());
        QCOMPARE(plain.requests[0].steps, int(model.steps()));
        // The request leaves out the negative prompt because this model does not take one, yet the
        // recipe keeps "blurry", so the text is not lost when the recipe is used again.
        QCOMPARE(plain.recipe.negativePrompt, u"blurry"_s);
        QCOMPARE(plain.recipe.imageCount, 8);
    }

    // A bridge model renders one image without references, so the four images and two references
    // set here must be reduced at capture. The seed still goes through.
    void bridgeCaptureIsOneImage()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.setImageCount(4);
        ImageReference reference;
        reference.data = tinyPNG();
        reference.mimeType = u"image/png"_s;
        model.setReferenceImages({reference, reference});
        model.setSeed(u"42"_s);
        const MediaImageJob job = model.makeBatchFromForm()->job;
        QCOMPARE(job.requests.size(), 1);
        QCOMPARE(job.requests[0].count, 1);
        QVERIFY(job.requests[0].references.isEmpty());
        QCOMPARE(job.requests[0].seed, 42);
        // A bridge job has no provider model. Its identity rests on the label and the local recipe
        // model, which is what separates it from a routed local batch.
        QCOMPARE(job.model, std::nullopt);
        QCOMPARE(job.modelLabel, u"flux2-klein"_s);
        QCOMPARE(job.recipe.imageCount, 1);
        QCOMPARE(job.recipe.model, GeneratedImageRecipe::Model::local(u"flux2-klein"_s));

        // Capture returns nothing for a model that is not in the list, so callers have to test the
        // optional before they use it.
        model.setSelectedModelID(u"not listed"_s);
        QVERIFY(!model.makeBatchFromForm());
    }

    void seedValidity_data()
    {
        QTest::addColumn<QString>("seed");
        QTest::addColumn<bool>("valid");
        // An empty field is valid and means no seed. A sign is accepted as long as the value stays
        // in range, so "+42" and "-0" pass while "-1" and a lone "+" do not.
        for (const QString &seed : {u""_s, u"42"_s, u"+42"_s, u"-0"_s, u"4294967295"_s})
            QTest::newRow(qPrintable(u"valid "_s + seed)) << seed << true;
        // 4294967296 is one past the largest seed, and the twenty nines do not even fit 64 bits,
        // so overflow has to be rejected rather than wrapped. Spaces are not trimmed here, unlike
        // in the prompt.
        for (const QString &seed :
             {u"4294967296"_s, u"-1"_s, u"4.2"_s, u"+"_s, u" 42"_s, u"42 "_s, u"abc"_s, u"99999999999999999999"_s})
            QTest::newRow(qPrintable(u"invalid "_s + seed)) << seed << false;
    }
    void seedValidity()
    {
        QFETCH(QString, seed);
        QFETCH(bool, valid);
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.setSeed(seed);
        QCOMPARE(model.isSeedValid(), valid);
        // The rest of the form is ready, so the seed alone decides whether generation is allowed.
        QCOMPARE(model.canGenerate(), valid);
    }

    // Each row combines the state of the model with the state of the local stack and names the one
    // setup step to offer. The order of precedence matters: a problem with the bridge is reported
    // even if the model is ready.
    void localModelSetup_data()
    {
        // stack: -1 unknown, else reachable | outdated << 1 | runtime installed << 2
        QTest::addColumn<QString>("modelID");
        QTest::addColumn<QString>("cacheState");
        // Both flags have three values: 1 for true, 0 for false and -1 for a bridge that did not
        // report them.
        QTest::addColumn<int>("downloadable");
        QTest::addColumn<int>("runnable");
        QTest::addColumn<int>("stack");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("resumes");
        using Step = LocalImageModelSetup::Step;
        // A stack value of 0 clears every bit, so the bridge counts as unreachable. The value 3
        // sets the first two bits, reachable and outdated, which asks for a restart instead of a
        // start.
        QTest::newRow("bridge down") << u"m"_s << u"ready"_s << 1 << 1 << 0 << int(Step::startBridge) << false;
        QTest::newRow("bridge outdated") << u"m"_s << u"ready"_s << 1 << 1 << 3 << int(Step::restartBridge) << false;
        QTest::newRow("flags unknown") << u"m"_s << u"ready"_s << -1 << -1 << -1 << int(Step::restartBridge) << false;
        // A model that cannot run leads to installing the runtime only if the app could also
        // download the model. If it is not downloadable, the setup lies outside the app, as the
        // next row shows.
        QTest::newRow("no runtime, downloadable")
            << u"m"_s << u"ready"_s << 1 << 0 << -1 << int(Step::installRuntime) << false;
        QTest::newRow("no runtime, not downloadable")
            << u"m"_s << u"ready"_s << 0 << 0 << -1 << int(Step::installedOutsideApp) << false;
        // The value 5 is reachable (1) plus runtime installed (4), with the outdated bit clear, so
        // nothing about the stack stands in the way.
        QTest::newRow("ready") << u"m"_s << u"ready"_s << 1 << 1 << 5 << int(Step::ready) << false;
        QTest::newRow("missing, not downloadable")
            << u"m"_s << u"missing"_s << 0 << 1 << 5 << int(Step::installedOutsideApp) << false;
        // A partial download leads to the same step as a missing one, but with resumes set, so the
        // two can be told apart.
        QTest::newRow("partial") << u"m"_s << u"partial"_s << 1 << 1 << 5 << int(Step::download) << true;
        // An unknown stack does not hold back the download; only a stack known to lack the runtime
        // does, as in the next row.
        QTest::newRow("missing") << u"m"_s << u"missing"_s << 1 << 1 << -1 << int(Step::download) << false;
        QTest::newRow("shared runtime missing")
            << u"m"_s << u"missing"_s << 1 << 1 << 1 << int(Step::installRuntime) << false;
        // Has the same stack value as the row before, reachable without the shared runtime, but
        // this model does not depend on that runtime and goes straight to the download.
        QTest::newRow("own runtime") << u"flux3-klein"_s << u"missing"_s << 1 << 1 << 1 << int(Step::download) << false;
    }
    void localModelSetup()
    {
        QFETCH(QString, modelID);
        QFETCH(QString, cacheState);
        QFETCH(int, downloadable);
        QFETCH(int, runnable);
        QFETCH(int, stack);
        QFETCH(int, step);
        QFETCH(bool, resumes);
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace(modelID);
        ImageModel listed = readyBridgeModel(modelID);
        listed.cacheState = cacheState;
        listed.isDownloadable = downloadable < 0 ? std::nullopt : std::optional<bool>(downloadable == 1);
        listed.isRunnable = runnable < 0 ? std::nullopt : std::optional<bool>(runnable == 1);
        // Replaces the ready model that the bench listed with the variant from the row. The id is
        // the same, so the selection still points at a listed model.
        model.setModels({listed});
        if (stack >= 0)
            model.setLocalStackStatus(LocalImageStackStatus{bool(stack & 1), bool(stack & 2), bool(stack & 4)});

        const std::optional<LocalImageModelSetup> setup = model.localModelSetup();
        QVERIFY(setup);
        QCOMPARE(int(setup->step), step);
        QCOMPARE(setup->resumes, resumes);
        if (setup->step == LocalImageModelSetup::Step::download)
            QCOMPARE(setup->modelID, modelID);
        // Generation is allowed at the ready step and at no other, so a new step must block it
        // too.
        QCOMPARE(model.canGenerate(), setup->step == LocalImageModelSetup::Step::ready);
    }

    void canGenerateNeedsAListedModelAndAPrompt()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        QVERIFY(model.canGenerate());
        // Local setup does not apply to a cloud model, which is why the result is empty rather
        // than a ready step.
        QCOMPARE(model.localModelSetup(), std::nullopt);
        model.setPrompt(u" \n\t"_s);
        QVERIFY(!model.canGenerate());
        model.setPrompt(u"A fox"_s);

        bench.select(u"runware:runware:gone@1"_s);
        QVERIFY(!model.canGenerate());
        // A general text is used until the provider gives a reason of its own. The provider's
        // message then takes its place, as it tells the user what to do.
        QCOMPARE(model.selectedModelUnavailableMessage(), u"Selected model is unavailable"_s);
        model.setProviderAvailability({ProviderWorkspaceAvailability{ProviderID::runware, false, u"No API key."_s}});
        QCOMPARE(model.selectedModelUnavailableMessage(), u"No API key."_s);
    }

    // Checks the order that makes a restart possible: the job is on record as submitting before
    // the run begins.
    void generateWhileIdleSavesBeforeItStarts()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        QList<MediaImageJob> savedAtStart;
        // The callback runs at the moment the batch starts and copies what the queue store holds
        // right then. Reading the store after generate() would not show whether the save came
        // first.
        bench.runs.onBridgeJob = [&](ImageGenerationViewModel &, const ImageGenerationRequest &,
                                     const GeneratedImageRecipe &) { savedAtStart = bench.harness.queue->jobs; };
        model.setReuseNote(u"Loaded."_s);
        model.generate();

        // A failed QCOMPARE returns from the slot, so the list is known to have an entry before it
        // is indexed below.
        QCOMPARE(bench.runs.bridgeRequests.size(), 1);
        QCOMPARE(savedAtStart.size(), 1);
        QCOMPARE(savedAtStart[0].state, MediaJobState::submitting);
        QCOMPARE(savedAtStart[0].ordinal, 0);
        QCOMPARE(savedAtStart[0].ownershipRevision, model.mediaOwnerRevision());
        QVERIFY(model.queuedImages().isEmpty());
        QCOMPARE(model.activeMediaJobID(), savedAtStart[0].id);
        QVERIFY(model.isGenerating());
        QCOMPARE(model.reuseNote(), std::nullopt);
        const QString jobID = *bench.runs.bridgeRequests[0].jobID;
        QCOMPARE(model.activeJobID(), jobID);
        // The job id is part of the cancel path sent to the bridge, so its form is pinned to
        // exactly 32 lower-case hexadecimal digits.
        QVERIFY(QRegularExpression(u"\\A[0-9a-f]{32}\\z"_s).match(jobID).hasMatch());
        QCOMPARE(model.submittedSettings(), (SubmittedImageSettings{model.size(), model.steps()}));
    }

    // Here the first save of the new batch fails. Starting it anyway would send work that a
    // restart knows nothing about, so the batch waits and the queue is paused.
    void failedSaveKeepsTheBatchWaiting()
    {
        QueueBench bench;
        auto store = std::make_shared<FailingQueueStore>();
        store->failing = true;
        // The store is part of the configuration too, so it is replaced before the workspace is
        // built.
        bench.harness.configuration.queueStore = store;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.generate();

        QCOMPARE(bench.runs.starts(), 0);
        QCOMPARE(model.queuedImages().size(), 1);
        QCOMPARE(model.queueJobs().size(), 1);
        QVERIFY(model.restoredQueuePaused());
        QCOMPARE(model.mediaQueueError(), saveFailedText);

        // Resume tries again, and a save that works clears the text.
        store->failing = false;
        model.resumeQueue();
        QCOMPARE(bench.runs.bridgeRequests.size(), 1);
        QVERIFY(model.queuedImages().isEmpty());
        QCOMPARE(model.mediaQueueError(), std::nullopt);
        QCOMPARE(store->jobs.at(0).state, MediaJobState::submitting);
    }

    // A local start takes two saves, one for the unsent job and one that marks it submitting.
    // Failing from the second save on lets the batch enter the queue but not start.
    void localStartWhoseSaveFailsGoesBackToTheFront()
    {
        QueueBench bench;
        auto store = std::make_shared<FailingQueueStore>();
        store->failFromSave = 2;
        bench.harness.configuration.queueStore = store;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.generate();

        QCOMPARE(bench.runs.starts(), 0);
        QCOMPARE(model.activeMediaJobID(), std::nullopt);
        // The mark has to be undone in memory as well. A job left as submitting would not be
        // startable again, although nothing was sent.
        QCOMPARE(model.queueJobs().at(0).state, MediaJobState::unsent);
        QCOMPARE(model.queuedImages().size(), 1);
        QCOMPARE(model.queuedImages().at(0).id, model.queueJobs().at(0).id);
        QVERIFY(model.restoredQueuePaused());
        QCOMPARE(model.mediaQueueError(), saveFailedText);
        QVERIFY(!model.isGenerating());
    }

    // The limit applies to waiting batches. The first batch starts and leaves the list, so 33 jobs
    // exist in total, with ordinals 0 to 32, when the next one is turned away.
    void theWaitingListHoldsThirtyTwoBatches()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.generate();
        QVERIFY(model.isGenerating());
        for (int i = 0; i < 32; ++i)
            model.generate();
        QCOMPARE(model.queuedImages().size(), 32);
        QVERIFY(!model.canAddToQueue());
        const QList<MediaImageJob> before = model.queueJobs();
        model.generate();
        // The refused batch must leave no trace: neither a job without a row nor a row without a
        // job.
        QCOMPARE(model.queueJobs(), before);
        QCOMPARE(model.queuedImages().size(), 32);
        QCOMPARE(before.last().ordinal, 32);
        QCOMPARE(bench.runs.starts(), 1);
    }

    void unsentJobsWithoutRowsCountAgainstTheQueue()
    {
        // Unsent jobs whose rows are gone must still fit in a queue file that loads again.
        QTemporaryDir folder;
        const QString path = folder.filePath(u"image-queue.json"_s);
        QueueBench bench;
        bench.harness.configuration.queueStore = std::make_shared<MediaQueueFileStore>(path);
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        QList<MediaImageJob> unsent;
        for (int i = 0; i < 32; ++i)
            unsent.append(model.makeBatchFromForm()->job);
        // Sets the jobs but no rows, so the waiting list looks empty although 32 unsent jobs
        // exist. A limit that counted rows alone would let a 33rd job in.
        model.setQueueJobs(unsent);
        QVERIFY(model.saveQueue());

        model.generate();
        QCOMPARE(model.queueJobs().size(), 32);
        QCOMPARE(bench.runs.starts(), 0);
        // A second store reads the file from disk, so this checks what was written and not what is
        // still in memory.
        QCOMPARE(MediaQueueFileStore(path).load().size(), 32);
    }

    // Cloud and local batches have separate limits: two cloud batches may run beside one local
    // batch. A full cloud lane must not keep a local batch further back from starting.
    void oneDispatchStartsTwoCloudBatchesAndOneLocal()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        // While the queue is paused, generate() only adds to it. The five batches are thus lined
        // up before a single dispatch looks at them.
        model.setRestoredQueuePaused(true);
        for (int i = 0; i < 3; ++i)
            model.generate();
        bench.select(localModelID);
        model.setImageCount(3);
        model.generate();
        model.generate();
        QCOMPARE(model.queuedImages().size(), 5);
        QCOMPARE(bench.runs.starts(), 0);

        model.resumeQueue();
        QCOMPARE(bench.runs.cloudJobs.size(), 2);
        QCOMPARE(bench.runs.routerBatches.size(), 1);
        QCOMPARE(model.cloudMediaTasks().size(), 2);
        // Of three cloud and two local batches, two cloud and one local start, which leaves the
        // third cloud batch and the second local one.
        QCOMPARE(model.queuedImages().size(), 2);
        // Jobs 0 to 2 are the cloud batches and jobs 3 and 4 the local ones, so the first
        // remaining row must belong to job 2. Job 3 is the local batch that was started.
        QCOMPARE(model.queuedImages().at(0).id, model.queueJobs().at(2).id);
        QVERIFY(model.activeBatchCameFromQueue());

        // The local batch: its own job id per request, one shared cancellation, 1 of 3.
        const QList<ImageGenerationRequest> requests = bench.runs.routerBatches[0];
        QCOMPARE(requests.size(), 3);
        QSet<QString> jobIDs;
        for (const ImageGenerationRequest &request : requests) {
            QVERIFY(request.jobID && request.jobID->size() == 32);
            jobIDs.insert(*request.jobID);
            // One shared cancellation lets a single stop reach the whole batch, while separate job
            // ids let each render be told apart.
            QCOMPARE(request.cancellation, requests[0].cancellation);
            QVERIFY(!request.ephemeral);
        }
        QCOMPARE(jobIDs.size(), 3);
        QCOMPARE(model.batchProgress(), (ImageBatchProgress{1, 3}));
        QCOMPARE(model.activeCancellation(), requests[0].cancellation);
        QCOMPARE(model.queueJobs().at(3).state, MediaJobState::submitting);
        // Cloud jobs are recorded by their own runs, not marked here.
        QCOMPARE(model.queueJobs().at(0).state, MediaJobState::unsent);

        // The third cloud batch starts on the next dispatch after a cloud task ends.
        model.startNextQueuedBatch();
        QCOMPARE(bench.runs.cloudJobs.size(), 2);
        ImageWorkspaceTasks tasks = model.cloudMediaTasks();
        // Tasks are stored under the job id. Removing the entry stands for a run that has ended
        // and frees one of the two cloud places.
        tasks.remove(bench.runs.cloudJobs[0].id);
        model.setCloudMediaTasks(tasks);
        model.startNextQueuedBatch();
        QCOMPARE(bench.runs.cloudJobs.size(), 3);
        QCOMPARE(bench.runs.routerBatches.size(), 1);
        QCOMPARE(model.queuedImages().size(), 1);
    }

    // Stage, start time and submitted settings describe the local render. A cloud batch started
    // beside it must not overwrite them, or the display would show the wrong run.
    void cloudStartLeavesTheLocalProgressAlone()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        bench.select(localModelID);
        model.generate();
        QCOMPARE(bench.runs.routerBatches.size(), 1);
        // A batch of one image has no progress count; the three-image batch in the test above
        // reports 1 of 3.
        QCOMPARE(model.batchProgress(), std::nullopt);
        model.setGenerationStage(ImageGenerationStage::generating);
        const std::optional<QDateTime> startedAt = model.generationStartedAt();
        bench.select(cloudModelID);
        // Gives the cloud batch a size of its own, so the last check can tell whose settings were
        // kept.
        model.setSize(u"1024x1024"_s);
        model.generate();
        QCOMPARE(bench.runs.cloudJobs.size(), 1);
        QCOMPARE(model.generationStage(), ImageGenerationStage::generating);
        QCOMPARE(model.generationStartedAt(), startedAt);
        QVERIFY(model.submittedSettings()->size != u"1024x1024"_s);
    }

    // Shows which conditions keep a waiting batch from starting: a retry task that exists, a hold
    // with no retry time, and a job that is sent or abandoned.
    void holdsAndTheLocalLane()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        const MediaImageJob waiting = model.makeBatchFromForm()->job;
        model.setQueueJobs({waiting});
        model.setQueuedImages({QueuedImageGeneration::row(waiting)});

        // This hold has a retry time, so the queue is waiting rather than paused and the batch may
        // still be started.
        model.setQueueHold(ImageQueueHold{ImageQueueHold::Reason::busy, u"Busy."_s, QUuid::createUuid(), 1,
                                          QDateTime::currentDateTimeUtc().addSecs(3)});
        QVERIFY(!model.isQueuePaused());
        QVERIFY(model.isRetryScheduled());
        QVERIFY(model.canStartQueuedBatch(waiting.id));
        // Even an empty handle counts as a retry task, because its presence is what blocks the
        // start. It is cleared again so that the hold below is tested alone.
        model.setQueueRetryTask(TaskHandle());
        QVERIFY(!model.canStartQueuedBatch(waiting.id));
        model.setQueueRetryTask(std::nullopt);

        // Without a retry time nothing would restart the queue on its own, so it counts as paused
        // and the note asks the user to resume.
        model.setQueueHold(ImageQueueHold{ImageQueueHold::Reason::busy, u"Busy."_s, QUuid::createUuid(), 6, {}});
        QVERIFY(model.isQueuePaused());
        QVERIFY(!model.canStartQueuedBatch(waiting.id));
        QCOMPARE(model.appendingQueuePausedNote(*model.queueHold()),
                 u"Busy. The queue is paused with 1 batch waiting. Choose Resume Queue to try again."_s);

        // Sent or abandoned work never starts from the list.
        model.setQueueHold(std::nullopt);
        model.updateQueueJob(0, [](MediaImageJob &job) { job.trackingAbandoned = true; });
        QVERIFY(!model.canStartQueuedBatch(waiting.id));
        model.updateQueueJob(0, [](MediaImageJob &job) {
            // The abandoned mark is cleared in the same step, so the refusal below is due to the
            // submitting state alone.
            job.trackingAbandoned = std::nullopt;
            job.state = MediaJobState::submitting;
        });
        QVERIFY(!model.canStartQueuedBatch(waiting.id));
    }

    // Registers a provider but sets no router, which providerWorkspace() would do. The jobs are
    // captured by hand, because they stand for work queued earlier under settings that are now
    // gone.
    void batchWithoutARouterIsRefusedAndStaysVisible()
    {
        QueueBench bench;
        const ModelDescriptor cloud = imageModel(cloudModelID);
        bench.harness.useProviders({{ProviderID::runware, {cloud}}});
        bench.harness.configuration.runs = bench.runs.runs();
        ImageGenerationViewModel &model = bench.harness.make();
        GeneratedImageRecipe recipe;
        recipe.model = GeneratedImageRecipe::Model::provider(cloud.id);
        recipe.prompt = u"A fox"_s;
        recipe.imageCount = 1;
        ImageGenerationRequest request;
        request.model = cloud.id.modelIdentifier();
        request.prompt = recipe.prompt;
        const MediaImageJob job = MediaImageJob::capture(recipe, cloud, cloud.displayName, {request});
        const MediaImageJob second = MediaImageJob::capture(recipe, cloud, cloud.displayName, {request});
        model.setQueueJobs({job, second});
        const QList<QueuedImageGeneration> rows{QueuedImageGeneration::row(job), QueuedImageGeneration::row(second)};
        // Jobs and rows are set separately and must name the same ids in the same order, since the
        // dispatch goes from a row to its job.
        model.setQueuedImages(rows);

        // Both are offered once, refused, and wait in their order where they can be removed.
        model.startNextQueuedBatch();
        QCOMPARE(bench.runs.starts(), 0);
        QCOMPARE(model.mediaQueueError(),
                 u"The captured provider is unavailable. Resume Queue after restoring provider settings."_s);
        QVERIFY(model.restoredQueuePaused());
        // Comparing the whole list shows that a refused batch is neither dropped nor moved behind
        // the other.
        QCOMPARE(model.queuedImages(), rows);
        QCOMPARE(model.queueJobs().at(0).state, MediaJobState::unsent);
        QCOMPARE(bench.harness.queue->jobs.size(), 2);
    }

    void cancelCancelsEveryCloudTask()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        model.generate();
        model.generate();
        QCOMPARE(model.cloudMediaTasks().size(), 2);
        QCOMPARE(bench.runs.tokens.size(), 2);
        model.cancelCurrentBatch();
        for (const TaskHandle &task : model.cloudMediaTasks())
            QVERIFY(task.isCancelled());
        // Cloud tasks are cancelled through their own handles. With no local render to confirm, no
        // stop is left pending.
        QCOMPARE(model.cancellationTaskID(), std::nullopt);
    }

    // A hold names the batch it is waiting for. Cancelling then drops that batch alone and lets
    // the one behind it run, instead of emptying the queue.
    void cancelDuringAScheduledRetryDropsOnlyTheHeldBatch()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        const MediaImageJob held = model.makeBatchFromForm()->job;
        const MediaImageJob next = model.makeBatchFromForm()->job;
        model.setQueueJobs({held, next});
        model.setQueuedImages({QueuedImageGeneration::row(held), QueuedImageGeneration::row(next)});
        model.setIsGenerating(true);
        model.setQueueHold(ImageQueueHold{ImageQueueHold::Reason::memory, u"Not enough memory."_s, held.id, 1,
                                          QDateTime::currentDateTimeUtc().addSecs(3)});
        const TaskHandle retry = TaskHandle::start([](CancellationToken) { return runEnded(); });
        model.setQueueRetryTask(retry);

        QList<ImageGenerationAccessibilityFeedback::Kind> announced;
        // Collects the feedback as it changes, because the next batch starts within the same call
        // and the final value alone would not show what was announced, or how often.
        connect(&model, &ImageGenerationViewModel::fieldChanged, this, [&](ImageWorkspaceField field) {
            if (field == ImageWorkspaceField::accessibilityFeedback && model.accessibilityFeedback())
                announced.append(model.accessibilityFeedback()->kind);
        });
        model.cancelCurrentBatch();
        QCOMPARE(model.queueHold(), std::nullopt);
        QCOMPARE(model.queueJobs().at(0).state, MediaJobState::cancelledBeforeSubmission);
        // The store must agree with memory, or a restart would bring the cancelled batch back.
        QCOMPARE(bench.harness.queue->jobs.at(0).state, MediaJobState::cancelledBeforeSubmission);
        QCOMPARE(announced, QList{ImageGenerationAccessibilityFeedback::Kind::cancelled});
        // The other batch starts at once.
        QCOMPARE(bench.runs.bridgeRequests.size(), 1);
        QCOMPARE(model.activeMediaJobID(), next.id);
        QVERIFY(model.queuedImages().isEmpty());
        QVERIFY(retry.isCancelled());
    }

    // A local render counts as stopped only when the bridge confirms it. Until then the waiting
    // batch must stay put, since starting it could put two renders on the machine at once.
    void cancelStopsTheLocalRenderOnceConfirmed()
    {
        QueueBench bench;
        int stops = 0;
        // Answers the first cancel request with an error and later ones with success, and counts
        // them. The count shows that a repeated press sends nothing extra and that a retry does
        // reach the bridge.
        bench.harness.bridge.setResponder([&](const ReceivedRequest &request) {
            if (request.method == "POST" && request.path().startsWith(u"/api/image/cancel/"_s)) {
                ++stops;
                // The first stop is not confirmed.
                return stops == 1 ? LoopbackReply::json(500, R"({"error":"Still rendering."})")
                                  : LoopbackReply::json(200, "{}");
            }
            return LoopbackReply::json(404, R"({"error":"Not scripted."})");
        });
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.generate();
        const QString jobID = *model.activeJobID();
        const QUuid mediaJobID = *model.activeMediaJobID();
        model.generate();
        QCOMPARE(model.queuedImages().size(), 1);

        // The checks up to the next wait run before the event loop, so they see the state that the
        // press itself sets, not the bridge's answer.
        model.cancelCurrentBatch();
        QVERIFY(model.isStoppingBatch());
        QCOMPARE(model.generationStage(), ImageGenerationStage::cancelling);
        QCOMPARE(model.pendingCancellationJobIDs(), QStringList{jobID});
        // The active ids are cleared at once, while the job id moves to the pending list, where a
        // retry can find it.
        QCOMPARE(model.activeMediaJobID(), std::nullopt);
        QCOMPARE(model.activeGenerationID(), std::nullopt);
        QVERIFY(bench.runs.tokens[0].isCancelled());
        // A second press while the stop runs does nothing.
        const std::optional<TaskHandle> stopTask = model.cancellationTask();
        model.cancelCurrentBatch();
        QCOMPARE(model.cancellationTask(), stopTask);

        // The reply arrives through the event loop, which QTRY_VERIFY keeps running until the
        // condition holds or the wait times out.
        QTRY_VERIFY(!model.cancellationTask());
        QCOMPARE(stops, 1);
        QCOMPARE(model.errorMessage(), u"The renderer has not confirmed that it stopped. Queued batches are kept. "
                                       u"Choose Retry Stop Current Batch before continuing."_s);
        // After the failed stop the workspace still counts as stopping and generating, although no
        // stop task runs. This is what blocks the queue and lets the next press act as a retry.
        QVERIFY(model.isStoppingBatch());
        QVERIFY(model.isGenerating());
        QCOMPARE(model.queuedImages().size(), 1);
        // The media job becomes active again, so the workspace does not lose track of a render
        // that may still be running.
        QCOMPARE(model.activeMediaJobID(), mediaJobID);

        // Retry Stop Current Batch stops the same job, then the waiting batch starts.
        model.cancelCurrentBatch();
        QTRY_VERIFY(!model.isStoppingBatch());
        QCOMPARE(stops, 2);
        QCOMPARE(bench.harness.bridge.requests().last().path(), u"/api/image/cancel/"_s + jobID);
        // Once confirmed, the stopped job is gone from memory and from the store, so it cannot
        // return after a restart.
        QVERIFY(std::none_of(model.queueJobs().begin(), model.queueJobs().end(),
                             [&](const MediaImageJob &job) { return job.id == mediaJobID; }));
        QVERIFY(std::none_of(bench.harness.queue->jobs.begin(), bench.harness.queue->jobs.end(),
                             [&](const MediaImageJob &job) { return job.id == mediaJobID; }));
        QCOMPARE(model.accessibilityFeedback()->kind, ImageGenerationAccessibilityFeedback::Kind::cancelled);
        QCOMPARE(bench.runs.bridgeRequests.size(), 2);
        QVERIFY(model.isGenerating());
        QVERIFY(model.queuedImages().isEmpty());
    }

    void cancelWithNothingToStopEndsAtOnce()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.cancelCurrentBatch();
        QCOMPARE(model.cancellationTaskID(), std::nullopt);
        // Sets up a stop that is pending with an empty list of job ids. There is nothing for the
        // bridge to confirm, so the stop has to finish by itself; waiting for a reply would leave
        // the workspace generating for good.
        model.setIsGenerating(true);
        model.setCancellationTaskID(QUuid::createUuid());
        model.setPendingCancellationJobIDs(QStringList{});
        model.cancelCurrentBatch();
        QTRY_VERIFY(!model.isStoppingBatch());
        QVERIFY(!model.isGenerating());
        QCOMPARE(model.generationStage(), std::nullopt);
    }

    // Tracking can be given up for a job whose task has ended but which still has requests open.
    // The three parts cover a running task, such an open job, and a job that has been answered in
    // full.
    void abandonOnlyAnEndedOpenJob()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.providerWorkspace();
        model.generate();
        const MediaImageJob job = model.queueJobs().at(0);
        model.abandonCloudTracking(job.id);
        QCOMPARE(model.queueJobs().at(0).trackingAbandoned, std::nullopt);

        model.setCloudMediaTasks({});
        model.updateQueueJob(0, [](MediaImageJob &stored) { stored.state = MediaJobState::accepted; });
        // Holds a scheduler place for the job, to show that abandoning it also gives the place
        // back. The release arrives later, hence the wait below.
        bench.harness.scheduler.reserve(job.taskIDs[0], ProviderID::runware);
        model.abandonCloudTracking(job.id);
        QCOMPARE(model.queueJobs().at(0).trackingAbandoned, true);
        QCOMPARE(bench.harness.queue->jobs.at(0).trackingAbandoned, true);
        QTRY_VERIFY(bench.harness.scheduler.jobs().isEmpty());

        // All requests answered: nothing is open to abandon.
        model.updateQueueJob(0, [](MediaImageJob &stored) {
            stored.trackingAbandoned = std::nullopt;
            // nextRequest is an index into the task ids. Equal to their number, it is past the
            // last request, so nothing is open.
            stored.nextRequest = stored.taskIDs.size();
        });
        model.abandonCloudTracking(job.id);
        QCOMPARE(model.queueJobs().at(0).trackingAbandoned, std::nullopt);
    }

    // Removal keeps the job on record as cancelled before submission and takes away only its row,
    // so the indexes of the remaining jobs do not shift.
    void removingAWaitingBatch()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        const MediaImageJob first = model.makeBatchFromForm()->job;
        const MediaImageJob second = model.makeBatchFromForm()->job;
        model.setQueueJobs({first, second});
        model.setQueuedImages({QueuedImageGeneration::row(first), QueuedImageGeneration::row(second)});
        model.setQueueHold(ImageQueueHold{ImageQueueHold::Reason::busy, u"Kelvo is busy."_s, first.id, 6, {}});

        model.removeQueuedImage(first.id);
        QCOMPARE(model.queueJobs().at(0).state, MediaJobState::cancelledBeforeSubmission);
        // The hold outlives the batch that it names as long as another one waits, and the number
        // in the note is worked out anew: two rows less one is "1 batch waiting".
        QCOMPARE(model.errorMessage(),
                 u"Kelvo is busy. The queue is paused with 1 batch waiting. Choose Resume Queue to try again."_s);
        QVERIFY(model.queueHold());
        model.removeQueuedImage(second.id);
        // With the last row gone there is nothing to resume, so hold and pause are both cleared.
        QCOMPARE(model.queueHold(), std::nullopt);
        QVERIFY(!model.restoredQueuePaused());
        QCOMPARE(bench.harness.queue->jobs.at(1).state, MediaJobState::cancelledBeforeSubmission);
        QCOMPARE(bench.runs.starts(), 0);
    }

    // The cause is read from the exception, while the shown text is passed in separately. A
    // missing runtime counts as an ordinary failure; a model that is not downloaded gets its own
    // cause. The second call replaces the cause of the first.
    void failGenerationRecordsTheCause()
    {
        QueueBench bench;
        ImageGenerationViewModel &model = bench.bridgeWorkspace();
        model.failGeneration(std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::runtimeMissing)),
                             u"No runtime."_s, ModelID(localModelID));
        QCOMPARE(model.generationFailure()->cause, GenerationFailure::Cause::other);
        QCOMPARE(model.errorMessage(), u"No runtime."_s);
        QVERIFY(model.generationDidFail());
        QCOMPARE(model.accessibilityFeedback()->kind, ImageGenerationAccessibilityFeedback::Kind::failed);
        model.failGeneration(std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::modelNotDownloaded)),
                             u"Download it."_s, ModelID(localModelID));
        QCOMPARE(model.generationFailure()->cause, GenerationFailure::Cause::missingWeights);
    }

    // A run killed right after its nth queue save, then a new workspace on the same folder:
    // no request is ever sent twice, and delivered images land in the gallery once.
    void crashAtEverySavePoint_data()
    {
        QTest::addColumn<int>("saves");
        // The number of jobs and the state are those read right after the restart, before the
        // queue is resumed. A state of -1 means that there is no job to look at.
        QTest::addColumn<int>("jobsAfter");
        QTest::addColumn<int>("stateAfter");
        // Adds up the sends of both runs, so a value of 1 also proves that a request was not
        // repeated after the restart.
        QTest::addColumn<int>("sends");
        QTest::addColumn<int>("images");
        QTest::newRow("before the first save") << 0 << 0 << -1 << 0 << 0;
        // The job was stored but not yet marked, so it is known to be unsent and the second run
        // may send it. No image appears, because that run is recorded and not completed.
        QTest::newRow("saved unsent") << 1 << 1 << int(MediaJobState::unsent) << 1 << 0;
        // After a crash at this point the stored state cannot tell whether the request went out.
        // The job comes back as ambiguous and is not sent again, even though in this simulation
        // nothing was sent.
        QTest::newRow("marked submitting") << 2 << 1 << int(MediaJobState::ambiguous) << 0 << 0;
        // The results are on disk with the job, so the image can still reach the gallery without
        // another render.
        QTest::newRow("results received") << 3 << 1 << int(MediaJobState::completed) << 1 << 1;
        QTest::newRow("results delivered") << 4 << 1 << int(MediaJobState::completed) << 1 << 1;
    }
    void crashAtEverySavePoint()
    {
        QFETCH(int, saves);
        QFETCH(int, jobsAfter);
        QFETCH(int, stateAfter);
        QFETCH(int, sends);
        QFETCH(int, images);
        QTemporaryDir folder;
        const QString queuePath = folder.filePath(u"image-queue.json"_s);
        const QString galleryRoot = folder.filePath(u"Gallery"_s);
        const QByteArray png = tinyPNG();
        // Both stores share this object, so the gallery stops writing at the same moment as the
        // queue.
        auto crash = std::make_shared<SimulatedCrash>(saves);
        int sentBeforeTheCrash = 0;
        {
            QueueBench first;
            first.harness.configuration.queueStore = std::make_shared<CrashingQueueStore>(queuePath, crash);
            first.harness.configuration.galleryStore = std::make_shared<CrashingGalleryStore>(galleryRoot, crash);
            first.runs.onBridgeJob = [&](ImageGenerationViewModel &model, const ImageGenerationRequest &,
                                         const GeneratedImageRecipe &recipe) {
                // The test's own process lives on after the simulated crash, so a run may still be
                // offered here. Returning before the count keeps it from being taken for a request
                // that was sent.
                if (crash->dead)
                    return; // the process is gone: nothing is sent
                ++sentBeforeTheCrash;
                model.completeLocalBatch({pngImage(png)}, recipe, 0);
            };
            ImageGenerationViewModel &model = first.bridgeWorkspace();
            model.restoreHistory();
            model.generate();
        }

        QueueBench second;
        second.harness.configuration.queueStore = std::make_shared<MediaQueueFileStore>(queuePath);
        // The erase callback fails the test, because recovery is not expected to throw away
        // anything in the gallery.
        second.harness.configuration.galleryStore = std::make_shared<ImageGalleryFileStore>(
            galleryRoot, LocalDataTrash{[](const QString &) { QFAIL("nothing is erased here"); }});
        ImageGenerationViewModel &model = second.bridgeWorkspace();
        // Reads the queue and the gallery back from the folder. The state is compared before
        // resumeQueue(), which may change it.
        model.restoreHistory();
        QVERIFY(model.queueReadable());
        QCOMPARE(model.queueJobs().size(), jobsAfter);
        if (jobsAfter)
            QCOMPARE(int(model.queueJobs().at(0).state), stateAfter);
        // Check Result on an interrupted local job files its pending results, however often.
        for (const MediaImageJob &job : model.queueJobs()) {
            QList<GeneratedImage> pending;
            for (const MediaImageResult &result : job.results) {
                GeneratedImage image;
                image.id = result.id;
                image.data = result.data;
                image.mimeType = result.mimeType;
                pending.append(image);
            }
            // The same results are added twice on purpose. They keep the ids fixed at capture, so
            // the gallery can recognise them and must still show one image.
            model.addResultsToGallery(pending, job.recipe);
            model.addResultsToGallery(pending, job.recipe);
        }
        // Comes after the state checks, so that work which may still be sent is sent now and
        // counted below.
        model.resumeQueue();
        QCOMPARE(sentBeforeTheCrash + second.runs.starts(), sends);
        QCOMPARE(model.generatedImages().size(), images);
        if (images)
            QCOMPARE(model.generatedImages().at(0).id, model.queueJobs().at(0).resultIDs[0][0]);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc code has to be included after it for the test to link.
QTEST_MAIN(tst_ImageQueue)
#include "tst_ImageQueue.moc"
