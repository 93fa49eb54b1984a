/*
 * Exercises the store's background inspections with a clock moved by hand and an inspector that
 * can be held in mid-call. BackgroundFixture builds a store over both; a test holds the inspector,
 * starts an inspection with make() or inspectWithTimeout(), and so decides whether the time-out or
 * the result comes first. Outcomes arrive while events are processed, so the tests wait with the
 * QTRY macros or process events before they look. The inspector is shared with the background
 * threads and guarded by its mutex, and it has to be let go before the store can become idle.
 */
#include "StorageTestDoubles.h"

#include "LocalModelStorageStore.h"
#include "ManualClock.h"

#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using namespace tessary;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using R = LocalRuntimeID;
using S = StorageDirectoryState;

// The system inspection, run on the store's background threads; while held, every call
// waits until the test lets it go.
class HeldInspector {
public:
    // The call is counted before it waits, so calls() also includes the ones being held. The lock
    // is still owned while the folder is inspected, so inspections run one after another, and
    // hold(), letGo() and calls() wait for the one in progress.
    StorageDirectoryMetadata operator()(const QUrl &folder)
    {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held; });
        return SystemLocalStorageFilesystemInspector::inspect(folder.toLocalFile());
    }
    // Stops calls that have yet to pass the wait; an inspection already past it runs to its end.
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void letGo()
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    int calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    int m_calls = 0;
};

struct BackgroundFixture {
    QTemporaryDir home;
    test::ManualClock clock;
    std::shared_ptr<CountingBookmarks> bookmarks = std::make_shared<CountingBookmarks>();
    std::shared_ptr<HeldInspector> inspector = std::make_shared<HeldInspector>();
    std::unique_ptr<LocalModelStorageStore> store;

    // The store goes while the clock and the temporary home still exist, since members are only
    // destroyed after this body.
    ~BackgroundFixture()
    {
        inspector->letGo(); // never leave a background thread waiting
        store.reset();
    }
    QString path(const QString &relative) const { return home.filePath(relative); }
    QUrl url(const QString &relative) const { return fileURL(path(relative)); }

    LocalModelStorageStore &make(QMap<QString, QString> variables = {})
    {
        // The copy of the pointer keeps the inspector alive for a background thread that is still
        // inside it after the store and the fixture are gone.
        auto held = inspector;
        // The store gets two inspectors: CountingInspector for inspections made at once, as in
        // chooseFolder(), and the held one for those in the background. Holding the second
        // therefore does not block a choice.
        store = std::make_unique<LocalModelStorageStore>(
            bookmarks, std::make_shared<CountingInspector>(), std::make_shared<FixedEnvironment>(std::move(variables)),
            QUrl::fromLocalFile(home.path()), [held](const QUrl &folder) { return (*held)(folder); },
            LocalModelStorageStore::defaultInspectionTimeout, clock);
        return *store;
    }
    S state(R runtime) const { return store->locations().value(runtime).metadata.state; }
    // One state for each variable the runtime would be started with, in the store's order; for
    // imageDiffusers without a choice these are HF_HOME and HF_HUB_CACHE.
    QList<S> assignmentStates(R runtime) const
    {
        QList<S> states;
        for (const auto &effective : store->effectiveAssignmentStates().value(runtime))
            states.append(effective.metadata.state);
        return states;
    }
    // Nothing checking any more and no inspection running.
    bool settled() const
    {
        // States alone are not enough: a time-out turns checking into unavailable while its
        // inspection still runs, hence the idle() at the end.
        for (const R runtime : allCases<R>()) {
            if (state(runtime) == S::checking || assignmentStates(runtime).contains(S::checking))
                return false;
        }
        return idle();
    }
    bool idle() const
    {
        for (const R runtime : allCases<R>()) {
            if (store->isInspecting(runtime))
                return false;
        }
        return true;
    }
};

} // namespace

