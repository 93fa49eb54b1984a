// A narrated turn illustrated in the cloud: the OpenAI stand-in narrates, the Runware stand-in
// makes the picture over TLS through the real adapter, the picture is fetched from a second
// TLS host through the guarded loader and lands in the scene on disk. An app restarted while
// the task runs resumes it from the queue file without sending it again.

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "StoryIllustrationTestSupport.h"

#include "CuratedModelCatalog.h"
#include "MediaQueueFileStore.h"
#include "ProviderHTTPTransport.h"
#include "RunwareImageAdapter.h"
#include "RunwareServiceStandIn.h"
#include "StandInNetwork.h"
#include "StoryLibraryStore.h"

#include <QTemporaryDir>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

struct CloudIllustrationBench {
    QTemporaryDir folder;
    RunwareServiceStandIn runware;
    LoopbackServer images{LoopbackServer::Tls::research};
    std::shared_ptr<MappedHostResolver> resolver = std::make_shared<MappedHostResolver>();
    LoopbackDialer dialer;
    ManualClock clock;
    QTimer driver;
    NarratorHarness n;
    QByteArray picture = pngImage(4, 4, 0xff1144cc);
    ModelDescriptor flux = curatedModels(ProviderID::runware).first();

    CloudIllustrationBench()
    {
        // Two mappings lead to the image server: the resolver turns the host name into
        // arxivAddress, and the dialer sends that address to the loopback port. Without either one
        // the picture cannot be fetched.
        resolver->answer(u"arxiv.test"_s, {arxivAddress});
        dialer.route(arxivAddress, images.port());
        // Each request gets the same PNG, so a stored file with these bytes must have come through
        // this server.
        images.setResponder([this](const ReceivedRequest &) {
            return LoopbackReply(200).header("Content-Type", "image/png").body(picture);
        });
        // The host has to be the one mapped above, because the loader resolves it through the same
        // resolver.
        runware.imageURLBase = u"https://arxiv.test/img/"_s;
        // The clock moves only while something sleeps on it, two seconds per tick: a 60-second
        // sleep ends after 30 ticks. The driver is declared after the clock and so destroyed
        // before it, which means no tick can reach a dead clock.
        QObject::connect(&driver, &QTimer::timeout, [this] {
            if (clock.sleeperCount() > 0)
                clock.advance(std::chrono::seconds(2));
        });
        driver.start(1);

        n.h.useProviders(
            {{ProviderID::openAI, {modelOf(n.cloudModel.rawValue(), ModelCapability::chat, u"Narrator"_s)}},
             {ProviderID::runware, {flux}}});
        StoryLibraryStore::Configuration library;
        library.rootDirectory = folder.filePath(u"Stories"_s);
        n.h.configuration.store = std::make_shared<StoryLibraryStore>(library);
        // The queue file lies inside the story folder. Both stores stay in the harness
        // configuration, so a second make() reads what the first coordinator wrote.
        n.h.configuration.illustrationQueueStore =
            std::make_shared<MediaQueueFileStore>(folder.filePath(u"Stories/Media/illustration-queue.json"_s));
        RunwareImageAdapter::Configuration runwareConfiguration;
        ProviderHTTPTransport::Configuration tls;
        tls.sslConfiguration = LoopbackServer::clientConfiguration();
        runwareConfiguration.transport = std::make_shared<ProviderHTTPTransport>(tls);
        runwareConfiguration.credential = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::optional<QString>(QString::fromLatin1(RunwareServiceStandIn::key));
        };
        runwareConfiguration.apiOrigin = runware.origin();
        n.h.configuration.router = std::make_shared<ProviderRouter>(
            n.h.registry, ProviderRouter::ChatBackends{{ProviderID::openAI, n.service.chatBackend()}},
            ProviderRouter::ImageBackends{
                {ProviderID::runware, std::make_shared<RunwareImageAdapter>(std::move(runwareConfiguration))}},
            [] { return SystemResourceSnapshot{}; }, std::make_shared<TessaryAdmission>(), nullptr,
            std::make_shared<NarratorAdmissionPassThrough>());
    }

    StoryCoordinator &make()
    {
        // No stories are passed in: the first coordinator starts empty, and a later one finds what
        // is already in the folder.
        StoryCoordinator &c = n.make({});
        n.h.settings->setSelectedStoryImageModel(flux.id);
        StoryCoordinator::IllustrationRunEnvironment environment;
        // Both clocks are the manual one, so the timer drives the waits of the run and of the
        // writer. They are raw pointers; the harness is declared after the clock, so its
        // coordinator is gone before the clock is.
        environment.clock = &clock;
        environment.writerClock = &clock;
        // The factory holds its own copies instead of the bench. The dialer is copied here, after
        // the constructor has added its route; a route added later would not reach these loaders.
        environment.makeLoader = [resolver = resolver, dialer = dialer] {
            GuardedImageLoader::Configuration configuration;
            configuration.resolver = resolver;
            configuration.transport = dialer.transport();
            return GuardedImageLoader(configuration);
        };
        c.setIllustrationRunEnvironment(environment);
        return c;
    }

    // Also true when no illustration has started, so a test needs some other sign that one ran.
    bool illustrated()
    {
        (void)QTest::qWaitFor([&] { return !n.h.coordinator->isGeneratingImage(); }, 120000);
        return !n.h.coordinator->isGeneratingImage();
    }

    std::optional<QString> latestImage() const
    {
        const std::optional<StoryDocument> story = n.h.coordinator->selectedStory();
        return story && !story->scenes.isEmpty() ? story->scenes.last().image : std::nullopt;
    }

    void beginStory(StoryCoordinator &c)
    {
        // The reply is set up before the story begins, because the opening turn asks the narrator
        // for it.
        n.reply(sceneReply(u"The lamp is dark."_s));
        StorySetupDraft setup;
        setup.title = u"The Lighthouse"_s;
        setup.premise = u"A storm closes the harbour."_s;
        c.setSetup(setup);
        QVERIFY(c.beginStory());
        QVERIFY(n.turnEnded());
    }
};

} // namespace

