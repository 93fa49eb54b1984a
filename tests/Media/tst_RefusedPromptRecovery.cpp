#include <QCoro/QCoroTask>

#include "ImageRejectionRecovery.h"
#include "isDefiniteProviderRefusal.h"
#include "MediaJobRunHarness.h"
#include "ProviderError.h"

#include <QtTest>

using namespace tessary;
using namespace tessary::test;
using namespace Qt::StringLiterals;

namespace {

using State = MediaJobState;

ScriptedAnswer refusal(const QString &message = u"Blocked by the content policy"_s)
{
    return ScriptedAnswer::failure(ProviderError::contentPolicy(ProviderID::runware, RedactedProviderMessage(message)));
}

MediaImageJob rewritableJob(int requests = 1)
{
    MediaImageJob job = cloudJob(requests, 1);
    job.rejectionRecoveryWriter = ModelID(u"openAI:gpt-5-mini"_s);
    return job;
}

// The writer as the runner sees it: what it was asked, and the replies it gives in turn.
struct Writer {
    struct Call {
        QString prompt;
        ModelID writer;
        int revision = 0;
    };
    QList<Call> calls;
    QStringList replies;
    std::exception_ptr failure;
    // Runs while the writer works.
    std::function<void()> whileWriting;
};

std::optional<MediaPromptRewriter> rewriterFor(std::shared_ptr<Writer> writer)
{
    return [writer](QString prompt, ModelDescriptor, ModelID model, int revision,
                    CancellationToken) -> QCoro::Task<QString> {
        writer->calls << Writer::Call{prompt, model, revision};
        if (writer->whileWriting)
            writer->whileWriting();
        if (writer->failure)
            std::rethrow_exception(writer->failure);
        co_return writer->replies.isEmpty() ? u"A calm lighthouse"_s : writer->replies.takeFirst();
    };
}

// One grapheme of exactly 32 UTF-8 bytes: a letter and 15 combining marks.
QString heavyGrapheme()
{
    QString grapheme = u"e"_s;
    for (int i = 0; i < 14; ++i)
        grapheme += QChar(0x0301);
    grapheme += QChar(0x20D0);
    return grapheme;
}

} // namespace

