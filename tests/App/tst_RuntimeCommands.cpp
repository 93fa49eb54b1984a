#include <QCoro/QCoroTask>

#include "DetachedTask.h"
#include "LocalRuntimeManaging.h"
#include "ManualClock.h"
#include "RuntimeCommands.h"
#include "RuntimeMonitor.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

using namespace tessary;

namespace {

class FakeRuntime final : public LocalRuntimeManaging {
public:
    bool bridgeIsUp() const override { return bridgeUp; }
    void setUpLocalRuntime() override { calls.append(QStringLiteral("setUp")); }
    void stopBridge() override { calls.append(QStringLiteral("stop")); }
    QCoro::Task<> refresh() override
    {
        calls.append(QStringLiteral("refresh"));
        co_return;
    }
    QCoro::Task<> updateOutdatedBridgeIfNeeded() override
    {
        calls.append(QStringLiteral("update"));
        co_return;
    }

    bool bridgeUp = false;
    QStringList calls;
};

} // namespace

class tst_RuntimeCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void itemsFollowTheBridge()
    {
        FakeRuntime runtime;
        int refreshes = 0;
        RuntimeCommands commands(&runtime, [&refreshes] { ++refreshes; });
        QMenu menu;
        commands.addTo(menu);
        QCOMPARE(menu.actions().size(), 3);
        QCOMPARE(commands.setUpLocalRuntime()->text(), QStringLiteral("Set Up Local Runtime"));
        QCOMPARE(commands.setUpLocalRuntime()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
        QCOMPARE(commands.startOrStopKelvo()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
        QCOMPARE(commands.startOrStopKelvo()->text(), QStringLiteral("Start Kelvo"));

        runtime.bridgeUp = true;
        Q_EMIT menu.aboutToShow();
        QCOMPARE(commands.startOrStopKelvo()->text(), QStringLiteral("Stop Kelvo"));
        // The click reads the health again: the bridge went down since the menu was drawn.
        runtime.bridgeUp = false;
        commands.startOrStopKelvo()->trigger();
        QCOMPARE(runtime.calls, QStringList{QStringLiteral("setUp")});
        QCOMPARE(commands.startOrStopKelvo()->text(), QStringLiteral("Start Kelvo"));
        runtime.bridgeUp = true;
        commands.startOrStopKelvo()->trigger();
        QCOMPARE(runtime.calls.last(), QStringLiteral("stop"));

        // Two refreshes in a row are two independent refreshes.
        commands.refreshServices()->trigger();
        commands.refreshServices()->trigger();
        QCOMPARE(refreshes, 2);
        QVERIFY(commands.setUpLocalRuntime()->isEnabled() && commands.startOrStopKelvo()->isEnabled());
    }

    void withoutARuntimeOnlyRefreshServices()
    {
        RuntimeCommands commands(nullptr, {});
        QMenu menu;
        commands.addTo(menu);
        QCOMPARE(menu.actions(), QList<QAction *>{commands.refreshServices()});
    }

    // One loop at a time; the flag is cleared when the loop ends, so a later window monitors.
    void monitoringLoop()
    {
        FakeRuntime runtime;
        test::ManualClock clock;
        // The speech health is asked on every round, after the runtime's own.
        RuntimeMonitor monitor(runtime, clock, [&runtime]() -> QCoro::Task<> {
            runtime.calls.append(QStringLiteral("speech"));
            co_return;
        });
        CancellationSource first;
        startDetached(monitor.monitor(first.token()));
        QVERIFY(monitor.isMonitoring());
        QTRY_COMPARE(clock.sleeperCount(), 1);
        QCOMPARE(runtime.calls,
                 (QStringList{QStringLiteral("refresh"), QStringLiteral("speech"), QStringLiteral("update")}));

        CancellationSource second;
        startDetached(monitor.monitor(second.token()));
        QCOMPARE(clock.sleeperCount(), 1);

        clock.advance(RuntimeMonitor::interval);
        QTRY_COMPARE(runtime.calls.size(), 6);
        QTRY_COMPARE(clock.sleeperCount(), 1);

        first.cancel();
        QTRY_VERIFY(!monitor.isMonitoring());
        QTRY_COMPARE(clock.sleeperCount(), 0);

        runtime.calls.clear();
        CancellationSource third;
        startDetached(monitor.monitor(third.token()));
        QVERIFY(monitor.isMonitoring());
        QCOMPARE(runtime.calls.first(), QStringLiteral("refresh"));
        third.cancel();
        QTRY_VERIFY(!monitor.isMonitoring());
    }

    // The monitor may go as soon as its loop is cancelled, as the app's goes with its window:
    // the loop ends afterwards and touches nothing of it (the sanitizer tree reports a write
    // to the freed monitor).
    void theMonitorMayGoBeforeItsLoopEnds()
    {
        FakeRuntime runtime;
        test::ManualClock clock;
        auto monitor = std::make_unique<RuntimeMonitor>(runtime, clock);
        CancellationSource cancellation;
        startDetached(monitor->monitor(cancellation.token()));
        QTRY_COMPARE(clock.sleeperCount(), 1);
        cancellation.cancel();
        monitor.reset();
        QTRY_COMPARE(clock.sleeperCount(), 0);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(runtime.calls, (QStringList{QStringLiteral("refresh"), QStringLiteral("update")}));
    }
};

QTEST_MAIN(tst_RuntimeCommands)
#include "tst_RuntimeCommands.moc"