class tst_StoryIllustrationEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aTurnIsIllustratedInTheCloud()
    {
        CloudIllustrationBench bench;
        StoryCoordinator &c = bench.make();
        bench.beginStory(c);
        // The illustration starts once the new scene's checks have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(bench.latestImage() || c.errorMessage(), 120000);
        // The wait above ends on a picture or on an error, so a failure shows its message two
        // lines down instead of running into the timeout.
        QVERIFY(bench.illustrated());
        QVERIFY2(!c.errorMessage(), qPrintable(c.errorMessage().value_or(QString())));
        const std::optional<QString> image = bench.latestImage();
        QVERIFY(image);
        QCOMPARE(readFile(*image), bench.picture);
        QCOMPARE(bench.runware.totalSubmissions(), 1);
        // A finished job leaves neither a queue entry nor a place in the scheduler.
        QVERIFY(c.illustrationJobs().isEmpty());
        QVERIFY(bench.n.h.scheduler.jobs().isEmpty());
        // The saved story holds the picture too.
        QCOMPARE(bench.n.h.configuration.store->loadStories().first().scenes.last().image, image);
    }

    void aRestartDuringTheWaitResumesWithoutASecondSubmission()
    {
        CloudIllustrationBench bench;
        bool ready = false;
        bench.runware.script = [&](const QString &task, int poll) -> std::optional<LoopbackReply> {
            if (poll == 0 || ready)
                return std::nullopt;
            return LoopbackReply::json(
                200, RunwareServiceStandIn::imageEntries(task, {QJsonObject{{u"status"_s, u"processing"_s}}}));
        };
        StoryCoordinator &first = bench.make();
        bench.beginStory(first);
        QTRY_COMPARE_WITH_TIMEOUT(bench.runware.totalSubmissions(), 1, 60000);
        // One poll shows that the task was submitted and that the app is now waiting for its
        // result.
        QTRY_VERIFY_WITH_TIMEOUT(bench.runware.totalPolls() >= 1, 60000);
        QCOMPARE(first.illustrationJobs().size(), 1);
        // Copied by value, because the coordinator that owns the list is destroyed below; `first`
        // must not be used after that.
        const MediaImageJob job = first.illustrationJobs().first();
        const QUuid taskID = job.taskIDs.first();

        // The app stops while it waits; a new one starts on the same folder.
        bench.n.h.coordinator.reset();
        // The scheduler belongs to the harness and outlives the coordinator, so the old place is
        // released by hand. The later contains() check then shows that the new coordinator took
        // the place again from the queue file.
        bench.n.h.scheduler.release(taskID);
        ready = true;
        StoryCoordinator &second = bench.make();
        QCOMPARE(second.trackedIllustrationJobs().size(), 1);
        QCOMPARE(second.trackedIllustrationJobs().first().id, job.id);
        QVERIFY(bench.n.h.scheduler.jobs().contains(taskID));
        // Restoring the job alone brings no picture; the check below fetches it.
        QCOMPARE(bench.latestImage(), std::nullopt);
        second.checkIllustrationResult(job.id);
        QVERIFY(bench.illustrated());
        QVERIFY2(!second.errorMessage(), qPrintable(second.errorMessage().value_or(QString())));
        const std::optional<QString> image = bench.latestImage();
        QVERIFY(image);
        QCOMPARE(readFile(*image), bench.picture);
        QCOMPARE(bench.runware.totalSubmissions(), 1);
        // The single submission carried the restored job's task id, so the result belongs to the
        // original request.
        QCOMPARE(bench.runware.submissions(taskID.toString(QUuid::WithoutBraces)), 1);
        QVERIFY(second.illustrationJobs().isEmpty());
        QVERIFY(!bench.n.h.scheduler.jobs().contains(taskID));
    }
};

QTEST_MAIN(tst_StoryIllustrationEndToEnd)
#include "tst_StoryIllustrationEndToEnd.moc"
