#include "ImageWorkspaceTestSupport.h"

#include "MediaQueueError.h"
#include "MediaQueueFileStore.h"

#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

MediaImageJob job(MediaJobState state, const QString &provider = u"runware:runware:100@1"_s,
                  const QString &prompt = u"A lighthouse at dusk"_s)
{
    GeneratedImageRecipe recipe;
    recipe.model = GeneratedImageRecipe::Model::provider(ModelID(provider));
    recipe.prompt = prompt;
    recipe.steps = 28;
    recipe.size = u"1024x1024"_s;
    recipe.guidance = 3.5;
    recipe.imageCount = 2;
    ImageGenerationRequest request;
    request.model = ModelID(provider).modelIdentifier();
    request.prompt = prompt;
    request.steps = 28;
    request.size = u"1024x1024"_s;
    request.count = 2;
    MediaImageJob out = MediaImageJob::capture(recipe, imageModel(provider), u"Label "_s + provider, QList{request});
    out.state = state;
    return out;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class tst_ImageWorkspaceState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshWorkspaceHasTheFormDefaults()
    {
        WorkspaceHarness harness;
        ImageGenerationViewModel &model = harness.make();
        QCOMPARE(model.steps(), 8);
        QCOMPARE(model.size(), u"768x768"_s);
        QCOMPARE(model.guidance(), 3.0);
        QCOMPARE(model.imageCount(), 1);
        QVERIFY(model.prompt().isEmpty() && model.negativePrompt().isEmpty() && model.seed().isEmpty());
        QVERIFY(model.referenceImages().isEmpty());
        QVERIFY(model.queueReadable());
        QVERIFY(!model.restoredQueuePaused());
        QVERIFY(!model.mediaOwnerRevision().isNull());
        QCOMPARE(model.queueRetryDelays().size(), 5);
        QCOMPARE(model.queueRetryDelays().last(), std::chrono::milliseconds(30'000));
        QCOMPARE(model.referenceLimits(), ReferenceImageLimits{});
    }

    void equalAssignmentsAreSilent()
    {
        WorkspaceHarness harness;
        ImageGenerationViewModel &model = harness.make();
        FieldSpy spy(model);
        model.setPrompt(QString());
        model.setSteps(8);
        model.setSelectedProviderModelID(std::nullopt);
        QCOMPARE(spy.count(ImageWorkspaceField::prompt), 0);
        QCOMPARE(spy.count(ImageWorkspaceField::steps), 0);
        QCOMPARE(spy.count(ImageWorkspaceField::selectedProviderModelID), 0);
        model.setPrompt(u"A fox"_s);
        model.setPrompt(u"A fox"_s);
        QCOMPARE(spy.count(ImageWorkspaceField::prompt), 1);
        QCOMPARE(spy.count(ImageWorkspaceField::steps), 0);
        // A task handle compares by identity: the same task is no change, another one is.
        const TaskHandle task;
        model.setGenerationTask(task);
        model.setGenerationTask(task);
        model.setGenerationTask(TaskHandle::start([](CancellationToken) -> QCoro::Task<> { co_return; }));
        QCOMPARE(spy.count(ImageWorkspaceField::generationTask), 2);
    }

    void fieldsWithoutEqualityAlwaysNotify()
    {
        WorkspaceHarness harness;
        ImageGenerationViewModel &model = harness.make();
        FieldSpy spy(model);
        model.setPromptBeforeEnhancement(PromptTextsBeforeEnhancement{u"a"_s, u"b"_s});
        model.setPromptBeforeEnhancement(PromptTextsBeforeEnhancement{u"a"_s, u"b"_s});
        model.setActiveJobCanceller(nullptr);
        model.setActiveJobCanceller(nullptr);
        model.setGenerationFailure(std::nullopt);
        model.setSavedGalleryState(std::nullopt);
        QCOMPARE(spy.count(ImageWorkspaceField::promptBeforeEnhancement), 2);
        QCOMPARE(spy.count(ImageWorkspaceField::activeJobCanceller), 2);
        QCOMPARE(spy.count(ImageWorkspaceField::generationFailure), 1);
        QCOMPARE(spy.count(ImageWorkspaceField::savedGalleryState), 1);
    }

    void inPlaceChangesAlwaysNotify()
    {
        WorkspaceHarness harness;
        harness.queue->jobs = {job(MediaJobState::unsent)};
        ImageGenerationViewModel &model = harness.make();
        model.setBrowserDownload(
            BrowserDownload{ModelID(u"localKelvo:flux"_s), std::nullopt, false, BrowserDownloadPhase::downloading});
        FieldSpy spy(model);
        model.updateQueueJob(0, [](MediaImageJob &) {});
        model.updateBrowserDownload([](BrowserDownload &download) { download.isSuperseded = true; });
        QCOMPARE(spy.count(ImageWorkspaceField::queueJobs), 1);
        QCOMPARE(spy.count(ImageWorkspaceField::browserDownload), 1);
        QVERIFY(model.browserDownload()->isSuperseded);
    }

    void theEndOfABatchAndShowingTheScreenTryTheAdoption()
    {
        WorkspaceHarness harness;
        harness.useProviders({});
        ImageGenerationViewModel &model = harness.make();
        const ModelID flux(u"localKelvo:flux"_s);
        model.setProviderModels({imageModel(flux.rawValue())});
        const auto endedDownload = [&] {
            model.setBrowserDownload(BrowserDownload{flux, std::nullopt, false, BrowserDownloadPhase::ended});
        };
        // Shown while a batch runs: tried, but the batch comes first.
        model.setIsGenerating(true);
        endedDownload();
        model.setWorkspaceIsVisible(true);
        model.setIsGenerating(true);
        QVERIFY(model.browserDownload());
        // The batch ends: taken over then.
        model.setIsGenerating(false);
        QVERIFY(!model.browserDownload());
        QCOMPARE(model.selectedProviderModelID(), flux);

        // false to false, false to true and hiding try nothing.
        model.setSelectedProviderModelID(std::nullopt);
        endedDownload();
        model.setIsGenerating(false);
        QVERIFY(model.browserDownload());
        model.setIsGenerating(true);
        model.setWorkspaceIsVisible(false);
        model.setIsGenerating(false);
        QVERIFY(model.browserDownload());
        QVERIFY(!model.selectedProviderModelID());

        // Showing the screen tries every time, also when it was shown already.
        model.setWorkspaceIsVisible(true);
        QCOMPARE(model.selectedProviderModelID(), flux);
        model.setSelectedProviderModelID(std::nullopt);
        endedDownload();
        model.setWorkspaceIsVisible(true);
        QCOMPARE(model.selectedProviderModelID(), flux);
    }

    void adoptFinishedBrowserDownload_data()
    {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<bool>("downloadLeft");
        QTest::addColumn<bool>("unresolved");
        QTest::addColumn<bool>("selected");
        QTest::newRow("not ended") << u"downloading"_s << true << false << false;
        QTest::newRow("not listed, screen hidden") << u"unlisted"_s << false << true << false;
        QTest::newRow("superseded") << u"superseded"_s << false << false << false;
        QTest::newRow("default changed") << u"defaultChanged"_s << false << false << false;
        QTest::newRow("screen hidden") << u"hidden"_s << true << false << false;
        QTest::newRow("batch running") << u"generating"_s << true << false << false;
        QTest::newRow("adopted") << u"adopted"_s << false << false << true;
        QTest::newRow("no settings, none recorded") << u"noSettings"_s << false << false << true;
        QTest::newRow("no settings, one recorded") << u"noSettingsRecorded"_s << false << false << false;
    }

    void adoptFinishedBrowserDownload()
    {
        QFETCH(QString, branch);
        QFETCH(bool, downloadLeft);
        QFETCH(bool, unresolved);
        QFETCH(bool, selected);
        WorkspaceHarness harness;
        if (!branch.startsWith(u"noSettings"_s))
            harness.useProviders({});
        ImageGenerationViewModel &model = harness.make();
        const ModelID previous(u"openAI:gpt-image-1"_s);
        const ModelID downloaded(u"localKelvo:flux2-klein"_s);
        ImageModelOptions options;
        options.defaultSize = u"1024x1024"_s;
        options.defaultSteps = 4;
        model.setProviderModels({imageModel(previous.rawValue()), imageModel(downloaded.rawValue(), options)});
        if (branch == u"unlisted"_s)
            model.setProviderModels({imageModel(previous.rawValue())});
        if (harness.settings)
            harness.settings->setSelectedImageModel(previous);
        model.setSelectedProviderModelID(previous);
        model.setSelectedModelID(previous.modelIdentifier());
        model.setWorkspaceIsVisible(branch != u"hidden"_s && branch != u"unlisted"_s);
        model.setIsGenerating(branch == u"generating"_s);
        model.setGenerationFailure(GenerationFailure{GenerationFailure::Cause::other, previous, previous.rawValue()});
        model.setGenerationDidFail(true);

        BrowserDownload download;
        download.model = downloaded;
        download.defaultWhenStarted =
            harness.settings || branch == u"noSettingsRecorded"_s ? std::optional(previous) : std::nullopt;
        download.isSuperseded = branch == u"superseded"_s;
        download.phase = branch == u"downloading"_s ? BrowserDownloadPhase::downloading : BrowserDownloadPhase::ended;
        model.setBrowserDownload(download);
        if (branch == u"defaultChanged"_s)
            harness.settings->setSelectedImageModel(ModelID(u"openAI:dall-e-3"_s));

        model.adoptFinishedBrowserDownload();

        QCOMPARE(model.browserDownload().has_value(), downloadLeft);
        QCOMPARE(model.unresolvedDownloadedModelID(), unresolved ? std::optional(downloaded) : std::nullopt);
        QCOMPARE(model.selectedProviderModelID(), selected ? downloaded : previous);
        if (selected) {
            QCOMPARE(model.selectedModelID(), u"flux2-klein"_s);
            QCOMPARE(model.browserSelection()->model, downloaded);
            QCOMPARE(model.browserSelection()->defaultWhenChosen,
                     harness.settings ? std::optional(previous) : std::nullopt);
            // The new model's defaults, and the old selection's failure gone.
            QCOMPARE(model.size(), u"1024x1024"_s);
            QCOMPARE(model.steps(), 4);
            QVERIFY(!model.generationFailure());
            QVERIFY(!model.generationDidFail());
        } else {
            QVERIFY(!model.browserSelection());
            QVERIFY(model.generationFailure());
        }
    }

    void restoredQueueComesBackPaused()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"image-queue.json"_s);
        MediaImageJob first = job(MediaJobState::unsent, u"runware:runware:100@1"_s, QString(200, u'a'));
        MediaImageJob second = job(MediaJobState::unsent, u"openAI:gpt-image-1"_s, u"A short one"_s);
        MediaImageJob abandoned = job(MediaJobState::unsent);
        abandoned.trackingAbandoned = true;
        MediaImageJob inFlight = job(MediaJobState::submitting);
        MediaImageJob accepted = job(MediaJobState::accepted, u"openAI:gpt-image-1"_s);
        MediaImageJob local = job(MediaJobState::submitting, u"localKelvo:flux2-klein"_s);
        // Every request resolved, results still to deliver: tracked, but holds no place.
        MediaImageJob delivered = job(MediaJobState::completed);
        delivered.nextRequest = delivered.taskIDs.size();
        delivered.results = {MediaImageResult{delivered.resultIDs[0][0], QUrl(u"https://example.com/a.png"_s), {}, {}}};
        MediaImageJob abandonedInFlight = job(MediaJobState::ambiguous);
        abandonedInFlight.trackingAbandoned = true;
        MediaQueueFileStore(path).save(
            {first, inFlight, second, abandoned, accepted, local, delivered, abandonedInFlight});

        WorkspaceHarness harness;
        harness.configuration.queueStore = std::make_shared<MediaQueueFileStore>(path);
        ImageGenerationViewModel &model = harness.make();

        QVERIFY(model.queueReadable());
        QCOMPARE(model.queueJobs().size(), 8);
        QCOMPARE(model.queueJobs().at(1).state, MediaJobState::ambiguous);
        QCOMPARE(model.queueJobs().at(5).state, MediaJobState::ambiguous);
        QCOMPARE(model.queuedImages().size(), 2);
        QCOMPARE(model.queuedImages().at(0).id, first.id);
        QCOMPARE(model.queuedImages().at(0).promptExcerpt, QString(80, u'a'));
        QCOMPARE(model.queuedImages().at(0).imageCount, 2);
        QCOMPARE(model.queuedImages().at(0).modelLabel, first.modelLabel);
        QCOMPARE(model.queuedImages().at(1).promptExcerpt, u"A short one"_s);
        QVERIFY(model.restoredQueuePaused());

        // Creation does not wait for the reservations: they come from the event loop.
        QVERIFY(harness.scheduler.jobs().isEmpty());
        QTRY_COMPARE(harness.scheduler.jobs().size(), 1);
        QCOMPARE(harness.scheduler.jobs().value(inFlight.taskIDs[0]), ProviderID::runware);
        // A provider without a look-up can tell nothing of a task after the app stopped: the
        // record stays, the place does not.
        QVERIFY(!harness.scheduler.jobs().contains(accepted.taskIDs[0]));
        // Nothing is written at start-up.
        QCOMPARE(MediaQueueFileStore(path).load().at(1).state, MediaJobState::submitting);
    }

    void emptyQueueIsNotPaused()
    {
        WorkspaceHarness harness;
        ImageGenerationViewModel &model = harness.make();
        QVERIFY(model.queueReadable());
        QVERIFY(!model.restoredQueuePaused());
        QVERIFY(model.queueJobs().isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(harness.scheduler.jobs().isEmpty());
    }

    void unreadableQueueIsShownAndNeverWritten()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(u"image-queue.json"_s);
        const QByteArray damaged = R"({"version":1,"jobs":[{"id":"not a job"}]})";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        WorkspaceHarness harness;
        auto store = std::make_shared<MediaQueueFileStore>(path);
        harness.configuration.queueStore = store;
        harness.serveBridgeModels({bridgeImageModel(u"flux2-klein"_s)});
        ImageGenerationViewModel &model = harness.make();

        QVERIFY(!model.queueReadable());
        QVERIFY(model.mediaQueueError());
        QVERIFY(!model.mediaQueueError()->isEmpty());
        QVERIFY(model.queueJobs().isEmpty());
        QVERIFY(model.queuedImages().isEmpty());
        QVERIFY(!model.restoredQueuePaused());
        harness.refresh();
        QCoreApplication::processEvents();
        // The store refuses every save for the rest of the run; the file is as it was.
        QVERIFY_THROWS_EXCEPTION(MediaQueueError, store->save({}));
        QCOMPARE(bytesOf(path), damaged);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"image-queue.json"_s});
    }

    void settingsDefaultIsTheFirstSelection()
    {
        WorkspaceHarness harness;
        harness.useProviders({});
        harness.settings->setSelectedImageModel(ModelID(u"openAI:gpt-image-1"_s));
        QCOMPARE(harness.make().selectedProviderModelID(), ModelID(u"openAI:gpt-image-1"_s));
    }

    void defaultQueueStoreFollowsTheGallery()
    {
        // Under the test harness, and beside an in-memory gallery, the queue stays in memory.
        VolatileImageGalleryStore volatileGallery;
        QVERIFY(std::dynamic_pointer_cast<VolatileMediaQueueStore>(makeImageQueueStore(volatileGallery)));
    }
};

QTEST_GUILESS_MAIN(tst_ImageWorkspaceState)
#include "tst_ImageWorkspaceState.moc"
