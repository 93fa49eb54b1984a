#include "AsyncClock.h"
#include "DetachedTask.h"
#include "ManualClock.h"
#include "TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace tessary;
using namespace std::chrono_literals;

namespace {
class BoomError : public TessaryError {
public:
    QString message() const override { return QStringLiteral("boom"); }
};
} // namespace

class tst_TaskHandle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_reported.clear();
        setUnhandledErrorReporter([this](std::exception_ptr e) { m_reported.append(errorMessage(e)); });
    }
    void cleanup() { setUnhandledErrorReporter(nullptr); }

    void severalWaitersSeeTheEndAlsoAfterIt()
    {
        test::ManualClock clock;
        TaskHandle handle =
            TaskHandle::start([&clock](CancellationToken token) -> QCoro::Task<> { co_await clock.sleep(1s, token); });
        QVERIFY(!handle.isFinished());

        int resumed = 0;
        auto waiter = [](TaskHandle h, int &count) -> QCoro::Task<> {
            co_await h.waitFinished();
            ++count;
        };
        auto first = waiter(handle, resumed);
        auto second = waiter(handle, resumed);
        QCoreApplication::processEvents();
        QCOMPARE(resumed, 0);

        clock.advance(1s);
        QTRY_COMPARE(resumed, 2);
        QVERIFY(handle.isFinished());

        // A waiter that arrives after the end does not suspend.
        QCoro::waitFor(waiter(handle, resumed));
        QCOMPARE(resumed, 3);
    }

    void cancelReachesTheBodyAndCountsAsAnEnd()
    {
        test::ManualClock clock;
        bool sawCancel = false;
        TaskHandle handle = TaskHandle::start([&](CancellationToken token) -> QCoro::Task<> {
            try {
                co_await clock.sleep(1h, token);
            } catch (const CancelledError &) {
                sawCancel = true;
                throw;
            }
        });
        handle.cancel();
        QCoro::waitFor([](TaskHandle h) -> QCoro::Task<> { co_await h.waitFinished(); }(handle));
        QVERIFY(sawCancel);
        QVERIFY(handle.isFinished());
        QVERIFY(m_reported.isEmpty()); // a cancellation is not an error
    }

    void parentCancellationReachesTheTaskButNotTheOtherWay()
    {
        CancellationSource parent;
        TaskHandle child = TaskHandle::start([](CancellationToken) -> QCoro::Task<> { co_return; }, parent.token());
        child.cancel();
        QVERIFY(!parent.isCancelled());

        TaskHandle other = TaskHandle::start([](CancellationToken) -> QCoro::Task<> { co_return; }, parent.token());
        parent.cancel();
        QVERIFY(other.isCancelled());
    }

    void exceptionsOfUnawaitedCoroutinesAreReported()
    {
        test::ManualClock clock;
        startDetached([]() -> QCoro::Task<> {
            throw BoomError();
            co_return;
        });
        // An error after a suspension, from a capturing lambda that must outlive its call.
        const QString label = QStringLiteral("late ");
        startDetached([&clock, label]() -> QCoro::Task<> {
            co_await clock.sleep(5ms, {});
            if (label == QStringLiteral("late "))
                throw BoomError();
        });
        TaskHandle::start([](CancellationToken) -> QCoro::Task<> {
            throw BoomError();
            co_return;
        });
        QCOMPARE(m_reported, (QStringList{QStringLiteral("boom"), QStringLiteral("boom")}));
        clock.advance(5ms);
        QTRY_COMPARE(m_reported.size(), 3);
    }

    void manualSleepEndsEarlyOnCancel()
    {
        test::ManualClock clock;
        CancellationSource source;
        bool cancelled = false;
        auto sleeper = [](AsyncClock &c, CancellationToken token, bool &flag) -> QCoro::Task<> {
            try {
                co_await c.sleep(10min, token);
            } catch (const CancelledError &) {
                flag = true;
            }
        }(clock, source.token(), cancelled);
        QCOMPARE(clock.sleeperCount(), 1);
        source.cancel();
        QTRY_VERIFY(cancelled);
        QCOMPARE(clock.now(), AsyncClock::Duration::zero());
        QCOMPARE(clock.sleeperCount(), 0);
    }

    void manualSleepersWakeInDeadlineOrder()
    {
        test::ManualClock clock;
        QList<int> order;
        auto sleeper = [](test::ManualClock &c, std::chrono::milliseconds d, int tag,
                          QList<int> &out) -> QCoro::Task<> {
            co_await c.sleep(d, {});
            out.append(tag);
        };
        auto a = sleeper(clock, 300ms, 3, order);
        auto b = sleeper(clock, 100ms, 1, order);
        auto c = sleeper(clock, 200ms, 2, order);
        clock.advance(150ms);
        QTRY_COMPARE(order, (QList<int>{1}));
        clock.advance(1s);
        QTRY_COMPARE(order, (QList<int>{1, 2, 3}));
    }

    void systemSleepIsCancellable()
    {
        // The real clock: a long sleep cancelled right away ends without waiting for it.
        CancellationSource source;
        bool cancelled = false;
        auto sleeper = [](CancellationToken token, bool &flag) -> QCoro::Task<> {
            try {
                co_await SystemClock::shared().sleep(1h, token);
            } catch (const CancelledError &) {
                flag = true;
            }
        }(source.token(), cancelled);
        QCoreApplication::processEvents();
        source.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(cancelled, 2000);
    }

private:
    QStringList m_reported;
};

QTEST_GUILESS_MAIN(tst_TaskHandle)
#include "tst_TaskHandle.moc"
