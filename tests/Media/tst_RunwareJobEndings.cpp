#include <QCoro/QCoroTask>

#include "CuratedModelCatalog.h"
#include "LoopbackServer.h"
#include "MediaJobRunHarness.h"
#include "ProviderHTTPTransport.h"
#include "RunwareImageAdapter.h"
#include "RunwareServiceStandIn.h"
#include "isDefiniteProviderRefusal.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using State = MediaJobState;

std::shared_ptr<RunwareImageAdapter> adapterFor(const RunwareServiceStandIn &runware)
{
    ProviderHTTPTransport::Configuration tls;
    tls.sslConfiguration = LoopbackServer::clientConfiguration();
    RunwareImageAdapter::Configuration configuration;
    configuration.transport = std::make_shared<ProviderHTTPTransport>(tls);
    // The coroutine captures nothing and reads a static key, so a suspended call does not depend
    // on the lambda object staying alive.
    configuration.credential = []() -> QCoro::Task<std::optional<QString>> {
        co_return std::optional<QString>(QString::fromLatin1(RunwareServiceStandIn::key));
    };
    configuration.apiOrigin = runware.origin();
    return std::make_shared<RunwareImageAdapter>(std::move(configuration));
}

// What the stand-in answers to the submission (poll 0) or the first look-up of the task.
std::optional<LoopbackReply> answerFor(const QString &form, const RunwareServiceStandIn &runware, const QString &task,
                                       int poll)
{
    // With "look-up 429", poll 0 returns nullopt, so the script adds no answer of its own to the
    // submission; poll 1 returns the 429 and later polls say the task is processing. With
    // "submission 429", poll 0 is refused and a look-up that should not happen would find a
    // running task, which the look-up count then exposes.
    const bool atSubmission = form.startsWith(u"submission"_s);
    if (poll != (atSubmission ? 0 : 1))
        return poll == 0 ? std::nullopt : std::optional(RunwareServiceStandIn::processingImages(task));
    // The moderation and parameter errors name the kind of request they answer, so the same phrase
    // gives a different reply at submission and at look-up.
    const QString type = atSubmission ? u"imageInference"_s : u"getResponse"_s;
    // Everything after the first space: "look-up status error once" gives "status error once", and
    // "submission 402" gives "402".
    const QString what = form.mid(form.indexOf(u' ') + 1);
    if (what == u"moderation 400"_s)
        return RunwareServiceStandIn::moderation(400, task, type);
    if (what == u"moderation 200"_s)
        return RunwareServiceStandIn::moderation(200, task, type);
    if (what == u"parameter 400"_s)
        return RunwareServiceStandIn::error(400, u"invalidSteps"_s, u"Invalid value for 'steps' parameter."_s, task,
                                            type, u"steps"_s);
    if (what == u"timeout 200"_s)
        return RunwareServiceStandIn::error(200, u"timeoutProvider"_s, u"The provider timed out"_s, task);
    if (what == u"status error once"_s)
        return RunwareServiceStandIn::failedImages(task, 1);
    // This is the one reply built from the instance rather than by a static function, which is why
    // `runware` is passed in.
    if (what == u"status error with reasons"_s)
        return runware.imageResults(task, 0, 2);
    if (what == u"unknown"_s)
        return RunwareServiceStandIn::unknownTask(task);
    if (what == u"processing"_s)
        return RunwareServiceStandIn::processingImages(task);
    // What is left has to be a plain status number. toInt yields 0 for other text, so a misspelt
    // phrase arrives here as status 0.
    return RunwareServiceStandIn::refusal(what.toInt(), task);
}

// A job of one request for two images that Runware's first curated model accepts.
MediaImageJob runwareJob()
{
    // The size is taken from the model's own list, so the job stays valid if the curated entry
    // changes. This relies on the provider having at least one curated model, with image options
    // and at least one size.
    const ModelDescriptor model = curatedModels(ProviderID::runware).first();
    MediaImageJob job = cloudJob(1, 2);
    ImageGenerationRequest request = sampleRequest(2);
    request.model = model.id.modelIdentifier();
    request.size = model.imageOptions->supportedSizes.first();
    request.steps = 4;
    // The request is converted once its last field is set, and the job's model is replaced as
    // well, so that the job and its request name the same model.
    job.requests[0] = MediaImageRequest::fromGenerationRequest(request);
    job.model = model;
    return job;
}

