/*
 * Tests how local text generation waits for its cleanup work. A LocalStreamCleanup keeps a list of
 * coroutine actions and runs them in order, a producer task can be registered so that runAll()
 * waits for it, and LocalCleanupSignal resumes coroutines parked in wait(). LocalTextStopPending
 * is checked for its wording and its retry action. The coroutines share local variables by
 * reference, so each test drives the event loop until they have finished before those locals go
 * away.
 */
#include "GenerationContext.h"
#include "LocalCleanupSignal.h"
#include "LocalStreamCleanup.h"
#include "LocalTextStopPending.h"
#include "ManualClock.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace tessary;
using namespace std::chrono_literals;

namespace {
// The number ends up in the message, so a test can tell which action failed.
class CleanupFailed : public TessaryError {
public:
    explicit CleanupFailed(int n)
        : number(n)
    {}
    QString message() const override { return QStringLiteral("cleanup %1 failed").arg(number); }
    int number;
};

// Turns the outcome of a run into a string: empty for success, otherwise the message of the
// TessaryError that ended it. Other exception types are not caught here. waitFor() spins the event
// loop until the coroutine is done, so callers can stay ordinary functions.
QString runAllError(LocalStreamCleanup &cleanup)
{
    return QCoro::waitFor([](LocalStreamCleanup &c) -> QCoro::Task<QString> {
        try {
            co_await c.runAll();
        } catch (const TessaryError &e) {
            co_return e.message();
        }
        co_return QString();
    }(cleanup));
}
} // namespace

class tst_LocalStreamCleanup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultContextIsOutsideAnyGeneration()
    {
        const GenerationContext context;
        QVERIFY(!context.extendedThinkingRequested);
        QVERIFY(!context.cleanup);
        QVERIFY(!context.cancellation.isCancelled());
        // Registering outside a generation does nothing and does not crash.
        LocalStreamCleanup::registerInCurrentTask(context, TaskHandle());
    }

    void runAllRunsAddedActionsAndStopsAtTheFirstFailure()
    {
        LocalStreamCleanup cleanup;
        QCOMPARE(runAllError(cleanup), QString()); // empty: returns at once

        QList<int> ran;
        cleanup.add([&]() -> QCoro::Task<> {
            ran.append(1);
            // Added while running: runs in this same run.
            cleanup.add([&]() -> QCoro::Task<> {
                ran.append(4);
                co_return;
            });
            co_return;
        });
        bool failSecond = false;
        cleanup.add([&]() -> QCoro::Task<> {
            ran.append(2);
            if (failSecond)
                throw CleanupFailed(2);
            co_return;
        });
        cleanup.add([&]() -> QCoro::Task<> {
            ran.append(3);
            co_return;
        });

        // The action added during the run goes behind those already queued, which gives 1, 2, 3, 4
        // and not 1, 4, 2, 3.
        QCOMPARE(runAllError(cleanup), QString());
        QCOMPARE(ran, (QList<int>{1, 2, 3, 4}));

        // A second run starts again from the first; a failure stops it there.
        ran.clear();
        failSecond = true;
        QCOMPARE(runAllError(cleanup), QStringLiteral("cleanup 2 failed"));
        QCOMPARE(ran, (QList<int>{1, 2}));
    }

    void registeredTaskIsAwaitedByRunAll()
    {
        test::ManualClock clock;
        GenerationContext context;
        context.cleanup = std::make_shared<LocalStreamCleanup>();
        TaskHandle producer =
            TaskHandle::start([&clock](CancellationToken token) -> QCoro::Task<> { co_await clock.sleep(1s, token); });
        LocalStreamCleanup::registerInCurrentTask(context, producer);
        // Registration goes through the context, so the shared cleanup object must be set before
        // the call; here the task takes one place in its list.
        QCOMPARE(context.cleanup->count(), 1);

        bool confirmed = false;
        // The pointer and the flag are parameters, not captures: the closure is a temporary that
        // dies at the end of this statement, while the coroutine stays suspended and needs its own
        // copies in its frame.
        auto stop = [](std::shared_ptr<LocalStreamCleanup> c, bool &flag) -> QCoro::Task<> {
            co_await c->runAll();
            flag = true;
        }(context.cleanup, confirmed);
        // The clock has not moved, so the producer still sleeps and runAll() must not have
        // returned, even after pending events are handled.
        QCoreApplication::processEvents();
        QVERIFY(!confirmed);
        clock.advance(1s);
        QTRY_VERIFY(confirmed);
    }

    void signalResumesEveryWaiterOnce()
    {
        LocalCleanupSignal signal;
        QList<int> resumed;
        // Each waiter holds its own copy of the signal, so finish() on the original has to reach
        // all copies through shared state.
        auto waiter = [](LocalCleanupSignal s, int tag, QList<int> &out) -> QCoro::Task<> {
            co_await s.wait();
            out.append(tag);
        };
        auto a = waiter(signal, 1, resumed);
        auto b = waiter(signal, 2, resumed);
        auto c = waiter(signal, 3, resumed);
        QCoreApplication::processEvents();
        QVERIFY(resumed.isEmpty());

        signal.finish();
        signal.finish(); // harmless
        QTRY_COMPARE(resumed, (QList<int>{1, 2, 3}));
        // Another round of events would expose a late second resumption caused by the repeated
        // finish(); the size must stay 3.
        QCoreApplication::processEvents();
        QCOMPARE(resumed.size(), 3);

        // After the signal, waiting does not suspend.
        QCoro::waitFor(waiter(signal, 4, resumed));
        QCOMPARE(resumed.last(), 4);
    }

    void signalMayFireFromAnotherThread()
    {
        LocalCleanupSignal signal;
        bool resumed = false;
        auto waiter = [](LocalCleanupSignal s, bool &flag) -> QCoro::Task<> {
            co_await s.wait();
            flag = true;
        }(signal, resumed);
        // join() ensures finish() has returned before the check starts. The retrying check then
        // gives the event loop time to resume the waiter.
        std::thread([signal] { signal.finish(); }).join();
        QTRY_VERIFY(resumed);
    }

    void stopPendingDescription_data()
    {
        QTest::addColumn<bool>("holdsAdmission");
        QTest::addColumn<QString>("expected");
        QTest::newRow("holds admission")
            << true
            << QStringLiteral("Text generation has not confirmed owned cleanup. Admission remains held. Choose Retry "
                              "Stop; if the bridge is unavailable, restore the same bridge before retrying.");
        QTest::newRow("still stopping")
            << false
            << QStringLiteral(
                   "Text generation has not confirmed owned cleanup. The owned request is still stopping. Choose Retry "
                   "Stop; if the bridge is unavailable, restore the same bridge before retrying.");
    }

    void stopPendingDescription()
    {
        QFETCH(bool, holdsAdmission);
        QFETCH(QString, expected);
        int retries = 0;
        const LocalTextStopPending pending(
            [&]() -> QCoro::Task<> {
                ++retries;
                co_return;
            },
            holdsAdmission);
        QCOMPARE(pending.message(), expected);
        QCOMPARE(pending.holdsAdmission(), holdsAdmission);
        // retry() hands back the stored action and the second pair of parentheses starts it. A
        // count of 1 also shows that building the object and reading its message did not run it.
        QCoro::waitFor(pending.retry()());
        QCOMPARE(retries, 1);
    }
};

// Creates a QCoreApplication, which processEvents() and waitFor() depend on, without needing a
// display.
QTEST_GUILESS_MAIN(tst_LocalStreamCleanup)
#include "tst_LocalStreamCleanup.moc"
