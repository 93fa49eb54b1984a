/*
 * Drives whole job runs through RunHarness against scripted providers and checks how a paid image
 * request gets from submission to delivery. A test builds a job, starts it with a backend and then
 * compares the states saved in the log, the calls the backend received, the places held in the
 * scheduler, and the images delivered or the error raised. Waiting is driven by runToEnd() with
 * the harness clock, whereas downloads go through ResultHost to a loopback server and need
 * launch() with a running event loop. Saved jobs matter beyond the comparison: two tests start a
 * second run from the last one.
 */
#include <QCoro/QCoroTask>

#include "ImageRejectionRecovery.h"
#include "LoopbackServer.h"
#include "MediaImageTaskError.h"
#include "MediaJobRunHarness.h"
#include "ProviderError.h"
#include "StandInNetwork.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using State = MediaJobState;

// Image links of the provider's result host, served by a loopback stand-in.
struct ResultHost {
    LoopbackServer server{LoopbackServer::Tls::research};
    // Shared because the loaders made by loaders() go on using the same resolver.
    std::shared_ptr<MappedHostResolver> resolver = std::make_shared<MappedHostResolver>();
    LoopbackDialer dialer;

    ResultHost()
    {
        // The host name resolves to arxivAddress, and the dialer leads that address to the
        // server's loopback port. A link in a test has to use arxiv.test to arrive here.
        resolver->answer(u"arxiv.test"_s, {arxivAddress});
        dialer.route(arxivAddress, server.port());
    }

    std::function<GuardedImageLoader()> loaders() const
    {
        // The closure holds its own copies of the resolver pointer and the dialer instead of
        // `this`, so it does not depend on the ResultHost object's address. A new loader is built
        // per call. The server still has to be running for a link to be answered.
        return [resolver = resolver, dialer = dialer] {
            GuardedImageLoader::Configuration configuration;
            configuration.resolver = resolver;
            configuration.transport = dialer.transport();
            return GuardedImageLoader(configuration);
        };
    }

    static LoopbackReply image(QByteArray bytes)
    {
        return LoopbackReply(200).header("Content-Type", "image/png").body(std::move(bytes));
    }
};

QByteArray pngOfSize(qsizetype size)
{
    // The leading bytes stay those of a PNG and the rest is filled with 'p', so the length can be
    // chosen freely. A size below that of pngBytes() would cut the image instead of padding it.
    QByteArray bytes = pngBytes();
    bytes.resize(size, 'p');
    return bytes;
}

MediaImageJob jobWithWriter(int count = 1)
{
    // The job names a writer for rejection recovery, so a test that counts no rewrites shows a
    // decision of the run and not just a job without a writer.
    MediaImageJob job = cloudJob(1, count);
    job.rejectionRecoveryWriter = ModelID(u"openAI:gpt-5-mini"_s);
    return job;
}

} // namespace