class tst_LocalModelStorageBackgroundInspection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void startsCheckingAndFillsInTheStates()
    {
        BackgroundFixture fixture;
        QVERIFY(makeFolder(fixture.path(u".ollama/models"_s)));
        auto &store = fixture.make();
        // The inspector is not held here, so these checks rely on no event being processed since
        // make(); a wait put before them could let results in.
        for (const R runtime : allCases<R>())
            QCOMPARE(fixture.state(runtime), S::checking);
        QCOMPARE(fixture.assignmentStates(R::imageDiffusers), QList<S>({S::checking, S::checking}));

        QTRY_VERIFY(fixture.settled());
        QCOMPARE(fixture.state(R::ollama), S::available);
        QCOMPARE(fixture.assignmentStates(R::ollama), QList<S>{S::available});
        QCOMPARE(fixture.state(R::speech), S::missing);
        QCOMPARE(fixture.assignmentStates(R::speech), QList<S>({S::missing, S::missing}));
        // The results cancelled every time-out; a cancelled one ends from a posted event.
        QTRY_COMPARE(fixture.clock.sleeperCount(), 0);
        // Ten seconds are well past the three-second time-out, so one left running would now turn
        // available into unavailable.
        fixture.clock.advance(10s);
        QCoreApplication::processEvents();
        QCOMPARE(fixture.state(R::ollama), S::available);
        Q_UNUSED(store);
    }

    void applicationStoreInspectsInTheBackground()
    {
        // The defaults are temporary, but the environment and the home folder are the real ones.
        // The test therefore asserts only that checking ends, not which folders exist.
        const auto defaults = UserDefaults::temporary();
        const auto store = LocalModelStorageStore::system(*defaults);
        for (const R runtime : allCases<R>())
            QCOMPARE(store->locations().value(runtime).metadata.state, S::checking);
        if (!qEnvironmentVariableIsSet("OLLAMA_MODELS"))
            QCOMPARE(store->location(R::ollama).url, QUrl::fromLocalFile(QDir::homePath() + u"/.ollama/models"_s));
        // Real folders can be slow to inspect, so this waits up to 20 seconds instead of the usual
        // five of QTRY_VERIFY.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::none_of(store->locations().begin(), store->locations().end(),
                         [](const StorageLocation &location) { return location.metadata.state == S::checking; }),
            20000);
        const QList<R> runtimes = allCases<R>();
        // Waited for separately, because a location that timed out has left checking before its
        // inspection ends.
        QTRY_VERIFY(
            std::none_of(runtimes.begin(), runtimes.end(), [&](R runtime) { return store->isInspecting(runtime); }));
    }

    void slowInspectionTimesOutAndItsLateResultsAreDiscarded()
    {
        BackgroundFixture fixture;
        QVERIFY(makeFolder(fixture.path(u".ollama/models"_s)));
        fixture.inspector->hold();
        auto &store = fixture.make();
        // The clock may move only when all four time-outs sleep on it; one that began later would
        // count its three seconds from a later moment.
        QTRY_COMPARE(fixture.clock.sleeperCount(), 4); // four inspections under way, each with its time-out

        fixture.clock.advance(2999ms);
        // Gives a time-out that fired too early the chance to show itself before the state is
        // compared.
        QCoreApplication::processEvents();
        QCOMPARE(fixture.state(R::ollama), S::checking);
        // 2999 ms + 1 ms is exactly the three-second limit, so the time-out fires on reaching it,
        // not after it.
        fixture.clock.advance(1ms);
        QTRY_COMPARE(fixture.state(R::ollama), S::unavailable);
        QCOMPARE(fixture.assignmentStates(R::ollama), QList<S>{S::unavailable});
        QCOMPARE(fixture.assignmentStates(R::huggingFaceMLX), QList<S>({S::unavailable, S::unavailable}));

        // A rescan while the inspection still runs does nothing.
        QVERIFY(store.isInspecting(R::ollama));
        store.inspectWithTimeout(R::ollama);
        QCOMPARE(fixture.state(R::ollama), S::unavailable);
        // The four time-outs have fired and the ignored rescan added none.
        QCOMPARE(fixture.clock.sleeperCount(), 0);

        // The late results change nothing; afterwards a rescan inspects again.
        fixture.inspector->letGo();
        QTRY_VERIFY(fixture.idle());
        QCOMPARE(fixture.state(R::ollama), S::unavailable);
        // Held again so that the rescan cannot finish before its checking state is seen.
        fixture.inspector->hold();
        store.inspectWithTimeout(R::ollama);
        QCOMPARE(fixture.state(R::ollama), S::checking);
        fixture.inspector->letGo();
        QTRY_COMPARE(fixture.state(R::ollama), S::available);
    }

    void choiceDuringAnInspectionDiscardsItsOutcome()
    {
        BackgroundFixture fixture;
        QVERIFY(makeFolder(fixture.path(u"chosen"_s)));
        auto &store = fixture.make();
        QTRY_VERIFY(fixture.settled());

        fixture.inspector->hold();
        store.inspectWithTimeout(R::imageDiffusers);
        QCOMPARE(fixture.state(R::imageDiffusers), S::checking);
        // The background inspection is still held here, so the available state below can only come
        // from the choice itself.
        store.chooseFolder(fixture.url(u"chosen"_s), R::imageDiffusers);
        QCOMPARE(fixture.state(R::imageDiffusers), S::available); // inspected at once

        // Three seconds would be enough to mark the folder unavailable if the time-out of the
        // replaced inspection still counted.
        fixture.clock.advance(3s); // the old time-out is stale
        QCoreApplication::processEvents();
        QCOMPARE(fixture.state(R::imageDiffusers), S::available);
        fixture.inspector->letGo(); // and so are the old results
        QTRY_VERIFY(fixture.idle());
        QCOMPARE(store.location(R::imageDiffusers).url, fixture.url(u"chosen"_s));
        QCOMPARE(fixture.state(R::imageDiffusers), S::available);
        // A chosen folder gives this runtime five assignments instead of two. Only the chosen
        // folder exists; the other four point to folders that nobody has made yet.
        QCOMPARE(fixture.assignmentStates(R::imageDiffusers),
                 QList<S>({S::available, S::missing, S::missing, S::missing, S::missing}));
    }

    void rescanOfAnUnresolvableChoiceInspectsNothing()
    {
        BackgroundFixture fixture;
        // Only the path is stored, without bookmark data, so the choice cannot be resolved.
        fixture.bookmarks->setLocator(fixture.url(u"gone"_s), R::speech);
        auto &store = fixture.make();
        QTRY_VERIFY(fixture.settled());
        // Taken once the start-up inspections of the other runtimes are over, so that they cannot
        // raise the count later.
        const int calls = fixture.inspector->calls();

        store.inspectWithTimeout(R::speech);
        QVERIFY(!store.isInspecting(R::speech));
        QCOMPARE(fixture.state(R::speech), S::unavailable);
        QCOMPARE(fixture.inspector->calls(), calls);
    }

    void accessOutlastsAStoreThatIsGone()
    {
        BackgroundFixture fixture;
        QVERIFY(makeFolder(fixture.path(u"chosen"_s)));
        auto &store = fixture.make();
        QTRY_VERIFY(fixture.settled());
        store.chooseFolder(fixture.url(u"chosen"_s), R::ollama);

        fixture.inspector->hold();
        store.inspectWithTimeout(R::ollama);
        QTRY_COMPARE(fixture.inspector->calls() > 0, true);
        // The held inspection now has no store to report to, yet its thread has still to read the
        // chosen folder. Access must end with the inspection and not with the store, or the thread
        // would read a folder it no longer has access to.
        fixture.store.reset();
        QVERIFY(fixture.bookmarks->starts > fixture.bookmarks->stops); // held for the inspection
        fixture.inspector->letGo();
        QTRY_COMPARE(fixture.bookmarks->stops, fixture.bookmarks->starts);
        // The time-out, cancelled by the late results, has ended too (not left suspended).
        QTRY_COMPARE(fixture.clock.sleeperCount(), 0);
    }
};

// The tests need an event loop for posted results but no window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(tst_LocalModelStorageBackgroundInspection)
#include "tst_LocalModelStorageBackgroundInspection.moc"
