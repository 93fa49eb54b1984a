/*
 * Checks the gate that lets one local task in at a time and hands it a lease id. A caller is
 * refused as busy while a lease is out; with the gate free, the memory rule decides on the given
 * snapshot. The lease id is needed to release the gate or to mark it as awaiting cleanup, and a
 * foreign id changes nothing. Refused and cancelled calls must leave the gate as it was, which the
 * tests prove by admitting again afterwards.
 */
#include "Cancellation.h"
#include "DetachedTask.h"
#include "EventLoop.h"
#include "LocalAdmissionRefusal.h"
#include "LocalMemoryBudget.h"
#include "LocalMemoryShortfall.h"
#include "TessaryAdmission.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace tessary;
using Pressure = SystemResourceSnapshot::Pressure;

namespace {
constexpr quint64 oneGiB = quint64(1) << 30;

// 32 - 4 - 4 leaves a 24 GiB budget with the fixed headroom, so the loads of 1 GiB below cannot
// fail for lack of memory.
const SystemResourceSnapshot roomy{4 * oneGiB, 32 * oneGiB, Pressure::normal,
                                   SystemResourceSnapshot::ThermalState::nominal};
// 16 oneGiB with 11 in use: a 1 oneGiB budget after the fixed 4 oneGiB headroom.
const SystemResourceSnapshot tight{11 * oneGiB, 16 * oneGiB, Pressure::normal,
                                   SystemResourceSnapshot::ThermalState::nominal};

// Suspends until the event loop comes round once.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    // Hands the coroutine to the event loop instead of resuming it here, so the caller gets
    // control back first.
    void await_suspend(std::coroutine_handle<> handle) { resumeFromEventLoop(handle); }
    void await_resume() const noexcept {}
};

// An empty result means that the call returned. If it was an admit, the gate is then held and its
// lease id is lost. Other exceptions pass through.
std::optional<LocalAdmissionRefusal> refusalOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const LocalAdmissionRefusal &refusal) {
        return refusal;
    }
    return std::nullopt;
}

QString busyMessage(const QString &label)
{
    return QStringLiteral("Local generation is busy with ") + label
           + QStringLiteral(". Wait for it to finish or cancel it before starting another local task.");
}
} // namespace