// Bringing a request from the provider to the owner: the waiting loop of look-ups, the reading
// of a render stream, recording before fetching, downloads inside the download places, and
// the type of each delivered image.
class tst_MediaJobCompletion : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // 300 look-ups after the submission's answer and not one more: the task is kept as
    // accepted for Check Result, under an image-specific message, and its place goes back.
    void theWaitEndsAfterThreeHundredLookUps()
    {
        const MediaImageJob job = cloudJob(1, 1);
        RunHarness harness;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        // No look-up answers are scripted, so images never arrive. With clock steps of 2 s, 300
        // look-ups stand for 600 s without any real waiting.
        const RunResult result = runToEnd(harness.start(job, backend), harness.clock.get(), 2s);
        QVERIFY(result.finished);
        COMPARE_ERROR_CASE(result, MediaImageTaskError, MediaImageTaskError::Case::pollingExpired);
        QCOMPARE(result.errorMessage(), u"The image task is taking longer than expected. Check Result resumes "
                                        "waiting without submitting or paying for another task."_s);
        QCOMPARE(backend->lookUps.size(), 300);
        // A sleeper left on the clock would mean that something still waits for another look-up
        // after the run has ended.
        QCOMPARE(harness.clock->sleeperCount(), 0);
        // The second accepted is saved as the wait ends. The state does not move on, which is what
        // lets a later run look up the same task.
        QCOMPARE(harness.log->savedStates(), (QList<State>{State::submitting, State::accepted, State::accepted}));
        QVERIFY(!harness.scheduler->jobs().contains(job.taskIDs[0]));
    }

    // With the clock past the deadline the next absent answer ends the wait whatever the
    // count; an answer with images at the deadline still completes the request.
    void theDeadlineEndsTheWait_data()
    {
        QTest::addColumn<bool>("imagesAtTheDeadline");
        QTest::newRow("still running") << false;
        QTest::newRow("finished at the deadline") << true;
    }

    void theDeadlineEndsTheWait()
    {
        QFETCH(bool, imagesAtTheDeadline);
        const MediaImageJob job = cloudJob(1, 1);
        RunHarness harness;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        // Five pending answers cover 100 s to 500 s, and the images come with the sixth look-up at
        // 600 s. A run that checked the deadline before reading the answer would lose images that
        // are already paid for.
        if (imagesAtTheDeadline)
            backend->pollAnswers = QList<ScriptedAnswer>(5, ScriptedAnswer::pending())
                                   << ScriptedAnswer::finished(imagesWithBytes(1));
        // Steps of 100 s reach the deadline after six look-ups, far below 300, so time and not the
        // count ends the wait.
        const RunResult result = runToEnd(harness.start(job, backend), harness.clock.get(), 100s);
        QCOMPARE(backend->lookUps.size(), 6);
        QCOMPARE(bool(result.job), imagesAtTheDeadline);
        if (!imagesAtTheDeadline)
            COMPARE_ERROR_CASE(result, MediaImageTaskError, MediaImageTaskError::Case::pollingExpired);
    }

    void aCancellationDuringTheSleepKeepsTheTask()
    {
        const MediaImageJob job = cloudJob(1, 1);
        RunHarness harness;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        // launch() is given no clock to advance, so the run stops in its first sleep. One sleeper
        // and no look-up show that the wait begins with the sleep.
        const auto run = launch(harness.start(job, backend));
        settleEvents();
        QCOMPARE(harness.clock->sleeperCount(), 1);
        harness.cancellation.cancel();
        settleEvents();
        QVERIFY(run->finished && run->errorAs<CancelledError>());
        QVERIFY(backend->lookUps.isEmpty());
        QCOMPARE(harness.log->lastSaved().state, State::accepted);
        // Unlike after an expired wait, the provider place stays taken: the task was accepted and
        // was not seen to end.
        QVERIFY(harness.scheduler->jobs().contains(job.taskIDs[0]));
    }

    void aStreamIsReadToItsEnd_data()
    {
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QList<State>>("saved");
        QTest::addColumn<bool>("placeHeld");
        // The state repeats because the record is saved again after the job has become completed;
        // onlyLinksAreDownloaded looks at what two such saves contain.
        const QList<State> done{State::submitting, State::accepted, State::completed, State::completed,
                                State::completed};
        // A streamed request that ended leaves nothing to look up: the place goes back.
        QTest::newRow("two completed lists") << "twice" << done << false;
        // The request was sent, so a stream that ends without images leaves its outcome open: the
        // job is saved as ambiguous and not as unsent.
        QTest::newRow("no completed list") << "none" << QList<State>{State::submitting, State::ambiguous} << false;
        QTest::newRow("refused after a preview")
            << "preview, refusal" << QList<State>{State::submitting, State::ambiguous} << false;
        QTest::newRow("fails after its images")
            << "completed, failure" << QList<State>{State::submitting, State::ambiguous} << false;
        QTest::newRow("cancelled") << "cancelled" << QList<State>{State::submitting, State::ambiguous} << false;
    }

    void aStreamIsReadToItsEnd()
    {
        QFETCH(QString, stream);
        QFETCH(QList<State>, saved);
        QFETCH(bool, placeHeld);
        const MediaImageJob job = jobWithWriter(2);
        RunHarness harness;
        int rewrites = 0;
        // Returns a usable prompt as well as counting, so an unwanted rewrite would not be hidden
        // by a failure of the rewriter itself.
        harness.rewriter = [&rewrites](QString, ModelDescriptor, ModelID, int,
                                       CancellationToken) -> QCoro::Task<QString> {
            ++rewrites;
            co_return u"A calmer lighthouse"_s;
        };
        auto backend = std::make_shared<ScriptedStreamBackend>();
        // A content policy error is a definite refusal on its own. In the rows that use it, it
        // arrives after the stream has already yielded an event, so the run passes the error on
        // but saves ambiguous and asks for no rewrite.
        const auto refusal = std::make_exception_ptr(
            ProviderError::contentPolicy(ProviderID::runware, RedactedProviderMessage(u"no"_s)));
        ScriptedStreamBackend::Render render;
        if (stream == u"twice") {
            // Both lists have the two images asked for. The later list has to replace the earlier
            // one, neither added to it nor ignored, which is why the first delivered image is 'y'.
            render.events = {ImageGenerationEvent::completed(imagesWithBytes(2)),
                             ImageGenerationEvent::completed({imageWithBytes('y'), imageWithBytes('z')})};
        } else if (stream == u"none") {
            // A phase event carries no image, and the stream then ends normally: 0 images against
            // the 2 requested gives imageCountMismatch.
            render.events = {ImageGenerationEvent::phase(ImageGenerationPhase::generating)};
        } else if (stream == u"preview, refusal") {
            render.events = {ImageGenerationEvent::preview(imageWithBytes())};
            render.failure = refusal;
        } else if (stream == u"completed, failure") {
            render.events = {ImageGenerationEvent::completed(imagesWithBytes(2))};
            render.failure = refusal;
        } else {
            render.events = {ImageGenerationEvent::progress(0.2), ImageGenerationEvent::cancelled()};
        }
        backend->renders = {render};
        const RunResult result = runToEnd(harness.start(job, backend));
        QCOMPARE(harness.log->savedStates(), saved);
        QCOMPARE(harness.scheduler->jobs().contains(job.taskIDs[0]), placeHeld);
        QCOMPARE(rewrites, 0);
        if (stream == u"twice") {
            QVERIFY(result.job);
            QCOMPARE(harness.log->deliveries[0][0].data, pngBytes('y'));
        } else if (stream == u"none") {
            COMPARE_ERROR_CASE(result, MediaImageTaskError, MediaImageTaskError::Case::imageCountMismatch);
        } else if (stream == u"cancelled") {
            QVERIFY(result.errorAs<CancelledError>());
        } else {
            COMPARE_ERROR_CASE(result, ProviderError, ProviderError::Case::contentPolicy);
        }
        if (stream == u"completed, failure") {
            // A provider without look-up cannot tell what became of it.
            const RunResult again = runToEnd(harness.start(harness.log->lastSaved(), backend));
            COMPARE_ERROR_CASE(again, MediaQueueError, MediaQueueError::Case::noLookUp);
            QVERIFY(!harness.scheduler->jobs().contains(job.taskIDs[0]));
            QCOMPARE(backend->requests.size(), 1);
        }
    }

    void theDeliveredTypeComesFromTheBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("delivered");
        QTest::newRow("png without a type") << pngBytes() << QString() << u"image/png"_s;
        // The signature in the bytes wins over the type the provider stated.
        QTest::newRow("png said to be jpeg") << pngBytes() << u"image/jpeg"_s << u"image/png"_s;
        QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0", 4) << QString() << u"image/jpeg"_s;
        // "RIFF", four length bytes and "WEBP" fill the first twelve bytes. The length bytes are
        // non-zero because this QByteArray constructor stops at the first NUL; the next row
        // contains NULs and so passes its size.
        QTest::newRow("webp") << QByteArray("RIFF\x01\x02\x03\x04WEBPVP8 ") << QString() << u"image/webp"_s;
        // 4 + 4 + 3 = 11 bytes, one short of the whole WEBP mark, so the stated type is kept. The
        // test for the mark has to check the length first.
        QTest::newRow("eleven bytes of riff")
            << QByteArray("RIFF\0\0\0\0WEB", 11) << u"image/x-riff"_s << u"image/x-riff"_s;
        QTest::newRow("unknown, typed") << QByteArray("GIF89a") << u"image/gif"_s << u"image/gif"_s;
        // A null QString stands for "no type" in both text columns; nothing is made up for bytes
        // that are not recognized.
        QTest::newRow("unknown, untyped") << QByteArray("GIF89a") << QString() << QString();
    }

    void theDeliveredTypeComesFromTheBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, given);
        QFETCH(QString, delivered);
        const MediaImageJob job = cloudJob(1, 1);
        RunHarness harness;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        // The images come with the submission's own answer, so there is no wait and runToEnd()
        // needs no clock.
        backend->submitAnswers = {ScriptedAnswer::finished({GeneratedImage{
            QUuid::createUuid(), std::nullopt, bytes, given.isNull() ? std::nullopt : std::optional(given)}})};
        const RunResult result = runToEnd(harness.start(job, backend));
        QVERIFY(result.job);
        const GeneratedImage image = harness.log->deliveries[0][0];
        QCOMPARE(image.data, bytes);
        QCOMPARE(image.mimeType.value_or(QString()), delivered);
        // A null and an empty QString compare equal, so the line above cannot tell a missing type
        // from an empty one; this one can.
        QCOMPARE(image.mimeType.has_value(), !delivered.isNull());
    }

    // An image given as bytes takes no download place; one given as a link is fetched from
    // the provider's host, and both are delivered in the request's order.
    void onlyLinksAreDownloaded()
    {
        // Declared before the harness and so destroyed after it, which keeps the server up for as
        // long as the harness exists.
        ResultHost host;
        host.server.on("GET", u"/b.png"_s, ResultHost::image(pngBytes('b')));
        const MediaImageJob job = cloudJob(1, 2);
        RunHarness harness;
        harness.makeLoader = host.loaders();
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        backend->submitAnswers = {
            ScriptedAnswer::finished({imageWithBytes('a'), imageAtLink(u"https://arxiv.test/b.png"_s)})};
        const auto run = launch(harness.start(job, backend));
        // The download uses a real socket, so the test has to keep the event loop turning until
        // the run ends; moving the harness clock would not bring the bytes.
        QTRY_VERIFY_WITH_TIMEOUT(run->finished, 30000);
        QVERIFY2(run->job, qPrintable(run->errorMessage()));
        // One request for two images: 'a' came as bytes and must not touch the network.
        QCOMPARE(host.server.requestCount(), 1);
        QCOMPARE(harness.log->deliveries[0][0].data, pngBytes('a'));
        QCOMPARE(harness.log->deliveries[0][1].data, pngBytes('b'));
        QCOMPARE(harness.log->deliveries[0][1].mimeType, u"image/png"_s);
        // The provisional record kept the link; the final one holds the bytes only.
        QCOMPARE(harness.log->saves[3].results[1].url, QUrl(u"https://arxiv.test/b.png"_s));
        QVERIFY(!harness.log->saves[4].results[1].url);
        QVERIFY(harness.scheduler->downloads().isEmpty());
    }

    // 50 MiB is downloaded; one byte more is refused, the job stays completed with its link,
    // and the next run downloads again without asking the provider.
    void aDownloadIsCappedAtFiftyMebibytes()
    {
        ResultHost host;
        // 50 × 1,024 × 1,024 = 52,428,800 bytes. The limit itself is allowed, so the two files
        // differ by a single byte.
        const qsizetype limit = 52428800;
        host.server.on("GET", u"/big.png"_s, ResultHost::image(pngOfSize(limit + 1)));
        host.server.on("GET", u"/exact.png"_s, ResultHost::image(pngOfSize(limit)));
        const MediaImageJob job = cloudJob(1, 1);
        RunHarness harness;
        harness.makeLoader = host.loaders();
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        backend->submitAnswers = {ScriptedAnswer::finished({imageAtLink(u"https://arxiv.test/big.png"_s)})};
        const auto tooLarge = launch(harness.start(job, backend));
        QTRY_VERIFY_WITH_TIMEOUT(tooLarge->finished, 60000);
        const auto refused = tooLarge->errorAs<ImageDownloadError>();
        QVERIFY2(refused, qPrintable(tooLarge->errorMessage()));
        QCOMPARE(refused->code(), ImageDownloadError::Code::tooLarge);
        MediaImageJob saved = harness.log->lastSaved();
        QCOMPARE(saved.state, State::completed);
        QCOMPARE(saved.results[0].url, QUrl(u"https://arxiv.test/big.png"_s));
        // The two kinds of place part ways here: the provider place stays with the unfinished job,
        // while the download place is free again for others.
        QVERIFY(harness.scheduler->jobs().contains(job.taskIDs[0]));
        QVERIFY(harness.scheduler->downloads().isEmpty());

        // The link is exchanged in the saved record, so the second run can succeed only if it
        // takes the link from there. Its state is already completed, and providerCalls() staying
        // at 1 shows that nothing was submitted or looked up again.
        saved.results[0].url = QUrl(u"https://arxiv.test/exact.png"_s);
        const auto exact = launch(harness.start(saved, backend));
        QTRY_VERIFY_WITH_TIMEOUT(exact->finished, 60000);
        QVERIFY2(exact->job, qPrintable(exact->errorMessage()));
        // The refused run delivered nothing, so the first delivery belongs to the second run. Its
        // image bears the result id the job held before submission.
        QCOMPARE(harness.log->deliveries[0][0].data->size(), limit);
        QCOMPARE(harness.log->deliveries[0][0].id, job.resultIDs[0][0]);
        QCOMPARE(backend->providerCalls(), 1);
    }

    // Downloads share two places with the rest of the app (the video workspace holds one
    // here): of two runs with a link each, one downloads and the other waits for a place,
    // though each holds its provider place; it starts once the other download ends.
    void noMoreThanTwoDownloadsAtOnce()
    {
        ResultHost host;
        // A stalled reply keeps a started download open, and with it its place. With quick replies
        // the number of downloads at one moment would depend on timing.
        host.server.setResponder([](const ReceivedRequest &) { return LoopbackReply::stall(); });
        RunHarness harness;
        harness.makeLoader = host.loaders();
        const QUuid video = QUuid::createUuid();
        startDetached(harness.scheduler->wait(video, std::nullopt));
        // The video has to hold its place before the runs start, so that exactly one is left for
        // them.
        settleEvents();
        QCOMPARE(harness.scheduler->downloads(), QSet<QUuid>{video});
        QList<std::shared_ptr<RunResult>> runs;
        for (int i = 0; i < 2; ++i) {
            auto backend = std::make_shared<ScriptedRecoverableBackend>();
            backend->submitAnswers = {ScriptedAnswer::finished({imageAtLink(u"https://arxiv.test/%1.png"_s.arg(i))})};
            runs << launch(harness.start(cloudJob(1, 1), backend));
        }
        QVERIFY(host.server.waitForRequests(1));
        // The events are settled once more after the first request to give a second download the
        // chance to start; a count of 1 taken earlier would prove little.
        settleEvents();
        QCOMPARE(host.server.requestCount(), 1);
        // The two places are held by the video and one run, and the other run is the single
        // waiting identifier.
        QCOMPARE(harness.scheduler->downloads().size(), 2);
        QCOMPARE(harness.scheduler->waitingIdentifiers().size(), 1);

        harness.scheduler->finishDownload(video);
        // Freeing the video's place must be enough to start the waiting download; the first one is
        // still stalled.
        QVERIFY(host.server.waitForRequests(2));
        QCOMPARE(harness.scheduler->downloads().size(), 2);
        QVERIFY(!harness.scheduler->downloads().contains(video));
        // Both runs were started with the harness's token, so one call ends the two stalled
        // downloads, which would not finish by themselves.
        harness.cancellation.cancel();
        for (const auto &run : std::as_const(runs)) {
            QTRY_VERIFY(run->finished);
            QVERIFY(run->errorAs<CancelledError>());
        }
        // A cancelled download gives its place back; the results stay recorded.
        QVERIFY(harness.scheduler->downloads().isEmpty());
        QCOMPARE(harness.log->lastSaved().state, State::completed);
    }
};

QTEST_GUILESS_MAIN(tst_MediaJobCompletion)
#include "tst_MediaJobCompletion.moc"
