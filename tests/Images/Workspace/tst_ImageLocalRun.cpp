/*
 * Drives an ImageGenerationViewModel against a scripted backend, so that a test decides what a
 * render sends and when it ends. A test builds a LocalRunBench, takes the model from workspace()
 * and starts work with generate() or resumeQueue(). The backend records its requests in
 * bench.backend->calls, so the size of that list tells how many renders have started, and the out
 * stream of a call is where the test yields events, finishes or fails. The model reacts through
 * the event loop, which is why drainEvents() or a QTRY macro comes between feeding a stream and
 * reading the model. Waits between retries pass through bench.advance().
 */
#include "ImageLocalRunTestSupport.h"

#include "InferenceError.h"
#include "KelvoImageError.h"
#include "LocalAdmissionRefusal.h"

#include <QBuffer>
#include <QImage>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Event = ImageGenerationEvent;

// QBuffer writes straight into the byte array, so the PNG is complete when save() returns. PNG is
// lossless, so different colours give different images.
QByteArray pngBytes(QRgb colour)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Turns the optional stage into text, so that a data row can also expect that there is no stage.
QString stageName(const std::optional<ImageGenerationStage> &stage)
{
    if (!stage)
        return u"none"_s;
    // The stage's integer value is the index here, so the order must match the enumerators of
    // ImageGenerationStage. A stage inserted in the middle would shift the names after it, and one
    // past the end would make at() assert.
    static const QStringList names{u"submitting"_s, u"queued"_s, u"preparing"_s, u"loading"_s,
                                   u"generating"_s, u"saving"_s, u"completed"_s, u"cancelling"_s};
    return names.at(int(*stage));
}

QString progressText(const std::optional<ImageProgress> &progress)
{
    // "none" keeps missing progress apart from progress that stands at zero, such as "0/25".
    return progress ? QString::number(progress->step) + u'/' + QString::number(progress->total) : u"none"_s;
}

// "phase:loading progress:0.5 preview:http://x/p.png queued seed:7"
QList<Event> parseEvents(const QString &script)
{
    QList<Event> events;
    for (const QString &token : script.split(u' ', Qt::SkipEmptyParts)) {
        // A token without a colon, such as "queued", is all name and has an empty value.
        const QString name = token.section(u':', 0, 0);
        const QString value = token.section(u':', 1);
        // A phase must be a known raw value, since the result is dereferenced unchecked. A token
        // whose name matches no branch adds no event, so a typing error in a script shortens it
        // silently.
        if (name == u"phase")
            events.append(Event::phase(*fromRawValue<ImageGenerationPhase>(value)));
        else if (name == u"progress")
            events.append(Event::progress(value == u"nan" ? std::nan("") : value.toDouble()));
        else if (name == u"preview")
            events.append(Event::preview(urlImage(value)));
        else if (name == u"queued")
            events.append(Event::queued());
        else if (name == u"seed")
            events.append(Event::seed(value.toLongLong()));
    }
    return events;
}

// Builds one of the errors after which the queue can hold a batch and retry it. Any kind other
// than "busy" and "memory" gives the bridge error, which is how "unavailable" gets its result.
std::exception_ptr holdableError(const QString &kind)
{
    if (kind == u"busy")
        return std::make_exception_ptr(KelvoImageError(KelvoImageError::Case::busy));
    if (kind == u"memory")
        return std::make_exception_ptr(
            LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), u"Not enough memory."_s, false));
    return std::make_exception_ptr(InferenceError::kelvoUnavailable());
}

// Plays a whole successful render into the call's stream. The seed goes first, so it is in effect
// when the image arrives, and finish() goes last because a run lasts until its stream ends, not
// until its last event.
void deliver(const ScriptedImageBackend::Call &call, QRgb colour, std::optional<std::int64_t> seed = std::nullopt)
{
    if (seed)
        call.out.yield(Event::seed(*seed));
    call.out.yield(Event::progress(1.0));
    call.out.yield(Event::completed({pngImage(pngBytes(colour))}));
    call.out.finish();
}