class tst_TessaryAdmission : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoAdmitsInOneTurnYieldOneLease()
    {
        TessaryAdmission gate;
        QList<QUuid> leases;
        QList<LocalAdmissionRefusal> refusals;
        int finished = 0;
        // The label is taken by value so that it lives in the coroutine frame across the wait; the
        // captured locals stay alive while the test polls for both requests.
        auto request = [&](QString label) -> QCoro::Task<> {
            co_await NextTurn{};
            try {
                leases.append(gate.admit(label, oneGiB, roomy, true, false));
            } catch (const LocalAdmissionRefusal &refusal) {
                refusals.append(refusal);
            }
            // Counted on both paths, so the polling below ends whether a request was admitted or
            // refused.
            ++finished;
        };
        startDetached(request(QStringLiteral("text generation")));
        startDetached(request(QStringLiteral("image generation")));
        QTRY_COMPARE(finished, 2);

        QCOMPARE(leases.size(), 1);
        QCOMPARE(refusals.size(), 1);
        // The label names the holder, not the refused caller. It also requires the request started
        // first to be the first to resume.
        QCOMPARE(refusals.first(),
                 LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::busy(QStringLiteral("text generation")),
                                       busyMessage(QStringLiteral("text generation")), false));
    }

    void busyTakesPrecedenceOverMemory()
    {
        TessaryAdmission gate;
        // The returned id is dropped on purpose of the test: dropping it releases nothing, and the
        // gate stays held.
        gate.admit(QStringLiteral("speech generation"), oneGiB, roomy, false, false);
        // Far too little memory, and load anyway: still busy, the rule is not consulted.
        const auto refusal =
            refusalOf([&] { gate.admit(QStringLiteral("text generation"), 64 * oneGiB, tight, true, true); });
        QVERIFY(refusal);
        QVERIFY(refusal->isBusy());
        QCOMPARE(refusal->reason().label, QStringLiteral("speech generation"));
        QCOMPARE(refusal->message(), busyMessage(QStringLiteral("speech generation")));
        QVERIFY(!refusal->canLoadAnyway());
    }

    void releaseAndAwaitingCleanup()
    {
        TessaryAdmission gate;
        const QUuid lease = gate.admit(QStringLiteral("text generation"), oneGiB, roomy, true, false);

        gate.release(QUuid::createUuid()); // stale id: still held
        QVERIFY(refusalOf([&] { gate.admit(QStringLiteral("image generation"), oneGiB, roomy, true, false); }));

        gate.markAwaitingCleanup(QUuid::createUuid()); // foreign id: label unchanged
        // The probe is itself refused, so it can read the holder's label without disturbing the
        // lease.
        QCOMPARE(refusalOf([&] { gate.admit(QStringLiteral("x"), oneGiB, roomy, true, false); })->reason().label,
                 QStringLiteral("text generation"));

        gate.markAwaitingCleanup(lease);
        gate.markAwaitingCleanup(lease); // a second unconfirmed stop does not grow the label
        const auto refusal = refusalOf([&] { gate.admit(QStringLiteral("x"), oneGiB, roomy, true, false); });
        QCOMPARE(refusal->reason().label, QStringLiteral("text generation awaiting confirmed cleanup"));
        QCOMPARE(refusal->message(), busyMessage(QStringLiteral("text generation awaiting confirmed cleanup")));

        // The original id still opens the gate after it was marked as awaiting cleanup.
        gate.release(lease);
        const QUuid next = gate.admit(QStringLiteral("image generation"), oneGiB, roomy, true, false);
        QVERIFY(!next.isNull());
        QVERIFY(next != lease);
    }

    void memoryRefusals_data()
    {
        QTest::addColumn<Pressure>("pressure");
        QTest::addColumn<bool>("canLoadAnyway");
        QTest::newRow("normal: shortfall may be overridden") << Pressure::normal << true;
        QTest::newRow("warning: may not") << Pressure::warning << false;
    }

    void memoryRefusals()
    {
        QFETCH(Pressure, pressure);
        QFETCH(bool, canLoadAnyway);
        TessaryAdmission gate;
        // A copy, since tight is shared by the tests and constant; the pressure alone differs
        // between the rows.
        SystemResourceSnapshot snapshot = tight;
        snapshot.pressure = pressure;

        QString ruleMessage;
        try {
            // Asks the rule directly for its message, so that the gate is tested for passing it on
            // unchanged. 8 GiB against a budget of 1 GiB fails in both rows: as a shortfall at
            // normal, as a server error at warning. The shared base type catches both.
            memoryBudgetCheck(8 * oneGiB, snapshot.activeMemoryBytes, snapshot.totalMemoryBytes, pressure, true, false);
        } catch (const TessaryError &e) {
            ruleMessage = e.message();
        }
        const auto refusal =
            refusalOf([&] { gate.admit(QStringLiteral("text generation"), 8 * oneGiB, snapshot, true, false); });
        QVERIFY(refusal);
        QCOMPARE(*refusal, LocalAdmissionRefusal(LocalAdmissionRefusal::Reason::memory(), ruleMessage, canLoadAnyway));
        QCOMPARE(errorOffersLoadAnyway(std::make_exception_ptr(*refusal)), canLoadAnyway);

        // The refusal took nothing: with load anyway at normal pressure the same load goes in.
        if (canLoadAnyway)
            QVERIFY(!gate.admit(QStringLiteral("text generation"), 8 * oneGiB, snapshot, true, true).isNull());
    }

    void cancelledCallerLeavesGateFree()
    {
        TessaryAdmission gate;
        CancellationSource source;
        source.cancel();
        // The gate is free and 1 GiB fits, so the cancelled token is the one reason to throw. The
        // next admit has no token and would be refused as busy if the first had taken the lease.
        QVERIFY_THROWS_EXCEPTION(
            CancelledError, gate.admit(QStringLiteral("text generation"), oneGiB, roomy, true, false, source.token()));
        QVERIFY(!gate.admit(QStringLiteral("text generation"), oneGiB, roomy, true, false).isNull());
    }
};

// Supplies a main with a core application and no GUI, whose event loop the resumed coroutines and
// the polling depend on.
QTEST_GUILESS_MAIN(tst_TessaryAdmission)
#include "tst_TessaryAdmission.moc"
