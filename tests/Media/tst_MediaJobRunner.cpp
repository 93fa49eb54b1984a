/*
 * Builds image jobs in chosen states, runs each one against a provider whose answers are fixed in
 * advance, and compares what the run left behind with what a later run would need. A job goes in
 * through `harness.start`, and `runToEnd` gives back either the finished job or the error that
 * stopped it. The harness holds the state the checks share: its log keeps the saves and deliveries
 * in order, and its scheduler shows whether a place is still held under the job's task id. Two
 * tests use `launch` and `settleEvents` instead, because they must act while a run is still
 * waiting for a place.
 */
#include <QCoro/QCoroTask>

#include "MediaImageTaskError.h"
#include "MediaJobRunHarness.h"
#include "MediaRemoteTaskError.h"
#include "ProviderTransportError.h"
#include "ProviderError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using State = MediaJobState;

// Turns a failure name from a test table into the exception the scripted provider raises. A name
// without a branch gives a null pointer, which the `noLookUp` row relies on: that run has to stop
// with the queue's own error, so it needs no provider failure.
std::exception_ptr providerFailure(const QString &kind)
{
    // The kinds differ in what they prove. A rate limit, a rejected login, a remote failure or a
    // 400 is an answer from the provider, while a network error leaves open whether the request
    // arrived.
    if (kind == u"rateLimit")
        return std::make_exception_ptr(ProviderError::rateLimit(ProviderID::runware));
    if (kind == u"authentication")
        return std::make_exception_ptr(ProviderError::authentication(ProviderID::runware));
    if (kind == u"network")
        return std::make_exception_ptr(ProviderError::network(ProviderID::runware));
    if (kind == u"remote")
        return std::make_exception_ptr(MediaRemoteTaskError(ProviderID::runware));
    // Unlike `network`, this failure is known to come before anything was sent, so the tables
    // expect a fresh request to go back to unsent and not to ambiguous.
    if (kind == u"unsent")
        return std::make_exception_ptr(ProviderTransportError::networkBeforeSending(
            RedactedProviderMessage(u"The server refused the connection; it may not be running."_s)));
    if (kind == u"http400")
        return std::make_exception_ptr(ProviderTransportError::http(ProviderHTTPError(ProviderID::runware, 400)));
    return nullptr;
}

// A provider that remembers the tasks it took, as a real one does across the app's restarts:
// a task is finished after one look-up, and it does not know a task it never took.
class RememberingProvider final : public RecoverableImageGenerating {
public:
    // Counts submissions per task id, so a task sent twice shows as 2 and a task sent under a new
    // id shows as an extra key.
    QHash<QUuid, int> submissions;
    // Number of pending answers still owed for a task. Having a key here is also what makes a task
    // known to `poll`.
    QHash<QUuid, int> lookUpsLeft;
    // Images asked for per task, kept from the submission because `poll` is given only the task
    // id.
    QHash<QUuid, int> counts;

    QCoro::Task<QList<ModelDescriptor>> imageModels() override { co_return QList<ModelDescriptor>(); }
    // Yields a stream that ends at once without an event. The tests using this provider expect
    // their images through `submit` and `poll`, so a run that took the stream path would get none.
    AsyncStream<ImageGenerationEvent> generate(ImageGenerationRequest, ModelDescriptor, GenerationContext) override
    {
        auto [stream, continuation] = AsyncStream<ImageGenerationEvent>::make();
        continuation.finish();
        return std::move(stream);
    }
    // Takes the task but returns no images, so the runner has to look it up to finish. Each call
    // adds to the count, even for a known id, so that a repeated submission cannot go unnoticed.
    QCoro::Task<std::optional<QList<GeneratedImage>>> submit(ImageGenerationRequest request, ModelDescriptor,
                                                             QUuid taskID, CancellationToken) override
    {
        ++submissions[taskID];
        lookUpsLeft[taskID] = 1;
        counts[taskID] = request.count;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QList<GeneratedImage>>> poll(QUuid taskID, int, CancellationToken) override
    {
        // This check has to come before any use of `operator[]`, which would insert a zero for a
        // missing id. The unknown task would then pass for a finished one with no images.
        if (!lookUpsLeft.contains(taskID))
            throw MediaRemoteTaskError(ProviderID::runware, MediaRemoteTaskError::Case::unknownTask);
        // The counter starts at 1. The first look-up compares 1 > 0, lowers it to 0 and answers
        // pending; the second compares 0 > 0 and goes on to the images. Later look-ups go on below
        // zero and still find the task finished.
        if (lookUpsLeft[taskID]-- > 0)
            co_return std::nullopt;
        co_return imagesWithBytes(counts[taskID]);
    }
};

} // namespace

