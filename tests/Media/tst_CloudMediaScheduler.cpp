/*
 * Drives the scheduler with callers that each run as a detached coroutine and note how they ended,
 * then compares the notes with the places the scheduler reports. enter starts a caller through
 * enterLine, and settle has to run before a test reads the caller's flags, because resumptions
 * arrive through the event loop. The fixed scenes fill the places of a kind and watch who gets the
 * next one; the last test mixes random actions and checks the budgets and the order after each
 * step.
 */
#include <QCoro/QCoroTask>

#include "CloudMediaScheduler.h"
#include "DetachedTask.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QtTest>

#include <thread>

using namespace tessary;

namespace {

// One caller of the scheduler and what became of it.
struct Caller {
    QUuid id = QUuid::createUuid();
    std::optional<ProviderID> provider;
    CancellationSource cancellation;
    // Counts returns from the scheduler's await: 0 means in line or not yet run again, and 2 would
    // mean a double resumption.
    int resumes = 0;
    bool admitted = false;
    bool cancelled = false;
    // Index in the arrival order of its kind.
    qsizetype arrival = 0;
};

// The shared pointer keeps the caller alive in the coroutine, so a test may drop what enter
// returns. The scheduler is only borrowed, and nothing here touches it after the await, which
// matters when it is destroyed with callers still in line.
QCoro::Task<> enterLine(CloudMediaScheduler &scheduler, std::shared_ptr<Caller> caller, bool viaWait)
{
    try {
        if (viaWait)
            co_await scheduler.wait(caller->id, caller->provider, caller->cancellation.token());
        else
            co_await scheduler.admit(caller->id, caller->provider, caller->cancellation.token());
        caller->admitted = true;
    } catch (const CancelledError &) {
        // Only a cancellation is caught; another exception would skip the count below and leave
        // resumes at 0.
        caller->cancelled = true;
    }
    ++caller->resumes;
}

// Each call without an id gets a fresh one; passing a reserved id lets the caller claim that
// reservation.
std::shared_ptr<Caller> enter(CloudMediaScheduler &scheduler, std::optional<ProviderID> provider, bool viaWait = false,
                              QUuid id = QUuid::createUuid())
{
    auto caller = std::make_shared<Caller>();
    caller->id = id;
    caller->provider = provider;
    startDetached(enterLine(scheduler, caller, viaWait));
    return caller;
}

// Runs what the event loop holds: resumptions and cancellations are posted there.
void settle()
{
    // Handling one event can post another, so a single pass may not be enough; the fixed count
    // also ends if events keep coming.
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
}

// Also true for a caller that was given a place but has not run again, so settle first.
bool waiting(const Caller &caller)
{
    return caller.resumes == 0 && !caller.admitted && !caller.cancelled;
}

} // namespace