// A prompt the provider refused, rewritten by the writer and sent again under a new task id:
// the gate, the saves and place moves around the writer, the checks on its reply and the
// limit of two rewrites per request over the job's life.
class tst_RefusedPromptRecovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whichRefusalsMayBeRewritten_data()
    {
        QTest::addColumn<int>("refusalCase");
        QTest::addColumn<QString>("message");
        QTest::addColumn<ProviderID>("refusedBy");
        QTest::addColumn<ProviderID>("model");
        QTest::addColumn<bool>("rewritable");
        const int policy = int(ProviderError::Case::contentPolicy);
        const int invalid = int(ProviderError::Case::invalidRequest);
        const int message = int(ProviderError::Case::providerMessage);
        const auto runware = ProviderID::runware;
        QTest::newRow("policy") << policy << QString() << runware << runware << true;
        QTest::newRow("policy naming a minor") << policy << u"Depicts a MINOR"_s << runware << runware << false;
        QTest::newRow("policy on a real person") << policy << u"real person likeness"_s << runware << runware << false;
        QTest::newRow("local provider") << policy << QString() << ProviderID::localKelvo << ProviderID::localKelvo
                                        << false;
        QTest::newRow("another provider's refusal") << policy << QString() << ProviderID::openAI << runware << false;
        QTest::newRow("invalid, content filter")
            << invalid << u"Rejected by Content Filter"_s << runware << runware << true;
        QTest::newRow("invalid, other") << invalid << u"size must be 1024x1024"_s << runware << runware << false;
        QTest::newRow("message, moderation") << message << u"moderation_blocked"_s << runware << runware << true;
        QTest::newRow("invalid, no message") << invalid << QString() << runware << runware << false;
        QTest::newRow("rate limit") << int(ProviderError::Case::rateLimit) << QString() << runware << runware << false;
    }

    void whichRefusalsMayBeRewritten()
    {
        QFETCH(int, refusalCase);
        QFETCH(QString, message);
        QFETCH(ProviderID, refusedBy);
        QFETCH(ProviderID, model);
        QFETCH(bool, rewritable);
        const std::optional<RedactedProviderMessage> text =
            message.isNull() ? std::nullopt : std::optional(RedactedProviderMessage(message));
        const ProviderError error = [&] {
            switch (ProviderError::Case(refusalCase)) {
            case ProviderError::Case::contentPolicy:
                return ProviderError::contentPolicy(refusedBy, text);
            case ProviderError::Case::invalidRequest:
                return ProviderError::invalidRequest(refusedBy, text);
            case ProviderError::Case::providerMessage:
                return ProviderError::providerMessage(refusedBy, *text);
            default:
                return ProviderError::rateLimit(refusedBy);
            }
        }();
        QCOMPARE(ImageRejectionRecovery::isRewritable(error, model), rewritable);
    }

    // Request 1 of three is refused: the writer gets revision 1 while no place is held, the
    // request is stored rewritten under a new task id with its count raised, and its images
    // keep the result ids planned at capture, with the rewritten prompt in their recipe.
    void aRefusedRequestIsRewrittenAndSentAgain()
    {
        const MediaImageJob job = rewritableJob(3);
        RunHarness harness;
        auto writer = std::make_shared<Writer>();
        writer->replies = {u"A lighthouse at dusk, painted"_s};
        writer->whileWriting = [&] { QVERIFY(harness.scheduler->jobs().isEmpty()); };
        harness.rewriter = rewriterFor(writer);
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        backend->submitAnswers = {ScriptedAnswer::finished(imagesWithBytes(1)), refusal(),
                                  ScriptedAnswer::finished(imagesWithBytes(1)),
                                  ScriptedAnswer::finished(imagesWithBytes(1))};
        const RunResult result = runToEnd(harness.start(job, backend));
        QVERIFY2(result.job, qPrintable(result.errorMessage()));
        QCOMPARE(writer->calls.size(), 1);
        QCOMPARE(writer->calls[0].revision, 1);
        QCOMPARE(writer->calls[0].prompt, job.requests[1].prompt);
        QCOMPARE(writer->calls[0].writer, *job.rejectionRecoveryWriter);
        QCOMPARE(result.job->rejectionRewriteCounts, (QList<std::int64_t>{0, 1, 0}));
        QCOMPARE(result.job->taskIDs[0], job.taskIDs[0]);
        QCOMPARE(result.job->taskIDs[2], job.taskIDs[2]);
        QVERIFY(result.job->taskIDs[1] != job.taskIDs[1]);
        QCOMPARE(result.job->requests[1].prompt, u"A lighthouse at dusk, painted"_s);
        QCOMPARE(result.job->requests[0], job.requests[0]);
        QCOMPARE(result.job->resultIDs, job.resultIDs);
        QCOMPARE(backend->submittedRequests[2].prompt, u"A lighthouse at dusk, painted"_s);
        QCOMPARE(backend->submissions.value(result.job->taskIDs[1]), 1);
        QCOMPARE(harness.log->deliveries[1][0].id, job.resultIDs[1][0]);
        QCOMPARE(harness.log->recipes[1].prompt, u"A lighthouse at dusk, painted"_s);
        QCOMPARE(harness.log->recipes[2].prompt, job.requests[2].prompt);
        // Around the writer: failed while it works, then unsent with the new request.
        const QList<State> states = harness.log->savedStates();
        const qsizetype failedAt = states.indexOf(State::failed);
        QCOMPARE(states.mid(failedAt - 1, 4),
                 (QList<State>{State::submitting, State::failed, State::unsent, State::submitting}));
        QCOMPARE(harness.log->saves[failedAt].taskIDs[1], job.taskIDs[1]);
        QCOMPARE(harness.log->saves[failedAt + 1].taskIDs[1], result.job->taskIDs[1]);
        QVERIFY(harness.scheduler->jobs().isEmpty());
    }

    // Two rewrites per request over the job's life: revisions 1 and 2, and a third refusal is
    // a definite failure with the provider's error. A count saved by an earlier run counts.
    void twoRewritesAtMost_data()
    {
        QTest::addColumn<std::int64_t>("earlier");
        QTest::addColumn<QList<int>>("revisions");
        QTest::newRow("from none") << std::int64_t(0) << QList<int>{1, 2};
        QTest::newRow("after one in an earlier run") << std::int64_t(1) << QList<int>{2};
    }

    void twoRewritesAtMost()
    {
        QFETCH(std::int64_t, earlier);
        QFETCH(QList<int>, revisions);
        MediaImageJob job = rewritableJob();
        job.rejectionRewriteCounts = QList<std::int64_t>{earlier};
        RunHarness harness;
        auto writer = std::make_shared<Writer>();
        writer->replies = {u"first revision"_s, u"second revision"_s};
        harness.rewriter = rewriterFor(writer);
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        backend->submitAnswers = QList<ScriptedAnswer>(3, refusal());
        const RunResult result = runToEnd(harness.start(job, backend));
        COMPARE_ERROR_CASE(result, ProviderError, ProviderError::Case::contentPolicy);
        QList<int> passed;
        for (const Writer::Call &call : std::as_const(writer->calls))
            passed << call.revision;
        QCOMPARE(passed, revisions);
        QCOMPARE(backend->submissionCount(), int(revisions.size()) + 1);
        const MediaImageJob saved = harness.log->lastSaved();
        QCOMPARE(saved.state, State::failed);
        QCOMPARE(saved.rejectionRewriteCounts, QList<std::int64_t>{2});
        QVERIFY(harness.scheduler->jobs().isEmpty());
    }

    void theWritersReplyIsChecked_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("usable");
        const QString grapheme = heavyGrapheme();
        QCOMPARE(grapheme.toUtf8().size(), 32);
        QTest::newRow("4,000 characters") << QString(4000, u'x') << true;
        QTest::newRow("4,001 characters") << QString(4001, u'x') << false;
        QTest::newRow("4,000 emoji of four bytes") << u"\U0001F30A"_s.repeated(4000) << true;
        QTest::newRow("32,768 bytes in 1,024 characters") << grapheme.repeated(1024) << true;
        QTest::newRow("32,769 bytes in 1,025 characters") << grapheme.repeated(1024) + u"x"_s << false;
        QTest::newRow("34,000 bytes in 2,000 characters")
            << (u"e"_s + QString(8, QChar(0x0301))).repeated(2000) << false;
        QTest::newRow("blank") << u"  \n\t "_s << false;
        QTest::newRow("the refused prompt") << u"Caf\u00e9 at dusk"_s << false;
        QTest::newRow("the refused prompt, decomposed") << u"Cafe\u0301 at dusk"_s << false;
        QTest::newRow("a leading space") << u" Caf\u00e9 at dusk"_s << true;
    }

    // A usable reply is stored exactly as returned; any other ends the job as failed under
    // the refused prompt and its old task id, with no place held and nothing more sent. A
    // reply of at most 4,000 characters but over the 32,768 bytes a stored prompt may hold is
    // refused too, so it never reaches the queue file.
    void theWritersReplyIsChecked()
    {
        QFETCH(QString, reply);
        QFETCH(bool, usable);
        MediaImageJob job = rewritableJob();
        job.requests[0].prompt = u"Caf\u00e9 at dusk"_s;
        RunHarness harness;
        auto writer = std::make_shared<Writer>();
        writer->replies = {reply};
        harness.rewriter = rewriterFor(writer);
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        backend->submitAnswers = {refusal(), ScriptedAnswer::finished(imagesWithBytes(1))};
        const RunResult result = runToEnd(harness.start(job, backend));
        if (usable) {
            QVERIFY2(result.job, qPrintable(result.errorMessage()));
            QCOMPARE(result.job->requests[0].prompt, reply);
            QVERIFY(result.job->isWellFormed());
            QCOMPARE(backend->submittedRequests.last().prompt, reply);
            return;
        }
        COMPARE_ERROR_CASE(result, ImageRejectionRecoveryError, ImageRejectionRecoveryError::Case::noUsableRewrite);
        QCOMPARE(result.errorMessage(), u"The selected writer could not produce a revised image prompt that meets the "
                                        "provider's policy. No further image request was sent."_s);
        const MediaImageJob saved = harness.log->lastSaved();
        QCOMPARE(saved.state, State::failed);
        QCOMPARE(saved.requests[0].prompt, job.requests[0].prompt);
        QCOMPARE(saved.taskIDs, job.taskIDs);
        QCOMPARE(backend->submissionCount(), 1);
        QVERIFY(harness.scheduler->jobs().isEmpty());
    }

    // The writer's own failure ends the run as it is; the job stays failed and is never run
    // again.
    void aFailedRewriteEndsTheJob()
    {
        const MediaImageJob job = rewritableJob();
        RunHarness harness;
        auto writer = std::make_shared<Writer>();
        writer->failure =
            std::make_exception_ptr(ImageRejectionRecoveryError(ImageRejectionRecoveryError::Case::timedOut));
        harness.rewriter = rewriterFor(writer);
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        backend->submitAnswers = {refusal()};
        const RunResult result = runToEnd(harness.start(job, backend));
        QCOMPARE(result.errorMessage(),
                 u"Rewriting the rejected image prompt timed out. No further image request was sent."_s);
        QCOMPARE(harness.log->lastSaved().state, State::failed);
        QVERIFY(harness.scheduler->jobs().isEmpty());

        const RunResult again = runToEnd(harness.start(harness.log->lastSaved(), backend));
        COMPARE_ERROR_CASE(again, MediaQueueError, MediaQueueError::Case::damaged);
        QCOMPARE(backend->submissionCount(), 1);
    }

    // The place is given up before the writer works, so a task waiting in line is admitted;
    // the rewritten request waits behind it. Cancelled while waiting, the job stays unsent
    // with the rewritten prompt, and the next run sends that prompt.
    void theRewrittenRequestWaitsAtTheBackOfTheLine()
    {
        const MediaImageJob job = rewritableJob();
        RunHarness harness;
        const QUuid other = QUuid::createUuid();
        harness.scheduler->reserve(other, ProviderID::openAI);
        auto backend = std::make_shared<ScriptedRecoverableBackend>();
        backend->submitAnswers = {refusal()};
        const QUuid waiting = QUuid::createUuid();
        backend->onCall = [&] { startDetached(harness.scheduler->admit(waiting, ProviderID::gemini)); };
        auto writer = std::make_shared<Writer>();
        writer->whileWriting = [&] {
            const QList<QUuid> holders = harness.scheduler->jobs().keys();
            QCOMPARE(QSet<QUuid>(holders.begin(), holders.end()), (QSet<QUuid>{other, waiting}));
        };
        harness.rewriter = rewriterFor(writer);
        const auto run = launch(harness.start(job, backend));
        settleEvents();
        QCOMPARE(writer->calls.size(), 1);
        QVERIFY(!run->finished);
        QVERIFY(harness.scheduler->jobs().contains(waiting));
        const MediaImageJob saved = harness.log->lastSaved();
        QCOMPARE(saved.state, State::unsent);
        QCOMPARE(harness.scheduler->waitingIdentifiers(), QList<QUuid>{saved.taskIDs[0]});

        harness.cancellation.cancel();
        settleEvents();
        QVERIFY(run->finished && run->errorAs<CancelledError>());
        QCOMPARE(harness.log->lastSaved(), saved);
        QVERIFY(harness.scheduler->waitingIdentifiers().isEmpty());

        RunHarness next;
        auto provider = std::make_shared<ScriptedRecoverableBackend>();
        provider->submitAnswers = {ScriptedAnswer::finished(imagesWithBytes(1))};
        const RunResult result = runToEnd(next.start(saved, provider, true));
        QVERIFY(result.job);
        QCOMPARE(provider->submittedRequests[0].prompt, u"A calm lighthouse"_s);
        QCOMPARE(provider->submissions.keys(), QList<QUuid>{saved.taskIDs[0]});
        // The story owner gets the new id's place.
        QCOMPARE(result.job->taskIDs[0], saved.taskIDs[0]);
        QVERIFY(next.scheduler->jobs().contains(saved.taskIDs[0]));
    }

    void thePlaceFollowsTheLastSavedJob_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("one save fails") << false;
        QTest::newRow("the process dies at the save") << true;
    }

    // A refused request rewritten and sent again, stopped by a failed save at each save point
    // in turn: the place is held exactly while the job last saved holds one. One given back
    // before a save that then failed would let new work past the limit while the job on disk
    // still stands with the provider.
    void thePlaceFollowsTheLastSavedJob()
    {
        QFETCH(bool, crash);
        const MediaImageJob job = rewritableJob();
        const auto answers = [] {
            return QList<ScriptedAnswer>{refusal(), ScriptedAnswer::finished(imagesWithBytes(1))};
        };
        int saves = 0;
        {
            RunHarness harness;
            harness.rewriter = rewriterFor(std::make_shared<Writer>());
            auto backend = std::make_shared<ScriptedRecoverableBackend>();
            backend->submitAnswers = answers();
            const RunResult result = runToEnd(harness.start(job, backend));
            QVERIFY2(result.job, qPrintable(result.errorMessage()));
            saves = harness.log->saveCalls;
        }
        QVERIFY(saves > 3);
        for (int failing = 0; failing < saves; ++failing) {
            RunHarness harness;
            harness.rewriter = rewriterFor(std::make_shared<Writer>());
            harness.log->failingSave = failing;
            harness.log->crash = crash;
            auto backend = std::make_shared<ScriptedRecoverableBackend>();
            backend->submitAnswers = answers();
            const RunResult result = runToEnd(harness.start(job, backend));
            QVERIFY2(result.errorAs<MediaQueueError>(), qPrintable(QString::number(failing)));
            const MediaImageJob last = harness.log->saves.isEmpty() ? job : harness.log->lastSaved();
            const QList<QUuid> expected =
                holdsCloudPlace(last) ? QList<QUuid>{last.taskIDs[last.nextRequest]} : QList<QUuid>();
            QVERIFY2(harness.scheduler->jobs().keys() == expected,
                     qPrintable(u"save %1 failed, the last saved job %2"_s.arg(failing).arg(int(last.state))));
        }
    }
};

QTEST_GUILESS_MAIN(tst_RefusedPromptRecovery)
#include "tst_RefusedPromptRecovery.moc"
