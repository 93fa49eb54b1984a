/*
 * Checks that a held release callback runs once the last job it waits for is reported finished
 * under the same bridge URL, and that a failure record keeps its first exception. The release
 * tests register coroutines through hold, report jobs through jobFinished, and note what ran in
 * locals captured by reference. A helper blocks until such a report has ended; the overlap test
 * keeps its tasks pending instead, so that two reports are in flight together.
 */
#include "LocalCleanupFailure.h"
#include "LocalCleanupSignal.h"
#include "LocalImageAdmissionRecovery.h"
#include "TessaryError.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace tessary;

namespace {
// The two URLs differ in the port alone, so comparing hosts is not enough to tell them apart.
const std::optional<QUrl> bridge = QUrl(QStringLiteral("http://127.0.0.1:5300"));
const std::optional<QUrl> otherBridge = QUrl(QStringLiteral("http://127.0.0.1:5400"));

class Failure : public TessaryError {
public:
    explicit Failure(QString text)
        : m_text(std::move(text))
    {}
    QString message() const override { return m_text; }

private:
    QString m_text;
};

// Runs the event loop until the report has ended and rethrows what its task threw. A release that
// waits for a later step of the same test would hang here.
void finish(LocalImageAdmissionRecovery &recovery, const QString &job, const std::optional<QUrl> &url)
{
    QCoro::waitFor(recovery.jobFinished(job, url));
}
} // namespace

class tst_LocalImageAdmissionRecovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void releasesAfterTheLastJob()
    {
        LocalImageAdmissionRecovery recovery;
        int released = 0;
        recovery.hold({QStringLiteral("a"), QStringLiteral("b")}, bridge, [&]() -> QCoro::Task<> {
            ++released;
            co_return;
        });

        finish(recovery, QStringLiteral("a"), bridge);
        QCOMPARE(released, 0);
        // The count is of entries, not of open jobs: it was 1 with two jobs waiting and is still 1
        // with one.
        QCOMPARE(recovery.heldCount(), 1);
        finish(recovery, QStringLiteral("a"), bridge); // already confirmed: nothing changes
        finish(recovery, QStringLiteral("zzz"), bridge);
        QCOMPARE(released, 0);

        finish(recovery, QStringLiteral("b"), bridge);
        QCOMPARE(released, 1);
        QCOMPARE(recovery.heldCount(), 0);
        finish(recovery, QStringLiteral("b"), bridge);
        QCOMPARE(released, 1);
    }

    void matchesByBridge()
    {
        LocalImageAdmissionRecovery recovery;
        QStringList released;
        // The inner lambda copies name, because the parameter is gone once releaseNamed returns.
        // The list is shared by reference, so it also shows the order of the releases.
        auto releaseNamed = [&](QString name) {
            return [&released, name]() -> QCoro::Task<> {
                released.append(name);
                co_return;
            };
        };
        recovery.hold({QStringLiteral("job")}, bridge, releaseNamed(QStringLiteral("with bridge")));
        recovery.hold({QStringLiteral("job")}, std::nullopt, releaseNamed(QStringLiteral("without bridge")));

        // A missing bridge is no wildcard: the entry held with nullopt must stay put for a report
        // that names a URL.
        finish(recovery, QStringLiteral("job"), otherBridge);
        QVERIFY(released.isEmpty());
        finish(recovery, QStringLiteral("job"), std::nullopt);
        QCOMPARE(released, QStringList{QStringLiteral("without bridge")});
        finish(recovery, QStringLiteral("job"), bridge);
        QCOMPARE(released, (QStringList{QStringLiteral("without bridge"), QStringLiteral("with bridge")}));
    }

    void jobInSeveralEntriesAndOverlappingCalls()
    {
        LocalImageAdmissionRecovery recovery;
        LocalCleanupSignal slowRelease;
        int firstReleased = 0;
        int secondReleased = 0;
        // Both entries wait for "shared"; whichever is released first blocks in its release.
        recovery.hold({QStringLiteral("shared")}, bridge, [&]() -> QCoro::Task<> {
            ++firstReleased;
            co_await slowRelease.wait();
        });
        recovery.hold({QStringLiteral("shared")}, bridge, [&]() -> QCoro::Task<> {
            ++secondReleased;
            co_await slowRelease.wait();
        });

        // Named, so the captures outlive the coroutines.
        bool firstCallDone = false;
        bool secondCallDone = false;
        // A QCoro task starts running when it is called, so report has already reached its first
        // real wait when it returns. The pointer is a parameter and is therefore copied into the
        // coroutine frame.
        auto report = [&](bool *done) -> QCoro::Task<> {
            co_await recovery.jobFinished(QStringLiteral("shared"), bridge);
            *done = true;
        };
        auto firstCall = report(&firstCallDone);
        // Testing the sum accepts either entry as the first to go: 1 + 0 or 0 + 1.
        QCOMPARE(firstReleased + secondReleased, 1);

        // A second report while the first call waits in a release: the other entry goes now,
        // and the first call must not release it again when it resumes.
        auto secondCall = report(&secondCallDone);
        QCOMPARE(firstReleased, 1);
        QCOMPARE(secondReleased, 1);
        QCOMPARE(recovery.heldCount(), 0);

        slowRelease.finish();
        QTRY_VERIFY(firstCallDone && secondCallDone);
        QCOMPARE(firstReleased, 1);
        QCOMPARE(secondReleased, 1);
    }

    void failingReleaseDoesNotStopOthers()
    {
        LocalImageAdmissionRecovery recovery;
        int released = 0;
        recovery.hold({QStringLiteral("j")}, bridge, [&]() -> QCoro::Task<> {
            ++released;
            throw Failure(QStringLiteral("release failed"));
            // Not reached, but co_return makes the lambda a coroutine. Without it the exception
            // would leave the call itself instead of being stored in the task.
            co_return;
        });
        recovery.hold({QStringLiteral("j")}, bridge, [&]() -> QCoro::Task<> {
            ++released;
            throw Failure(QStringLiteral("release failed"));
            co_return;
        });
        // Both releases throw, so whichever runs first, a count of 2 needs its failure to be
        // contained. An exception passed on by jobFinished would fail the test here.
        finish(recovery, QStringLiteral("j"), bridge);
        QCOMPARE(released, 2);
    }

    void holdWithoutJobsReleasesAtOnce()
    {
        LocalImageAdmissionRecovery recovery;
        bool released = false;
        recovery.hold({}, bridge, [&]() -> QCoro::Task<> {
            released = true;
            co_return;
        });
        // Polling allows the release to run in a later turn of the event loop.
        QTRY_VERIFY(released);
        QCOMPARE(recovery.heldCount(), 0);
    }

    void cleanupFailureKeepsTheFirstRecord()
    {
        LocalCleanupFailure failure;
        QVERIFY(!failure.failure());
        // With nothing recorded this must simply return; an exception here would fail the test.
        failure.rethrowIfFailed();
        failure.record(std::make_exception_ptr(Failure(QStringLiteral("first"))));
        failure.record(std::make_exception_ptr(Failure(QStringLiteral("second"))));
        QCOMPARE(errorMessage(failure.failure()), QStringLiteral("first"));
        QVERIFY_THROWS_EXCEPTION(Failure, failure.rethrowIfFailed());
    }
};

QTEST_GUILESS_MAIN(tst_LocalImageAdmissionRecovery)
#include "tst_LocalImageAdmissionRecovery.moc"