// The two budgets of paid cloud work: two provider places and two downloads, one line
// served in arrival order per kind, reservations over the budget, and every waiter resumed
// exactly once, admitted or cancelled.
class tst_CloudMediaScheduler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Tasks and downloads have separate budgets, so the full provider line that stops c does not
    // hold up d, which arrives last.
    void aThirdTaskWaitsWhileADownloadBehindItStarts()
    {
        CloudMediaScheduler scheduler;
        const auto a = enter(scheduler, ProviderID::runware);
        const auto b = enter(scheduler, ProviderID::runware);
        const auto c = enter(scheduler, ProviderID::openAI);
        const auto d = enter(scheduler, std::nullopt, true);
        settle();
        QVERIFY(a->admitted && b->admitted && d->admitted);
        QVERIFY(waiting(*c));
        QCOMPARE(scheduler.waitingIdentifiers(), QList<QUuid>{c->id});
        QCOMPARE(scheduler.jobs(),
                 (QHash<QUuid, ProviderID>{{a->id, ProviderID::runware}, {b->id, ProviderID::runware}}));
        QCOMPARE(scheduler.downloads(), QSet<QUuid>{d->id});

        scheduler.release(a->id);
        settle();
        QVERIFY(c->admitted);
        QCOMPARE(scheduler.jobs(),
                 (QHash<QUuid, ProviderID>{{b->id, ProviderID::runware}, {c->id, ProviderID::openAI}}));
        // One resumption for each of the four; c had its own only after the release.
        QCOMPARE(a->resumes + b->resumes + c->resumes + d->resumes, 4);
    }

    void reservationsHoldPlacesOverTheBudget_data()
    {
        // Two reservations just fill the provider places, three go one over.
        QTest::addColumn<int>("reservations");
        QTest::newRow("two") << 2;
        QTest::newRow("three") << 3;
    }

    // Restored tasks hold their places at once; new work waits until enough are released,
    // while a restored task's own admission passes straight through.
    void reservationsHoldPlacesOverTheBudget()
    {
        QFETCH(int, reservations);
        CloudMediaScheduler scheduler;
        QList<QUuid> reserved;
        for (int i = 0; i < reservations; ++i) {
            reserved << QUuid::createUuid();
            scheduler.reserve(reserved.last(), ProviderID::runware);
        }
        // The newcomer asks first, so the restored caller getting past it shows that a reserved id
        // does not queue.
        const auto newcomer = enter(scheduler, ProviderID::gemini);
        const auto restored = enter(scheduler, ProviderID::runware, false, reserved[0]);
        settle();
        QVERIFY(waiting(*newcomer));
        QVERIFY(restored->admitted);
        // The restored caller took over its reservation instead of adding a place.
        QCOMPARE(scheduler.jobs().size(), reservations);

        // With three reservations, the first release leaves two held and the newcomer waits; the
        // second leaves one and lets it in. With two, the first release is enough.
        for (int released = 0; released < reservations - 1; ++released) {
            scheduler.release(reserved[released]);
            settle();
            QCOMPARE(newcomer->admitted, released == reservations - 2);
        }
        QCOMPARE(newcomer->resumes, 1);
    }

    // A caller cancelled in line leaves it with a cancellation; the others keep their order.
    // One cancelled before it came is never put in line.
    void aCancelledWaiterLeavesTheLineInOrder()
    {
        CloudMediaScheduler scheduler;
        // Two reservations fill the provider places, so the three callers below have to queue.
        scheduler.reserve(QUuid::createUuid(), ProviderID::runware);
        const QUuid second = QUuid::createUuid();
        scheduler.reserve(second, ProviderID::runware);
        const auto first = enter(scheduler, ProviderID::runware);
        const auto middle = enter(scheduler, ProviderID::openAI);
        const auto last = enter(scheduler, ProviderID::runware);
        middle->cancellation.cancel();
        settle();
        QVERIFY(middle->cancelled);
        QCOMPARE(middle->resumes, 1);
        QCOMPARE(scheduler.waitingIdentifiers(), (QList<QUuid>{first->id, last->id}));

        // Built by hand because enter would start the coroutine before the token could be
        // cancelled.
        auto early = std::make_shared<Caller>();
        early->provider = ProviderID::runware;
        early->cancellation.cancel();
        startDetached(enterLine(scheduler, early, true));
        settle();
        QVERIFY(early->cancelled);
        QCOMPARE(scheduler.waitingIdentifiers(), (QList<QUuid>{first->id, last->id}));

        // Each release frees one place: first goes in while last stays, then last follows.
        scheduler.release(second);
        settle();
        QVERIFY(first->admitted && waiting(*last));
        scheduler.release(first->id);
        settle();
        QVERIFY(last->admitted);
    }

    // Without any provider task held, a third download still waits for one of two.
    void aThirdDownloadWaitsForOneOfTwo()
    {
        CloudMediaScheduler scheduler;
        const auto one = enter(scheduler, std::nullopt, true);
        const auto two = enter(scheduler, std::nullopt, true);
        const auto three = enter(scheduler, std::nullopt, true);
        // Takes a provider place, so the full download line does not delay it.
        const auto task = enter(scheduler, ProviderID::runware);
        settle();
        QVERIFY(one->admitted && two->admitted && waiting(*three) && task->admitted);
        scheduler.finishDownload(one->id);
        settle();
        QVERIFY(three->admitted);
        QCOMPARE(scheduler.downloads(), (QSet<QUuid>{two->id, three->id}));
    }

    // An unknown id and the id of a running download are both ignored; a queued caller ends with
    // the same error as a cancelled token gives.
    void cancelWaiterTakesOnlyAWaitingCaller()
    {
        CloudMediaScheduler scheduler;
        const auto held = enter(scheduler, std::nullopt, true);
        enter(scheduler, std::nullopt, true);
        const auto queued = enter(scheduler, std::nullopt, true);
        settle();
        scheduler.cancelWaiter(QUuid::createUuid());
        scheduler.cancelWaiter(held->id);
        settle();
        QVERIFY(held->admitted && waiting(*queued));
        scheduler.cancelWaiter(queued->id);
        settle();
        QVERIFY(queued->cancelled);
        QVERIFY(scheduler.waitingIdentifiers().isEmpty());
        QCOMPARE(scheduler.downloads().size(), 2);
    }

    // Once admitted, a caller keeps its place whatever its cancellation does afterwards, even
    // before it has run again; a cancellation from another thread reaches a waiter.
    void cancellationsAfterAdmissionOrFromAnotherThread()
    {
        CloudMediaScheduler scheduler;
        const QUuid reserved = QUuid::createUuid();
        scheduler.reserve(reserved, ProviderID::runware);
        scheduler.reserve(QUuid::createUuid(), ProviderID::runware);
        const auto admittedLate = enter(scheduler, ProviderID::runware);
        const auto other = enter(scheduler, ProviderID::runware);
        settle();
        // No settle may come between these two calls: the release hands over the place, and the
        // cancellation has to arrive before the caller has run again.
        scheduler.release(reserved);
        admittedLate->cancellation.cancel();
        settle();
        QVERIFY(admittedLate->admitted && !admittedLate->cancelled);
        QVERIFY(scheduler.jobs().contains(admittedLate->id));

        // The join makes sure cancel has returned, so the settle on this thread finds what it
        // posted.
        std::thread canceller([&other] { other->cancellation.cancel(); });
        canceller.join();
        settle();
        QVERIFY(other->cancelled);
        QVERIFY(scheduler.waitingIdentifiers().isEmpty());
    }

    // The inner block ends the scheduler's life while a caller is queued; the pointer declared
    // outside keeps that caller's record readable.
    void aSchedulerThatGoesAwayCancelsItsLine()
    {
        std::shared_ptr<Caller> queued;
        {
            CloudMediaScheduler scheduler;
            enter(scheduler, std::nullopt, true);
            enter(scheduler, std::nullopt, true);
            // Without a provider, admit also asks for a download place, so this third caller
            // queues behind the two above.
            queued = enter(scheduler, std::nullopt);
            settle();
            QVERIFY(waiting(*queued));
        }
        settle();
        QVERIFY(queued->cancelled);
        QCOMPARE(queued->resumes, 1);
    }

    // Random arrivals, cancellations, releases, finished downloads and reservations: every
    // caller is resumed exactly once, admitted or cancelled; no kind is served out of arrival
    // order; no waiter is left behind a free place; the budgets hold.
    void everyWaiterIsResumedExactlyOnce()
    {
        // The fixed seed repeats the sequence of random numbers, but ids are fresh in each run, so
        // which held id is picked from a hash can differ.
        QRandomGenerator random(51);
        CloudMediaScheduler scheduler;
        const ProviderID providers[] = {ProviderID::runware, ProviderID::openAI, ProviderID::gemini};
        QList<std::shared_ptr<Caller>> callers;
        QHash<QUuid, std::shared_ptr<Caller>> byID;
        QSet<QUuid> reserved;
        // Per kind (0 provider, 1 download): arrivals so far and the latest one ever admitted.
        qsizetype arrivals[2] = {0, 0};
        // Arrival numbers start at 0, so -1 stands for nobody admitted yet.
        qsizetype latestHeld[2] = {-1, -1};

        // A failed QVERIFY returns from this lambda only, so the loop has to ask currentTestFailed
        // after each call.
        const auto check = [&] {
            const QHash<QUuid, ProviderID> jobs = scheduler.jobs();
            const QSet<QUuid> downloads = scheduler.downloads();
            qsizetype admittedJobs = 0;
            for (auto it = jobs.begin(); it != jobs.end(); ++it) {
                // Reservations have no caller and give a null pointer here. They are left out of
                // the count because they may go over the budget, while admitted callers may not.
                if (const auto caller = byID.value(it.key())) {
                    ++admittedJobs;
                    // Taken from the scheduler's places, since a caller's own flag is set only
                    // once its coroutine runs again.
                    latestHeld[0] = std::max(latestHeld[0], caller->arrival);
                }
            }
            for (const QUuid &id : downloads)
                latestHeld[1] = std::max(latestHeld[1], byID.value(id)->arrival);
            QVERIFY(admittedJobs <= CloudMediaScheduler::providerPlaces);
            QVERIFY(downloads.size() <= CloudMediaScheduler::downloadPlaces);
            // Starts one past the last arrival, so an empty line passes. With 5 arrivals and
            // callers 3 and 4 waiting, it drops to 3, and nobody later than 2 may have been
            // admitted.
            qsizetype firstWaiting[2] = {arrivals[0], arrivals[1]};
            for (const QUuid &id : scheduler.waitingIdentifiers()) {
                const auto &caller = byID.value(id);
                const int kind = caller->provider ? 0 : 1;
                firstWaiting[kind] = std::min(firstWaiting[kind], caller->arrival);
                // Nobody waits while a place of its kind is free.
                QVERIFY(kind == 0 ? jobs.size() >= CloudMediaScheduler::providerPlaces
                                  : downloads.size() >= CloudMediaScheduler::downloadPlaces);
            }
            for (int kind = 0; kind < 2; ++kind)
                QVERIFY2(latestHeld[kind] < firstWaiting[kind], "a later caller was admitted first");
            // At most one here, as callers may still be in line; the end of the test asks for
            // exactly one.
            for (const auto &caller : std::as_const(callers))
                QVERIFY(caller->resumes <= 1);
        };

        for (int step = 0; step < 3000; ++step) {
            // Of ten values, 0 and 1 bring a provider caller, 2 a download, 3 and 4 cancel, 5
            // releases, 6 finishes a download, 7 reserves one time in eight, and 8 and 9 settle.
            // The other steps leave posted events pending, so new actions overlap with resumptions
            // that have not run.
            const quint32 action = random.bounded(10);
            if (action <= 2) {
                const bool download = action == 2;
                auto caller = std::make_shared<Caller>();
                caller->provider = download ? std::nullopt : std::optional(providers[random.bounded(3)]);
                // Numbered per kind right before the start, so the numbers follow the order in
                // which callers reach the scheduler.
                caller->arrival = arrivals[download ? 1 : 0]++;
                callers << caller;
                byID.insert(caller->id, caller);
                startDetached(enterLine(scheduler, caller, download || random.bounded(2) == 0));
            } else if (action <= 4 && !callers.isEmpty()) {
                // May pick a caller that was already admitted or cancelled, which must change
                // nothing.
                callers[random.bounded(int(callers.size()))]->cancellation.cancel();
            } else if (action == 5) {
                // The keys include reservations, so this also gives those back.
                const QList<QUuid> held = scheduler.jobs().keys();
                if (!held.isEmpty())
                    scheduler.release(held[random.bounded(int(held.size()))]);
            } else if (action == 6) {
                const QList<QUuid> running = scheduler.downloads().values();
                if (!running.isEmpty())
                    scheduler.finishDownload(running[random.bounded(int(running.size()))]);
            } else if (action == 7 && random.bounded(8) == 0) {
                const QUuid id = QUuid::createUuid();
                reserved.insert(id);
                scheduler.reserve(id, ProviderID::runware);
            } else if (action >= 8) {
                settle();
            }
            check();
            if (QTest::currentTestFailed())
                return;
        }

        // Cancelling comes before the releases, so the line is empty when places become free and
        // nobody new is admitted. Callers that hold a place keep it until it is released below.
        for (const auto &caller : std::as_const(callers))
            caller->cancellation.cancel();
        settle();
        for (const QUuid &id : scheduler.jobs().keys())
            scheduler.release(id);
        for (const QUuid &id : scheduler.downloads().values())
            scheduler.finishDownload(id);
        settle();
        qsizetype admitted = 0;
        for (const auto &caller : std::as_const(callers)) {
            QCOMPARE(caller->resumes, 1);
            // Two unequal flags mean exactly one outcome.
            QVERIFY(caller->admitted != caller->cancelled);
            admitted += caller->admitted;
        }
        // The run exercised both outcomes in earnest.
        QVERIFY(admitted > 100 && callers.size() - admitted > 100);
        QVERIFY(scheduler.waitingIdentifiers().isEmpty());
    }
};

// Supplies a QCoreApplication without a GUI, whose events settle processes. The moc include below
// is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_CloudMediaScheduler)
#include "tst_CloudMediaScheduler.moc"