// The runner's start checks, its request loop and the transitions of a job through submission,
// look-up, failure and delivery, against scripted providers.
class tst_MediaJobRunner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each string is both the row's name and the value the test branches on, so a new kind of
    // damage needs a branch as well. Without one it falls into the last `else` and tests the
    // request index instead.
    void aDamagedJobIsRefusedBeforeAnyWait_data()
    {
        QTest::addColumn<QString>("damage");
        for (const char *damage : {"abandoned", "failed", "cancelledBeforeSubmission", "no model", "short counts",
                                   "count 3", "count -1", "next past the end"})
            QTest::newRow(damage) << QString::fromLatin1(damage);
    }

    void aDamagedJobIsRefusedBeforeAnyWait()
    {
        QFETCH(QString, damage);
        // The job has two requests, which sets the limits used below: one rewrite count is too
        // few, and 3 is past the end as the next request. An index of 2 would be valid, since it
        // marks a job whose requests are all done.
        MediaImageJob job = cloudJob(2);
        if (damage == u"abandoned")
            job.trackingAbandoned = true;
        else if (damage == u"failed")
            job.state = State::failed;
        else if (damage == u"cancelledBeforeSubmission")
            job.state = State::cancelledBeforeSubmission;
        else if (damage == u"no model")
            job.model.reset();
        else if (damage == u"short counts")
            job.rejectionRewriteCounts = QList<std::int64_t>{0};
        else if (damage == u"count 3")
            job.rejectionRewriteCounts = QList<std::int64_t>{0, 3};
        else if (damage == u"count -1")
            job.rejectionRewriteCounts = QList<std::int64_t>{-1, 0};
        else
            job.nextRequest = 3;
        RunHarness harness;
        // Both places are taken: a run that waited for one would never end.
        harness.scheduler->reserve(QUuid::createUuid(), ProviderID::runware);
        harness.scheduler->reserve(QUuid::createUuid(), ProviderID::runware);
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        // The run has to end by itself here, as nothing releases a place. If the check for damage
        // came after the wait, the job would be stuck in the queue.
        const RunResult result = runToEnd(harness.start(job, backend));
        QVERIFY(result.finished);
        const auto error = result.errorAs<MediaQueueError>();
        QVERIFY(error);
        QCOMPARE(error->errorCase(), MediaQueueError::Case::damaged);
        // The refusal leaves no trace: the stored job is not overwritten, no waiting entry stays
        // in the scheduler and the provider is not called.
        QVERIFY(harness.log->saves.isEmpty());
        QVERIFY(harness.scheduler->waitingIdentifiers().isEmpty());
        QCOMPARE(backend->providerCalls(), 0);
    }

    void aFinishedJobComesBackUnchanged()
    {
        // Completed with the next request at 2 of 2 means that nothing is left to do. The same
        // state with a lower index means that results are still to be delivered, as in
        // `recordedResultsAreDeliveredWithoutTheProvider`.
        MediaImageJob job = cloudJob(2, 1, State::completed);
        job.nextRequest = 2;
        RunHarness harness;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        const RunResult result = runToEnd(harness.start(job, backend));
        QVERIFY(result.job);
        QCOMPARE(*result.job, job);
        QVERIFY(harness.log->saves.isEmpty());
        QVERIFY(harness.scheduler->jobs().isEmpty());
    }

    // The images owner: every request submitted, awaited, recorded, delivered and advanced,
    // each state saved in turn, each place given back after its request is saved as done.
    void everyRequestIsSavedAtEachStepAndDelivered()
    {
        // Two requests of two images each, so that both the step from one request to the next and
        // the order of images within a request are covered.
        const MediaImageJob job = cloudJob(2, 2);
        RunHarness harness;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        // The answers send the two requests down different paths. The first submission is pending
        // and needs the one look-up scripted here; the second brings its images with the
        // submission itself.
        backend->pollAnswers = {ScriptedAnswer::finished(imagesWithBytes(2))};
        backend->submitAnswers = {ScriptedAnswer::pending(), ScriptedAnswer::finished(imagesWithBytes(2))};
        // A pending answer means the run waits before it looks again, so the harness clock is
        // handed to `runToEnd`.
        const RunResult result = runToEnd(harness.start(job, backend), harness.clock.get());
        QVERIFY2(result.job, qPrintable(result.errorMessage()));
        // Both paths must save the same five states. With the step to the second request and the
        // final step this makes 5 + 1 + 5 + 1 = 12 saves, the number `crashAtEverySavePoint`
        // counts on.
        const QList<State> perRequest{State::submitting, State::accepted, State::accepted, State::completed,
                                      State::completed};
        QCOMPARE(harness.log->savedStates(),
                 perRequest + QList<State>{State::unsent} + perRequest + QList<State>{State::completed});
        // Index 5 is the save between the requests. It moves to request 1 and clears the results
        // of request 0 in one save, so no stored copy pairs the new request with old images.
        QCOMPARE(harness.log->saves[5].nextRequest, 1);
        QVERIFY(harness.log->saves[5].results.isEmpty());
        QCOMPARE(result.job->state, State::completed);
        QCOMPARE(result.job->nextRequest, 2);
        QVERIFY(result.job->results.isEmpty());
        QCOMPARE(backend->submissions.value(job.taskIDs[0]), 1);
        QCOMPARE(backend->submissions.value(job.taskIDs[1]), 1);
        // Only the first task is looked up; the second was finished by its submission.
        QCOMPARE(backend->lookUps, QList<QUuid>{job.taskIDs[0]});
        QVERIFY(harness.scheduler->jobs().isEmpty());
        QCOMPARE(harness.log->deliveries.size(), 2);
        for (int i = 0; i < 2; ++i) {
            // The ids come from the job and not from the provider, which is what lets a repeated
            // delivery be recognised as the same images.
            QCOMPARE(harness.log->deliveries[i][0].id, job.resultIDs[i][0]);
            QCOMPARE(harness.log->deliveries[i][1].id, job.resultIDs[i][1]);
            QCOMPARE(harness.log->deliveries[i][0].mimeType, u"image/png"_s);
            QVERIFY(!harness.log->deliveries[i][0].url);
        }
        // Provisional results are recorded before the final ones, under the same ids.
        QCOMPARE(harness.log->saves[3].results.size(), 2);
        // Index 3 is the first completed save, made before the delivery is finished, so the images
        // already have their lasting ids when a run stops there.
        QCOMPARE(harness.log->saves[3].results[0].id, job.resultIDs[0][0]);
        QCOMPARE(harness.log->recipes[0].prompt, job.requests[0].prompt);
        QCOMPARE(harness.log->recipes[0].seed, job.requests[0].seed);
    }

    // The story owner: the run returns after the first delivery with the results recorded and
    // the place still held for it to release.
    void theStoryOwnerGetsTheJobBackWithItsPlace()
    {
        // The third argument of `start` selects this owner. One request is enough, because the run
        // is expected to stop before it moves past it.
        const MediaImageJob job = cloudJob(1, 1);
        RunHarness harness;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        backend->submitAnswers = {ScriptedAnswer::finished(imagesWithBytes(1))};
        const RunResult result = runToEnd(harness.start(job, backend, true));
        QVERIFY(result.job);
        QCOMPARE(result.job->state, State::completed);
        // The index stays at 0 and the results stay in the job, in contrast to the images owner,
        // whose run advances the index and clears them.
        QCOMPARE(result.job->nextRequest, 0);
        QCOMPARE(result.job->results.size(), 1);
        QCOMPARE(result.job->results[0].id, job.resultIDs[0][0]);
        QVERIFY(result.job->results[0].data);
        QVERIFY(harness.scheduler->jobs().contains(job.taskIDs[0]));
    }

    // `from` is the stored state the run starts with, and `stream` picks a provider without
    // look-ups. `saved` lists every state written, in order, so an additional save fails the row
    // too. `placeHeld` tells whether the task still occupies the scheduler afterwards.
    void failuresAreClassified_data()
    {
        QTest::addColumn<State>("from");
        QTest::addColumn<bool>("stream");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QList<State>>("saved");
        QTest::addColumn<bool>("placeHeld");
        const QList<State> none;
        // A rate limit refuses the request for now, so the job returns to unsent and may be sent
        // later. A rejected login or a remote failure ends it as failed.
        QTest::newRow("fresh rate limit")
            << State::unsent << false << "rateLimit" << QList<State>{State::submitting, State::unsent} << false;
        QTest::newRow("fresh authentication")
            << State::unsent << false << "authentication" << QList<State>{State::submitting, State::failed} << false;
        // The request may have arrived although no answer came back. The job becomes ambiguous and
        // keeps its place, since the provider may be working on it.
        QTest::newRow("fresh network") << State::unsent << false << "network"
                                       << QList<State>{State::submitting, State::ambiguous} << true;
        QTest::newRow("fresh remote failure")
            << State::unsent << false << "remote" << QList<State>{State::submitting, State::failed} << false;
        // The failure is now about the task itself and not about the look-up, so it is final even
        // for a job being resumed. No submitting state is saved, because nothing is sent.
        QTest::newRow("look-up remote failure")
            << State::accepted << false << "remote" << QList<State>{State::failed} << false;
        QTest::newRow("look-up network") << State::ambiguous << false << "network" << QList<State>{State::ambiguous}
                                         << true;
        // Once the request may be with the provider, even a refusal proves nothing.
        QTest::newRow("look-up authentication")
            << State::submitting << false << "authentication" << QList<State>{State::ambiguous} << true;
        QTest::newRow("stream authentication")
            << State::unsent << true << "authentication" << QList<State>{State::submitting, State::failed} << false;
        QTest::newRow("stream rate limit")
            << State::unsent << true << "rateLimit" << QList<State>{State::submitting, State::unsent} << false;
        // Nothing can be looked up once a streamed request ended: its place goes back.
        QTest::newRow("stream network") << State::unsent << true << "network"
                                        << QList<State>{State::submitting, State::ambiguous} << false;
        QTest::newRow("no look-up without a task interface")
            << State::ambiguous << true << "noLookUp" << QList<State>{State::ambiguous} << false;
        // A request that never left the computer is unsent again, its place given back.
        QTest::newRow("fresh, never sent")
            << State::unsent << false << "unsent" << QList<State>{State::submitting, State::unsent} << false;
        QTest::newRow("stream, never sent")
            << State::unsent << true << "unsent" << QList<State>{State::submitting, State::unsent} << false;
        // A look-up that never left proves nothing about the task sent before.
        QTest::newRow("look-up never sent")
            << State::ambiguous << false << "unsent" << QList<State>{State::ambiguous} << true;
        // After the provider acknowledged the task, an open failure keeps it accepted.
        QTest::newRow("acknowledged, then a network failure")
            << State::accepted << false << "network" << QList<State>{State::accepted} << true;
        // The provider's refusal as a 4xx reply the transport passed on is just as definite.
        QTest::newRow("fresh HTTP 400") << State::unsent << false << "http400"
                                        << QList<State>{State::submitting, State::failed} << false;
    }

    // Runs one row and checks the error, the saved states, the place and the calls made. The
    // original error type has to reach the caller; only the missing look-up is reported as a queue
    // error.
    void failuresAreClassified()
    {
        QFETCH(State, from);
        QFETCH(bool, stream);
        QFETCH(QString, failure);
        QFETCH(QList<State>, saved);
        QFETCH(bool, placeHeld);
        const MediaImageJob job = cloudJob(1, 1, from);
        RunHarness harness;
        std::shared_ptr<ImageGenerating> backend;
        if (stream) {
            auto plain = std::make_shared<ScriptedStreamBackend>();
            // One progress event comes before the failure, so the stream breaks off after it has
            // started and not before its first event.
            plain->renders = {{{ImageGenerationEvent::progress(0.5)}, providerFailure(failure)}};
            backend = plain;
        } else {
            auto recoverable = std::make_shared<ScriptedRecoverableBackend>();
            // Submission and look-up get the same failure, so the row works whichever call the
            // start state leads to. The call counts at the end tell which one was made.
            recoverable->submitAnswers = recoverable->pollAnswers = {{std::nullopt, providerFailure(failure)}};
            backend = recoverable;
        }
        const RunResult result = runToEnd(harness.start(job, backend));
        QVERIFY(result.finished && result.error);
        // This branch has to stand apart from the last one, which expects a provider error, while
        // here the run is refused because a streamed request cannot be looked up.
        if (failure == u"noLookUp") {
            COMPARE_ERROR_CASE(result, MediaQueueError, MediaQueueError::Case::noLookUp);
        } else if (failure == u"http400" || failure == u"unsent") {
            QVERIFY(result.errorAs<ProviderTransportError>());
        } else if (failure == u"remote") {
            QVERIFY(result.errorAs<MediaRemoteTaskError>());
        } else {
            const auto error = result.errorAs<ProviderError>();
            QVERIFY(error);
            QCOMPARE(error->errorCase(), failure == u"rateLimit"        ? ProviderError::Case::rateLimit
                                         : failure == u"authentication" ? ProviderError::Case::authentication
                                                                        : ProviderError::Case::network);
        }
        QCOMPARE(harness.log->savedStates(), saved);
        QCOMPARE(harness.scheduler->jobs().contains(job.taskIDs[0]), placeHeld);
        // The cast gives null for the stream provider, which has no look-ups to count, so those
        // rows skip these checks.
        if (auto recoverable = std::dynamic_pointer_cast<ScriptedRecoverableBackend>(backend)) {
            // Any state but unsent means that the request may already be out. Such a job makes one
            // look-up and no submission; an unsent job makes one submission and no look-up.
            const bool resuming = from != State::unsent;
            QCOMPARE(recoverable->submissionCount(), resuming ? 0 : 1);
            QCOMPARE(recoverable->lookUps.size(), resuming ? 1 : 0);
        }
    }

    // A job that may be with the provider is looked up under its stored id, never sent again.
    void anUnresolvedJobIsLookedUpNeverResent_data()
    {
        QTest::addColumn<State>("from");
        QTest::newRow("submitting") << State::submitting;
        QTest::newRow("accepted") << State::accepted;
        QTest::newRow("ambiguous") << State::ambiguous;
    }

    // The pending answer before the finished one makes the run look twice, which shows that the
    // stored task id is kept between look-ups.
    void anUnresolvedJobIsLookedUpNeverResent()
    {
        QFETCH(State, from);
        const MediaImageJob job = cloudJob(1, 1, from);
        RunHarness harness;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        backend->pollAnswers = {ScriptedAnswer::pending(), ScriptedAnswer::finished(imagesWithBytes(1))};
        const RunResult result = runToEnd(harness.start(job, backend), harness.clock.get());
        QVERIFY2(result.job, qPrintable(result.errorMessage()));
        QCOMPARE(backend->submissionCount(), 0);
        QCOMPARE(backend->lookUps, (QList<QUuid>{job.taskIDs[0], job.taskIDs[0]}));
        // Whatever the start state, the first save is accepted: a pending answer proves that the
        // provider has the task. From then on an unknown task is no longer sent again.
        QCOMPARE(harness.log->savedStates().first(), State::accepted);
        QCOMPARE(result.job->state, State::completed);
    }

    // A task the provider answers that it does not know never reached it: while it was never
    // acknowledged it is sent now under the same id (once); once acknowledged it is not sent
    // again, and nothing more can come of it.
    void aTaskTheProviderDoesNotKnow_data()
    {
        // `submissions` is used twice, as the count under the stored id and as the number of ids
        // seen, so it can only be 0 or 1 here.
        QTest::addColumn<State>("from");
        QTest::addColumn<int>("submissions");
        QTest::addColumn<bool>("completes");
        QTest::newRow("submitting: sent under its id") << State::submitting << 1 << true;
        QTest::newRow("ambiguous: sent under its id") << State::ambiguous << 1 << true;
        QTest::newRow("accepted: never sent again") << State::accepted << 0 << false;
    }
    // The provider starts empty, so the first look-up reports an unknown task. From ambiguous the
    // run then saves submitting, sends the task once, gets one pending answer and receives the
    // image. From accepted it saves failed and ends with the provider's error.
    void aTaskTheProviderDoesNotKnow()
    {
        QFETCH(State, from);
        QFETCH(int, submissions);
        QFETCH(bool, completes);
        const MediaImageJob job = cloudJob(1, 1, from);
        RunHarness harness;
        auto provider = std::make_shared<RememberingProvider>();
        const RunResult result = runToEnd(harness.start(job, provider), harness.clock.get());
        QCOMPARE(provider->submissions.value(job.taskIDs[0]), submissions);
        // Checks the number of ids as well, since a task sent under a fresh id would leave the
        // count of the stored id untouched.
        QCOMPARE(provider->submissions.size(), submissions);
        QCOMPARE(bool(result.job), completes);
        if (completes) {
            QCOMPARE(result.job->state, State::completed);
            QCOMPARE(harness.log->savedStates().first(), State::submitting);
        } else {
            COMPARE_ERROR_CASE(result, MediaRemoteTaskError, MediaRemoteTaskError::Case::unknownTask);
            QCOMPARE(harness.log->lastSaved().state, State::failed);
        }
        // The place is free on both outcomes: the task is either delivered or known to bring
        // nothing more.
        QVERIFY(!harness.scheduler->jobs().contains(job.taskIDs[0]));
    }

    // One of a task's two results failed: the finished (paid) image is delivered like any
    // other under the first result id, the job moves on, and the failure is told.
    void aTaskThatPartlyFailedDeliversItsFinishedImage()
    {
        const MediaImageJob job = cloudJob(2, 2);
        RunHarness harness;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        // One image arrived and one failed, which matches the two images requested. The numbers in
        // the expected message, 1 of 2, follow from these.
        backend->submitAnswers = {ScriptedAnswer::failure(MediaRemoteTaskError::partlyFailed(
            ProviderID::runware, imagesWithBytes(1), 1,
            ProviderError::providerMessage(ProviderID::runware, RedactedProviderMessage(u"Out of capacity."_s))))};
        const RunResult result = runToEnd(harness.start(job, backend), harness.clock.get());
        COMPARE_ERROR_CASE(result, MediaRemoteTaskError, MediaRemoteTaskError::Case::partlyFailed);
        QCOMPARE(result.errorMessage(),
                 u"1 of 2 images failed at Runware: Out of capacity. The finished image was kept."_s);
        QCOMPARE(harness.log->deliveries.size(), 1);
        QCOMPARE(harness.log->deliveries[0].size(), 1);
        QCOMPARE(harness.log->deliveries[0][0].id, job.resultIDs[0][0]);
        // The stored job already points at the second request, unsent, so a later run can go on
        // without paying for the first again. This run stops to report the failure, hence the
        // single submission.
        const MediaImageJob saved = harness.log->lastSaved();
        QCOMPARE(saved.nextRequest, 1);
        QCOMPARE(saved.state, State::unsent);
        QVERIFY(!harness.scheduler->jobs().contains(job.taskIDs[0]));
        QCOMPARE(backend->submissionCount(), 1);
    }

    // Results recorded by an earlier run are delivered again, under the same ids, without
    // asking the provider; an answer of the wrong size changes nothing and keeps the place.
    void recordedResultsAreDeliveredWithoutTheProvider()
    {
        // Completed with the next request still at 0 is the stored form of a job whose images
        // arrived but whose delivery was not confirmed.
        MediaImageJob job = cloudJob(1, 2, State::completed);
        for (int k = 0; k < 2; ++k)
            job.results << MediaImageResult{job.resultIDs[0][k], std::nullopt, pngBytes(char('x' + k)),
                                            QStringLiteral("image/png")};
        RunHarness harness;
        // With the delivery failing, the results must stay in the saved job and the place must
        // stay held, because the images still have to be handed over.
        harness.log->failDelivery = true;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        RunResult failed = runToEnd(harness.start(job, backend));
        QVERIFY(failed.error);
        QCOMPARE(harness.log->lastSaved().results, job.results);
        QVERIFY(harness.scheduler->jobs().contains(job.taskIDs[0]));

        harness.log->failDelivery = false;
        // The same harness is used again, so the scheduler still holds the place from the failed
        // run, and the log covers both runs.
        const RunResult result = runToEnd(harness.start(harness.log->lastSaved(), backend));
        QVERIFY(result.job);
        QCOMPARE(backend->providerCalls(), 0);
        QCOMPARE(harness.log->deliveries.size(), 1);
        QCOMPARE(harness.log->deliveries[0][0].id, job.resultIDs[0][0]);
        QCOMPARE(harness.log->deliveries[0][1].data, pngBytes('y'));
        // Five saves over the two runs, all completed: neither the failed delivery nor the repeat
        // puts the job back into a state that would ask the provider again.
        QCOMPARE(harness.log->savedStates(), QList<State>(5, State::completed));

        // Two images are requested and three come back. The one save is accepted, with no results
        // and no failed state, so the job can still be looked up later.
        MediaImageJob wrongSize = cloudJob(1, 2, State::accepted);
        RunHarness other;
        auto three = std::make_shared<ScriptedRecoverableBackend>();
        three->pollAnswers = {ScriptedAnswer::finished(imagesWithBytes(3))};
        const RunResult mismatch = runToEnd(other.start(wrongSize, three));
        COMPARE_ERROR_CASE(mismatch, MediaImageTaskError, MediaImageTaskError::Case::imageCountMismatch);
        QCOMPARE(mismatch.errorMessage(), u"The provider returned a different number of images than requested."_s);
        QCOMPARE(other.log->savedStates(), QList<State>{State::accepted});
        QVERIFY(other.scheduler->jobs().contains(wrongSize.taskIDs[0]));
    }

    // A cancellation found once the place is granted: a request not yet sent gives the place
    // back; one that may be with the provider keeps it. Nothing is saved either way.
    void aCancellationRightAfterThePlace_data()
    {
        QTest::addColumn<State>("from");
        QTest::addColumn<bool>("placeHeld");
        QTest::newRow("not sent") << State::unsent << false;
        QTest::newRow("resuming") << State::ambiguous << true;
    }

    // Holds the job in the queue, then grants its place and cancels it in the same moment, to
    // reach the gap between being admitted and going on.
    void aCancellationRightAfterThePlace()
    {
        QFETCH(State, from);
        QFETCH(bool, placeHeld);
        const MediaImageJob job = cloudJob(1, 1, from);
        RunHarness harness;
        const QUuid first = QUuid::createUuid();
        harness.scheduler->reserve(first, ProviderID::runware);
        // The second place belongs to another provider, and the job still has to wait, as the
        // waiting list confirms below.
        harness.scheduler->reserve(QUuid::createUuid(), ProviderID::openAI);
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        const auto result = launch(harness.start(job, backend));
        // Lets the launched run get as far as its wait. Without it the release could come before
        // the job is in the queue.
        settleEvents();
        QCOMPARE(harness.scheduler->waitingIdentifiers(), QList<QUuid>{job.taskIDs[0]});
        // Admitted and cancelled before the run goes on.
        harness.scheduler->release(first);
        // No events may be processed between the release and this call. Settling in between would
        // let the run go on, save its state and call the provider before the cancellation is seen.
        harness.cancellation.cancel();
        settleEvents();
        QVERIFY(result->finished);
        QVERIFY(result->errorAs<CancelledError>());
        QVERIFY(harness.log->saves.isEmpty());
        QCOMPARE(harness.scheduler->jobs().contains(job.taskIDs[0]), placeHeld);
        QCOMPARE(backend->providerCalls(), 0);
    }

    // A failed save of "submitting" sends nothing and gives the place back; a run cancelled
    // while it waits for a place takes none.
    void nothingIsSentWithoutASavedSubmission()
    {
        const MediaImageJob job = cloudJob(1, 1);
        RunHarness harness;
        // Save 0 is the one that writes submitting. If the request left without it, a restart
        // would find the job unsent and send it a second time.
        harness.log->failingSave = 0;
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        const RunResult result = runToEnd(harness.start(job, backend));
        COMPARE_ERROR_CASE(result, MediaQueueError, MediaQueueError::Case::saveFailed);
        QCOMPARE(backend->providerCalls(), 0);
        QVERIFY(harness.scheduler->jobs().isEmpty());

        // A new harness keeps the failing save of the first half out of the second. Both places
        // stay taken to the end, so only the cancellation can finish this run.
        RunHarness waiting;
        waiting.scheduler->reserve(QUuid::createUuid(), ProviderID::runware);
        waiting.scheduler->reserve(QUuid::createUuid(), ProviderID::runware);
        const auto run = launch(waiting.start(job, backend));
        settleEvents();
        waiting.cancellation.cancel();
        settleEvents();
        QVERIFY(run->finished && run->errorAs<CancelledError>());
        QVERIFY(!waiting.scheduler->jobs().contains(job.taskIDs[0]));
        QVERIFY(waiting.log->saves.isEmpty());
    }

    void crashAtEverySavePoint_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("the process dies at the save") << true;
        QTest::newRow("one save fails") << false;
    }

    // A run stopped by a failed save at each save point in turn, then run again from the copy
    // last saved (with a new scheduler, as after a restart) until it is done: each task is
    // sent at most once and each request is delivered under its own result ids.
    void crashAtEverySavePoint()
    {
        QFETCH(bool, crash);
        const MediaImageJob job = cloudJob(2, 2);
        // Counted in a run without failures and used as the loop's limit, so every save point gets
        // its turn, including those of the second request.
        int cleanSaves = 0;
        {
            RunHarness harness;
            auto provider = std::make_shared<RememberingProvider>();
            const RunResult result = runToEnd(harness.start(job, provider), harness.clock.get());
            QVERIFY(result.job);
            cleanSaves = harness.log->saveCalls;
        }
        // Fixes the number so that a save added or dropped in the runner is noticed here, as the
        // loop would otherwise adapt without a word.
        QCOMPARE(cleanSaves, 12);
        for (int failing = 0; failing < cleanSaves; ++failing) {
            // The provider is created outside the attempts and the harness inside: what the
            // provider knows outlives a restart, while the scheduler and the log start anew.
            auto provider = std::make_shared<RememberingProvider>();
            MediaImageJob current = job;
            QList<QList<GeneratedImage>> delivered;
            std::optional<MediaImageJob> finished;
            // Six attempts are only an upper limit, so that a job which never completes fails the
            // check after the loop and does not hang the test.
            for (int attempt = 0; attempt < 6 && !finished; ++attempt) {
                RunHarness harness;
                // The failure is injected in the first attempt alone; the following ones must
                // recover without another error.
                if (attempt == 0) {
                    harness.log->failingSave = failing;
                    harness.log->crash = crash;
                }
                const RunResult result = runToEnd(harness.start(current, provider), harness.clock.get());
                QVERIFY(result.finished);
                // Collected over all attempts, because a request can be delivered before the
                // failing save and once more after it.
                delivered += harness.log->deliveries;
                finished = result.job;
                // If nothing was saved, the next attempt starts again from the original job. After
                // a failure at save 1 the first task has already been sent, so the next attempt
                // has to look it up; sending it again would raise its count to 2.
                if (!harness.log->saves.isEmpty())
                    current = harness.log->lastSaved();
                if (result.error) {
                    // Only the injected failure stops a run here.
                    QVERIFY2(result.errorAs<MediaQueueError>(), qPrintable(result.errorMessage()));
                    QCOMPARE(attempt, 0);
                }
            }
            QVERIFY2(finished, qPrintable(QString::number(failing)));
            QCOMPARE(finished->nextRequest, 2);
            for (auto it = provider->submissions.cbegin(); it != provider->submissions.cend(); ++it)
                QCOMPARE(it.value(), 1);
            // Together with the count of 1 for each id, this shows that both requests went out,
            // neither twice nor under a replaced id.
            QCOMPARE(provider->submissions.size(), 2);
            // A set, because a repeated delivery is allowed as long as it uses the same ids.
            // Equality with the four ids of the job rules out both a missing image and one under a
            // foreign id.
            QSet<QUuid> deliveredIDs;
            for (const QList<GeneratedImage> &images : std::as_const(delivered)) {
                for (const GeneratedImage &image : images)
                    deliveredIDs.insert(image.id);
            }
            QCOMPARE(deliveredIDs,
                     (QSet<QUuid>{job.resultIDs[0][0], job.resultIDs[0][1], job.resultIDs[1][0], job.resultIDs[1][1]}));
        }
    }
};

// Runs the tests with a core application and no GUI, which still provides the event loop the
// coroutines need. The generated moc code is included after it because the test class is declared
// in this source file.
QTEST_GUILESS_MAIN(tst_MediaJobRunner)
#include "tst_MediaJobRunner.moc"