// Sorted, so that a comparison does not depend on the order of the gallery. An image without a
// seed counts as -1, while an image without a recipe is not expected and would be dereferenced.
QList<std::int64_t> gallerySeeds(const ImageGenerationViewModel &model)
{
    QList<std::int64_t> seeds;
    for (const GeneratedImage &image : model.generatedImages())
        seeds.append(model.recipeForImage(image.id)->seed.value_or(-1));
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

} // namespace

// Qt Test runs the private slots as tests and feeds the rows of a slot ending in _data to its
// namesake. The tests build their own LocalRunBench, so no queue or gallery carries over from one
// to the next.
class tst_ImageLocalRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The workspace renders 25 steps, so the expected count is the fraction times 25, rounded:
    // 0.04 gives 1, 0.2 gives 5, 0.5 gives 12.5 and so 13, and 0.9 gives 22.5 and so 23.
    void eventsMirrorIntoTheWorkspace_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("progress");
        QTest::newRow("nothing done while loading stays loading")
            << u"phase:loading progress:0"_s << u"loading"_s << u"0/25"_s;
        QTest::newRow("any progress moves on to generating")
            << u"phase:loading progress:0.04"_s << u"generating"_s << u"1/25"_s;
        QTest::newRow("half of 25 steps rounds away from zero") << u"progress:0.5"_s << u"generating"_s << u"13/25"_s;
        QTest::newRow("progress while saving stays saving")
            << u"phase:saving progress:0.9"_s << u"saving"_s << u"23/25"_s;
        // The 13/25 reached before is discarded together with its total: the new count is out of
        // 100, not 25.
        QTest::newRow("queued starts a fresh count") << u"progress:0.5 queued"_s << u"queued"_s << u"0/100"_s;
        QTest::newRow("a failed phase clears the stage")
            << u"phase:generating phase:failed"_s << u"none"_s << u"none"_s;
        QTest::newRow("a preview after completion renders again")
            << u"phase:complete preview:http://127.0.0.1:5300/p.png"_s << u"generating"_s << u"none"_s;
        // The count stays at the 5/25 that 0.2 produced, so the bad value neither clears nor
        // resets it.
        QTest::newRow("a fraction that is no number is dropped")
            << u"progress:0.2 progress:nan"_s << u"generating"_s << u"5/25"_s;
    }
    void eventsMirrorIntoTheWorkspace()
    {
        QFETCH(QString, events);
        QFETCH(QString, stage);
        QFETCH(QString, progress);
        LocalRunBench bench;
        ImageGenerationViewModel &model = bench.workspace(25);
        model.generate();
        // The request reaches the backend some time after generate() returns, and calls.first()
        // below needs it to be there.
        QTRY_COMPARE(bench.backend->calls.size(), 1);
        // A single image is not counted as a batch.
        QCOMPARE(model.batchProgress(), std::nullopt);
        const QList<Event> script = parseEvents(events);
        for (const Event &event : script)
            bench.backend->calls.first().out.yield(event);
        drainEvents();
        QCOMPARE(stageName(model.generationStage()), stage);
        QCOMPARE(progressText(model.progress()), progress);
        if (events.contains(u"preview"))
            QCOMPARE(model.previewURL(), QUrl(u"http://127.0.0.1:5300/p.png"_s));
        // The stream was never finished, so the run is still active, even after a failed or
        // complete phase.
        QVERIFY(model.isGenerating());
    }

    // Three images with the seed 100 ask for 100, 101 and 102. The seed event replaces 101 with 7,
    // so the sorted gallery holds 7, 100 and 102. Had the override leaked into the next request,
    // 102 would be missing.
    void batchRendersItsRequestsInTurn()
    {
        LocalRunBench bench;
        ImageGenerationViewModel &model = bench.workspace();
        model.setImageCount(3);
        model.setSeed(u"100"_s);
        model.generate();
        const QList<QRgb> colours{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
        for (int index = 0; index < 3; ++index) {
            // The count grows by one for each stream that was finished, which shows that a request
            // starts after the one before it has ended and never beside it.
            QTRY_COMPARE(bench.backend->calls.size(), index + 1);
            QCOMPARE(model.batchProgress(), (ImageBatchProgress{index + 1, 3}));
            QCOMPARE(model.activeJobID(), std::nullopt); // the scripted backend stops no bridge jobs
            // The second request's seed event overrides its own seed; the third starts without it.
            deliver(bench.backend->calls.at(index), colours.at(index),
                    index == 1 ? std::optional<std::int64_t>(7) : std::nullopt);
        }
        QTRY_VERIFY(!model.isGenerating());
        QCOMPARE(gallerySeeds(model), (QList<std::int64_t>{7, 100, 102}));
        QCOMPARE(model.accessibilityFeedback()->kind, ImageGenerationAccessibilityFeedback::Kind::completed);
        QCOMPARE(model.accessibilityFeedback()->imageCount, 3);
        QCOMPARE(model.activeGenerationID(), std::nullopt);
        QCOMPARE(model.batchProgress(), std::nullopt);
        // The job goes once the history holding its last results is saved.
        QTRY_VERIFY_WITH_TIMEOUT(model.queueJobs().isEmpty(), tryPatience);
        QCOMPARE(model.generationStage(), ImageGenerationStage::completed);
        QVERIFY(model.generationStartedAt()); // a completed batch keeps its start time
        QVERIFY(model.progress()->isDone);
    }

    // A cancelled event clears the stage and the progress at once, but the generation stays active
    // until its stream finishes. The batch then ends without asking for its second image, and the
    // cancellation is not reported as an error.
    void cancelledStreamEndsTheBatchAfterItsEnd()
    {
        LocalRunBench bench;
        ImageGenerationViewModel &model = bench.workspace();
        model.setImageCount(2);
        model.generate();
        QTRY_COMPARE(bench.backend->calls.size(), 1);
        const ScriptedImageBackend::Call call = bench.backend->calls.first();
        call.out.yield(Event::progress(0.5));
        call.out.yield(Event::cancelled());
        drainEvents();
        // Read on until the stream ends.
        QVERIFY(model.activeGenerationID());
        QCOMPARE(model.generationStage(), std::nullopt);
        QCOMPARE(model.progress(), std::nullopt);
        call.out.finish();
        QTRY_VERIFY(!model.isGenerating());
        // Still the one call: the second of the two images was never requested.
        QCOMPARE(bench.backend->calls.size(), 1);
        QCOMPARE(model.accessibilityFeedback()->kind, ImageGenerationAccessibilityFeedback::Kind::cancelled);
        QCOMPARE(model.errorMessage(), std::nullopt);
        QTRY_VERIFY(model.queueJobs().isEmpty());
        QCOMPARE(model.generationStartedAt(), std::nullopt);
    }

    // The number is the index of the request that fails, which equals the number of images
    // delivered before it.
    void failedRequestIsHeldOrFails_data()
    {
        QTest::addColumn<int>("failing");
        QTest::addColumn<bool>("held");
        QTest::newRow("second of three from Generate: held") << 1 << true;
        QTest::newRow("first with nothing waiting: failed") << 0 << false;
    }
    // The same busy refusal has two outcomes. With an image already delivered, the rest of the
    // batch is held and retried; when the very first request after Generate is refused and nothing
    // else waits, the run fails and the user sees the message.
    void failedRequestIsHeldOrFails()
    {
        QFETCH(int, failing);
        QFETCH(bool, held);
        LocalRunBench bench;
        ImageGenerationViewModel &model = bench.workspace();
        model.setImageCount(3);
        model.setSeed(u"100"_s);
        model.generate();
        // Noted before anything fails, because the held remainder gets a new id that is compared
        // with this one.
        const QUuid original = model.queueJobs().first().id;
        for (int index = 0; index < failing; ++index) {
            QTRY_COMPARE(bench.backend->calls.size(), index + 1);
            deliver(bench.backend->calls.at(index), qRgb(1, 2, 3));
        }
        QTRY_COMPARE(bench.backend->calls.size(), failing + 1);
        const QString failedJobID = *bench.backend->calls.at(failing).request.jobID;
        bench.backend->calls.at(failing).out.fail(holdableError(u"busy"_s));
        drainEvents();
        // Images delivered before the failure stay in the gallery: one in the held case, none in
        // the other.
        QCOMPARE(model.generatedImages().size(), failing);
        if (!held) {
            QVERIFY(!model.isGenerating());
            QCOMPARE(model.errorMessage(), busyRefusalText);
            QCOMPARE(model.queueHold(), std::nullopt);
            QTRY_VERIFY(model.queueJobs().isEmpty());
            QVERIFY(model.generationDidFail());
            return;
        }
        // Only requests 2 and 3 wait again, under a job of their own.
        QVERIFY(model.isGenerating());
        QCOMPARE(model.errorMessage(), std::nullopt);
        QCOMPARE(model.queueJobs().size(), 1);
        const MediaImageJob &job = model.queueJobs().first();
        QVERIFY(job.id != original);
        QCOMPARE(job.requests.size(), 2);
        // The batch started at 100 and its first image is done, so the remainder goes on with 101
        // rather than counting from 100 again.
        QCOMPARE(job.requests.first().seed, 101);
        QCOMPARE(job.recipe.imageCount, 2);
        QCOMPARE(model.queuedImages().first().id, job.id);
        QCOMPARE(model.queueHold()->attempt, 1);
        QCOMPARE(model.queueHold()->batchID, job.id);
        // The saved queue holds the new job as well, so the remainder is not just in memory.
        QCOMPARE(bench.harness.queue->load().first().id, job.id);

        // Three seconds is the wait of the first attempt.
        bench.advance(3s);
        QTRY_COMPARE(bench.backend->calls.size(), failing + 2);
        const ImageGenerationRequest retried = bench.backend->calls.last().request;
        QCOMPARE(retried.seed, 101);
        // The retry keeps the seed but not the backend's job id, so the two tries can be told
        // apart.
        QVERIFY(retried.jobID && *retried.jobID != failedJobID);
        // Progress counts within the new job, so this is the first of two and no longer the second
        // of three.
        QCOMPARE(model.batchProgress(), (ImageBatchProgress{1, 2}));
        QVERIFY(model.queuedImages().isEmpty());
    }

    void holdsBackOffThenPauseTheQueue_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("cause");
        QTest::newRow("busy") << u"busy"_s << busyRefusalText << int(GenerationFailure::Cause::other);
        QTest::newRow("memory") << u"memory"_s << u"Not enough memory."_s << int(GenerationFailure::Cause::other);
        QTest::newRow("bridge unreachable") << u"unavailable"_s << errorMessage(holdableError(u"unavailable"_s))
                                            << int(GenerationFailure::Cause::bridgeUnavailable);
    }
    // Every call is refused, so the held batch is retried after 3, 6, 12, 24 and 30 seconds. The
    // sixth refusal schedules nothing more: it pauses the queue and reports a failure that the
    // user has to resume from.
    void holdsBackOffThenPauseTheQueue()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, cause);
        LocalRunBench bench;
        // Saved before the workspace is made, which then opens with the batch waiting and the
        // queue paused.
        bench.saveWaitingBatch();
        ImageGenerationViewModel &model = bench.workspace();
        // Installed before the queue resumes, so that the first call is refused too. The kind is
        // captured by value, so the callback does not depend on the local variable.
        bench.backend->onGenerate = [kind](const ScriptedImageBackend::Call &call) {
            call.out.fail(holdableError(kind));
        };
        QVERIFY(model.isQueuePaused());
        model.resumeQueue();
        QTRY_COMPARE(bench.backend->calls.size(), 1);
        drainEvents();

        // The wait doubles up to a limit of 30 seconds: after 24 it would be 48, but stays at 30.
        const QList<std::chrono::milliseconds> delays{3s, 6s, 12s, 24s, 30s};
        for (int attempt = 1; attempt <= 5; ++attempt) {
            QVERIFY(model.queueHold());
            QCOMPARE(model.queueHold()->attempt, attempt);
            QCOMPARE(model.queueHold()->message, message);
            QVERIFY(model.queueHold()->retriesAt);
            QVERIFY(model.isGenerating());
            QVERIFY(!model.isQueuePaused());
            QCOMPARE(model.queuedImages().size(), 1);
            // Stops one millisecond short of the retry to show that it does not come early. The
            // last millisecond below then releases it.
            bench.advance(delays.at(attempt - 1) - 1ms);
            QCOMPARE(bench.backend->calls.size(), attempt);
            bench.advance(1ms);
            QTRY_COMPARE(bench.backend->calls.size(), attempt + 1);
            // Lets the new refusal reach the model, so that the next round finds the hold with its
            // raised attempt number.
            drainEvents();
        }
        const QString text =
            message + u" The queue is paused with 1 batch waiting. Choose Resume Queue to try again."_s;
        // The hold stays visible after the queue gives up. What marks the end is that it has no
        // retry time.
        QCOMPARE(model.queueHold()->attempt, 6);
        QCOMPARE(model.queueHold()->retriesAt, std::nullopt);
        QVERIFY(model.isQueuePaused());
        QVERIFY(!model.isGenerating());
        QCOMPARE(model.errorMessage(), text);
        QVERIFY(model.generationDidFail());
        QCOMPARE(model.accessibilityFeedback()->kind, ImageGenerationAccessibilityFeedback::Kind::failed);
        QCOMPARE(model.accessibilityFeedback()->reason, text);
        QCOMPARE(int(model.generationFailure()->cause), cause);
        QCOMPARE(model.generationFailure()->model, bench.local.id);
        // Each retry rendered under a job id of its own.
        QSet<QString> jobIDs;
        for (const ScriptedImageBackend::Call &call : std::as_const(bench.backend->calls))
            jobIDs.insert(*call.request.jobID);
        // The first try and five retries make six calls, and a set of six ids means that none was
        // used twice.
        QCOMPARE(jobIDs.size(), 6);
        // Twice the longest wait, so a retry still scheduled would have fired by now.
        bench.advance(60s);
        QCOMPARE(bench.backend->calls.size(), 6);
    }

    // A batch is refused once, retried and completed, and then the next batch is refused. Its hold
    // must count as attempt 1; with the earlier refusal still counted it would be 2 and wait 6
    // seconds instead of 3.
    void completedRequestResetsTheAttempts()
    {
        LocalRunBench bench;
        bench.saveWaitingBatch();
        ImageGenerationViewModel &model = bench.workspace();
        model.resumeQueue();
        QTRY_COMPARE(bench.backend->calls.size(), 1);
        bench.backend->calls.first().out.fail(holdableError(u"busy"_s));
        drainEvents();
        QCOMPARE(model.queueHoldAttempts(), 1);
        bench.advance(3s);
        QTRY_COMPARE(bench.backend->calls.size(), 2);
        // Another batch waits behind the one retried, which now renders.
        model.generate();
        deliver(bench.backend->calls.at(1), qRgb(9, 9, 9));
        QTRY_COMPARE(bench.backend->calls.size(), 3);
        QCOMPARE(model.queueHoldAttempts(), 0);
        QCOMPARE(model.queueHold(), std::nullopt);
        // A different refusal from the first, so the reason checked below can only come from the
        // new hold.
        bench.backend->calls.at(2).out.fail(holdableError(u"memory"_s));
        drainEvents();
        QCOMPARE(model.queueHold()->attempt, 1);
        QCOMPARE(model.queueHold()->reason, ImageQueueHold::Reason::memory);
    }

    // Covers the moment after a retry has reached the backend but before it has sent an event. The
    // model still shows the hold then, so a cancel must stop the new call and not merely drop the
    // scheduled retry.
    void cancelWhileTheRetriedBatchStartsStopsIt()
    {
        LocalRunBench bench;
        bench.saveWaitingBatch();
        ImageGenerationViewModel &model = bench.workspace();
        model.resumeQueue();
        QTRY_COMPARE(bench.backend->calls.size(), 1);
        bench.backend->calls.first().out.fail(holdableError(u"busy"_s));
        drainEvents();
        bench.advance(3s);
        QTRY_COMPARE(bench.backend->calls.size(), 2);
        // No event yet: the hold still shows its retry time.
        QVERIFY(model.isRetryScheduled());
        model.cancelCurrentBatch();
        // The stop request has reached the call itself, although the stream has not ended yet.
        QVERIFY(*bench.backend->calls.at(1).cancelRequested);
        QCOMPARE(model.generationStage(), ImageGenerationStage::cancelling);
        QVERIFY(model.isGenerating());
        // The backend's answer to the stop. Without finish() the run would stay active in the
        // cancelling stage.
        bench.backend->calls.at(1).out.yield(Event::cancelled());
        bench.backend->calls.at(1).out.finish();
        QTRY_VERIFY(!model.isGenerating());
        QCOMPARE(model.queueHold(), std::nullopt);
        QTRY_VERIFY(model.queueJobs().isEmpty());
    }

    // After a stop the model keeps reading the old stream but ignores what it says, even a
    // completed image. The next batch starts once that stream has ended, so two renders never
    // overlap.
    void lateEventsAfterAStopAreDrained()
    {
        LocalRunBench bench;
        ImageGenerationViewModel &model = bench.workspace();
        model.generate();
        QTRY_COMPARE(bench.backend->calls.size(), 1);
        model.generate(); // waits behind the running batch
        QCOMPARE(model.queuedImages().size(), 1);
        // A copy that stays usable while the list of calls grows. It shares its stream and its
        // cancel flag with the recorded call.
        const ScriptedImageBackend::Call call = bench.backend->calls.first();
        call.out.yield(Event::progress(0.2));
        drainEvents();
        model.cancelCurrentBatch();
        QVERIFY(*call.cancelRequested);
        // What the stream still sends belongs to a generation that has ended.
        QVERIFY(call.out.yield(Event::progress(0.8)));
        QVERIFY(call.out.yield(Event::preview(urlImage(u"http://127.0.0.1:5300/late.png"_s))));
        QVERIFY(call.out.yield(Event::completed({pngImage(pngBytes(qRgb(5, 5, 5)))})));
        drainEvents();
        QVERIFY(!call.out.isTerminated()); // still read, not abandoned
        QCOMPARE(model.progress(), std::nullopt);
        QCOMPARE(model.previewURL(), std::nullopt);
        QVERIFY(model.generatedImages().isEmpty());
        QCOMPARE(model.generationStage(), ImageGenerationStage::cancelling);
        QCOMPARE(bench.backend->calls.size(), 1); // the stop waits for the run to end
        call.out.finish();
        QTRY_COMPARE(bench.backend->calls.size(), 2);
        QVERIFY(model.generatedImages().isEmpty());
        QCOMPARE(model.cancellationTaskID(), std::nullopt);
        QCOMPARE(model.queueJobs().size(), 1);
    }

    // When a render ends without a confirmed stop, its job may still be running on the bridge. The
    // model therefore stays in the cancelling stage and starts nothing else until a later cancel
    // is confirmed, and this is not shown as a failed generation.
    void unconfirmedStopBlocksTheLaneUntilRetried()
    {
        LocalRunBench bench;
        // Captured by reference, so the test can count the stop requests and change the bridge's
        // answer halfway.
        int cancels = 0;
        bool confirm = false;
        bench.harness.bridge.setResponder([&](const ReceivedRequest &request) {
            // The path ends in the job id that the pending stop below carries, so a cancel for
            // another job would get the 404 and leave the count unchanged.
            if (request.method == "POST" && request.path() == u"/api/image/cancel/aaaaaaaa"_s) {
                ++cancels;
                return confirm ? LoopbackReply::json(200, R"({"stopped":true})")
                               : LoopbackReply::json(502, R"({"error":"no","code":"stop_failed"})");
            }
            return LoopbackReply::json(404, R"({"error":"Not scripted."})");
        });
        ImageGenerationViewModel &model = bench.workspace();
        model.generate();
        QTRY_COMPARE(bench.backend->calls.size(), 1);
        model.generate();
        const QUuid stopped = model.queueJobs().first().id;
        bench.backend->calls.first().out.fail(KelvoImageStopPending({u"aaaaaaaa"_s}, std::nullopt));
        drainEvents();
        QCOMPARE(model.errorMessage(), unconfirmedStopText);
        QCOMPARE(model.generationStage(), ImageGenerationStage::cancelling);
        QVERIFY(model.isGenerating());
        QVERIFY(model.isStoppingBatch());
        QCOMPARE(model.pendingCancellationJobIDs(), QStringList{u"aaaaaaaa"_s});
        QVERIFY(!model.generationDidFail());
        // Neither resuming the queue nor letting a minute pass may start the waiting batch.
        model.resumeQueue();
        bench.advance(60s);
        QCOMPARE(bench.backend->calls.size(), 1);

        // Retry Stop Current Batch, refused again.
        model.cancelCurrentBatch();
        // The count is awaited first because the message may still be the one from before: it
        // alone would not prove that a new request was made.
        QTRY_COMPARE(cancels, 1);
        QTRY_COMPARE(model.errorMessage(), unconfirmedStopText);
        QVERIFY(model.isStoppingBatch());
        QCOMPARE(bench.backend->calls.size(), 1);

        confirm = true;
        model.cancelCurrentBatch();
        QTRY_COMPARE(bench.backend->calls.size(), 2);
        QCOMPARE(cancels, 2);
        QCOMPARE(model.errorMessage(), std::nullopt);
        QCOMPARE(model.pendingCancellationJobIDs(), std::nullopt);
        QCOMPARE(model.queueJobs().size(), 1);
        // The job left is the one that waited. The stopped one has gone and is not queued again.
        QVERIFY(model.queueJobs().first().id != stopped);
    }

    // A stop can be confirmed after its job has moved from the live queue to the one set aside.
    // The job must be removed there as well, or it would come back when that queue is restored.
    void stopConfirmedAfterTheQueueWasSetAsideForgetsItsJob()
    {
        LocalRunBench bench;
        bench.harness.bridge.setResponder(
            [](const ReceivedRequest &) { return LoopbackReply::json(200, R"({"stopped":true})"); });
        ImageGenerationViewModel &model = bench.workspace();
        model.generate();
        QTRY_COMPARE(bench.backend->calls.size(), 1);
        const QUuid running = model.queueJobs().first().id;
        bench.backend->calls.first().out.fail(KelvoImageStopPending({u"aaaaaaaa"_s}, std::nullopt));
        drainEvents();
        QVERIFY(model.isStoppingBatch());
        // As private mode does on entry: the queue is set aside under a new owner revision.
        model.setSavedQueueJobs(model.queueJobs());
        // The copy above has to be taken first, since emptying the live queue would leave nothing
        // to set aside.
        model.setQueueJobs({});
        model.setMediaOwnerRevision(QUuid::createUuid());
        model.cancelCurrentBatch();
        QTRY_VERIFY(!model.isStoppingBatch());
        // The queue set aside must still exist, even if removing the job leaves it empty.
        QVERIFY(model.savedQueueJobs());
        QVERIFY(std::none_of(model.savedQueueJobs()->begin(), model.savedQueueJobs()->end(),
                             [&](const MediaImageJob &job) { return job.id == running; }));
        QTRY_VERIFY(model.queueJobs().isEmpty());
    }

    // Missing weights are not worth a retry, so the run fails without a hold. The model then asks
    // the adapter for its models again, and the selected one changes to missing without any action
    // by the user.
    void missingWeightsRefreshTheLocalModels()
    {
        LocalRunBench bench;
        ImageGenerationViewModel &model = bench.workspace();
        model.generate();
        QTRY_COMPARE(bench.backend->calls.size(), 1);
        ScriptedImageAdapter &adapter = *bench.harness.adapters.value(ProviderID::localKelvo);
        // Discovery may already have run while the workspace was set up, so the test looks for an
        // increase and not for a fixed number.
        const int before = adapter.discoverCalls;
        // What the bridge lists once asked again.
        ImageModelOptions missing = readyLocalOptions();
        missing.cacheState = LocalImageCacheState::missing;
        // Replaced before the failure is sent, because the refresh that follows reads this list.
        adapter.models = {imageModel(LocalRunBench::localModelID, missing)};
        bench.backend->calls.first().out.fail(KelvoImageError::modelNotDownloaded(u"Z-Image Turbo"_s));
        QTRY_VERIFY(!model.isGenerating());
        QCOMPARE(model.errorMessage(), u"Download Z-Image Turbo before generating."_s);
        QCOMPARE(model.generationFailure()->cause, GenerationFailure::Cause::missingWeights);
        QCOMPARE(model.queueHold(), std::nullopt);
        QTRY_VERIFY(adapter.discoverCalls > before);
        QTRY_COMPARE(model.selectedLocalCacheState(), LocalImageCacheState::missing);
    }
};

// The Q_OBJECT class is defined in this source file, so the moc output has to be included below
// for its slots to be found.
QTEST_MAIN(tst_ImageLocalRun)
#include "tst_ImageLocalRun.moc"