// Runs to the end while the stand-in answers over the network, moving the clock on by `step`
// whenever the run sleeps on it.
RunResult runAgainstService(QCoro::Task<MediaImageJob> task, ManualClock &clock, std::chrono::nanoseconds step)
{
    const auto result = launch(std::move(task));
    // The caller tells a run that did not end from its result.
    (void)QTest::qWaitFor(
        [&] {
            // Time moves only while something sleeps on the clock. Advancing it during a network
            // exchange could carry the run past its deadline before the reply was read. The 30000
            // below is real milliseconds and independent of this clock.
            if (!result->finished && clock.sleeperCount() > 0)
                clock.advance(step);
            return result->finished;
        },
        30000);
    return *result;
}

} // namespace

// How a Runware image job ends in every form Runware answers in, through the real adapter over
// TLS: what the user reads, the state saved, whether the job's cloud place was given back and
// whether the saved job takes one again at the next start.
class tst_RunwareJobEndings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The two place columns are separate facts. An ended or refused task gives its place back and
    // takes none at the next start (true, false); a refused look-up keeps it both times (false,
    // true); the deadline row alone frees it now and takes it again later (true, true).
    void everyEnding_data()
    {
        // Values streamed into a row are matched to these columns by position and type, while
        // QFETCH finds them by name, so a new column has to be added in the same place in each
        // row.
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("stepSeconds"); // how far the clock moves at each pause
        QTest::addColumn<QString>("text");
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("placeBack");
        QTest::addColumn<bool>("holdsAtStart");
        QTest::addColumn<int>("lookUps");
        const int pause = 2;
        const QString moderated = u"The prompt was flagged by content moderation"_s;
        // Starts with the full stop that closes whatever precedes it, so it can follow either a
        // reason or the bare failure sentence. The moderation text has no stop of its own, and the
        // submission rows append one.
        const QString slotReleased =
            u". Its cloud slot has been released; another submission requires an explicit generation action."_s;
        const QString failed = u"Runware reports that this task failed"_s;

        // Refused at submission: no task exists.
        QTest::newRow("submission, moderated, HTTP 400")
            << u"submission moderation 400"_s << pause
            << u"Runware blocked the request under its content policy: "_s + moderated + u'.' << State::failed << true
            << false << 0;
        // Same ending as with HTTP 400: the error in the body decides, not the status.
        QTest::newRow("submission, moderated, HTTP 200")
            << u"submission moderation 200"_s << pause
            << u"Runware blocked the request under its content policy: "_s + moderated + u'.' << State::failed << true
            << false << 0;
        QTest::newRow("submission, no credits, HTTP 402")
            << u"submission 402"_s << pause << u"Runware reports that this account has no available quota."_s
            << State::failed << true << false << 0;
        // Unlike the other refused submissions, this one is saved as unsent rather than failed.
        QTest::newRow("submission, rate limited, HTTP 429")
            << u"submission 429"_s << pause << u"Runware is rate limiting requests. Try again shortly."_s
            << State::unsent << true << false << 0;

        // The task ended after Runware acknowledged it: failed with Runware's reason.
        QTest::newRow("look-up, moderated, HTTP 400")
            << u"look-up moderation 400"_s << pause << failed + u": "_s + moderated + slotReleased << State::failed
            << true << false << 1;
        QTest::newRow("look-up, moderated, HTTP 200")
            << u"look-up moderation 200"_s << pause << failed + u": "_s + moderated + slotReleased << State::failed
            << true << false << 1;
        QTest::newRow("look-up, a parameter rejected, HTTP 400")
            << u"look-up parameter 400"_s << pause << failed + u": Invalid value for 'steps' parameter"_s + slotReleased
            << State::failed << true << false << 1;
        QTest::newRow("look-up, an error entry, HTTP 200")
            << u"look-up timeout 200"_s << pause << failed + u": The provider timed out"_s + slotReleased
            << State::failed << true << false << 1;
        // At submission a 402 gets the general quota sentence. Here it ends an acknowledged task,
        // so it is worded as a task failure with the service's reason.
        QTest::newRow("look-up, no credits, HTTP 402")
            << u"look-up 402"_s << pause
            << failed + u": Insufficient credits to run this task. Add funds to your account"_s + slotReleased
            << State::failed << true << false << 1;
        // A single error without a reason ends the job although two images were asked for, and no
        // colon is left dangling.
        QTest::newRow("look-up, status error once for two images")
            << u"look-up status error once"_s << pause << failed + slotReleased << State::failed << true << false << 1;
        // Both images carry the same reason, and the user reads it once.
        QTest::newRow("look-up, status error for each image with its reason")
            << u"look-up status error with reasons"_s << pause
            << failed + u": The image could not be made"_s + slotReleased << State::failed << true << false << 1;
        QTest::newRow("look-up, the acknowledged task unknown")
            << u"look-up unknown"_s << pause << u"Runware has no record of this task. Nothing is sent again for it."_s
            << State::failed << true << false << 1;

        // The look-up alone was refused: the task may still finish and charge.
        QTest::newRow("look-up, key refused, HTTP 401")
            << u"look-up 401"_s << pause << u"Runware could not authenticate. Check its API key."_s << State::accepted
            << false << true << 1;
        // The same text as for a refused submission, but the state stays accepted: the task
        // exists, so going back to unsent could have it submitted and paid for twice.
        QTest::newRow("look-up, rate limited, HTTP 429")
            << u"look-up 429"_s << pause << u"Runware is rate limiting requests. Try again shortly."_s
            << State::accepted << false << true << 1;
        QTest::newRow("look-up, the service failed, HTTP 500")
            << u"look-up 500"_s << pause << u"Runware is currently unavailable."_s << State::accepted << false << true
            << 1;

        // Still running at the deadline: kept for Check Result, its place given back.
        QTest::newRow("look-up, still processing at the deadline")
            << u"look-up processing"_s << 700
            << u"The image task is taking longer than expected. Check Result resumes waiting without submitting or "
               "paying for another task."_s
            << State::accepted << true << true << 1;
    }
    void everyEnding()
    {
        QFETCH(QString, form);
        QFETCH(int, stepSeconds);
        QFETCH(QString, text);
        QFETCH(State, state);
        QFETCH(bool, placeBack);
        QFETCH(bool, holdsAtStart);
        QFETCH(int, lookUps);
        RunwareServiceStandIn runware;
        // The script holds `form` and `runware` by reference; both are locals that outlive the
        // run.
        runware.script = [&](const QString &task, int poll) { return answerFor(form, runware, task, poll); };
        const MediaImageJob job = runwareJob();
        const QString task = job.taskIDs.first().toString(QUuid::WithoutBraces).toLower();
        RunHarness harness;
        const RunResult result = runAgainstService(harness.start(job, adapterFor(runware)), *harness.clock,
                                                   std::chrono::seconds(stepSeconds));
        // Checked first because QVERIFY2 leaves the function on failure, and the checks below mean
        // nothing for a run that is still going.
        QVERIFY2(result.finished, "the run did not end");
        QCOMPARE(result.errorMessage(), text);
        const MediaImageJob saved = harness.log->lastSaved();
        QCOMPARE(saved.state, state);
        // The scheduler lists the jobs that hold a place, so a missing ID means the place was
        // given back.
        QCOMPARE(!harness.scheduler->jobs().contains(job.taskIDs.first()), placeBack);
        QCOMPARE(holdsCloudPlace(saved), holdsAtStart);
        // Holds for each row: no ending may lead to a second submission of the same task.
        QCOMPARE(runware.submissions(task), 1);
        QCOMPARE(runware.lookUps(task), lookUps);
    }
};

// The test class is defined in this source file, so its moc output is included after it.
QTEST_MAIN(tst_RunwareJobEndings)
#include "tst_RunwareJobEndings.moc"
