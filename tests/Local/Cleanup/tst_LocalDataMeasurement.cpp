/*
 * Builds small folder trees with Fixture and checks what measureLocalData, measureItem and
 * LocalDataCleanupMeasurer report for them. Expected sizes come from allocated() on the same
 * fixture paths, so no byte counts are written into the checks. The synchronous tests compare
 * sizes, shared bytes and permanent bytes per category. The measurer tests pass in their own
 * measuring function: HeldMeasure parks a measurement on a condition variable, so a test decides
 * when it overlaps another, is replaced or is abandoned.
 */
#include "CleanupFixture.h"
#include "LocalDataCleanupMeasurement.h"
#include "LocalDataCleanupMeasurer.h"

#include "AwaitTask.h"
#include "fileByteCountText.h"

#include <QtTest>

#include <condition_variable>

using namespace tessary;
using namespace cleanup_test;
using namespace Qt::StringLiterals;

namespace measurement_test {

using Category = LocalDataCleanupCategory;

// A measurement that waits, off the main thread, until the test lets it finish.
struct HeldMeasure {
    // The measuring closures change these members under the mutex. One condition variable serves
    // both directions: measurements announce that they have started, and the test or a
    // cancellation wakes them. That is why notify_all is used throughout; notify_one could wake a
    // waiter whose condition does not hold yet.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool released = false;
        QMap<int, bool> cancelledAtEnd; // by the order measurements started in
    };
    // Shared ownership, because each closure from measure() captures its own copy of the pointer
    // and can still be running on another thread while the test moves on.
    std::shared_ptr<State> state = std::make_shared<State>();

    LocalDataCleanupMeasurer::Measure measure() const
    {
        // Locations and kept folders are ignored. The answer carries the start number as the size
        // of the logs category, so a test can tell which run produced a result: the second run to
        // start returns 2.
        return [state = state](const LocalDataCleanupLocations &, const QList<QUrl> &, const CancellationToken &token) {
            // The callback locks the mutex itself, so it is registered before this thread takes
            // the lock; run on this thread with the lock held, it would deadlock. Being declared
            // first, it is also destroyed after the lock has been released.
            const CancellationRegistration wake = token.onCancel([state] {
                std::lock_guard lock(state->mutex);
                state->changed.notify_all();
            });
            std::unique_lock lock(state->mutex);
            const int number = ++state->started;
            state->changed.notify_all();
            // Either a release or this run's own cancellation ends the wait. The predicate is
            // checked before sleeping, so a signal that came earlier is not lost.
            state->changed.wait(lock, [&] { return state->released || token.isCancelled(); });
            state->cancelledAtEnd.insert(number, token.isCancelled());
            LocalDataCleanupMeasurement measurement;
            measurement.sizes.insert(Category::logs, number);
            return measurement;
        };
    }

    // Blocks with no time limit until at least `count` measurements are inside the closure.
    // Comparing with >= lets it return at once when they started before the call.
    void waitUntilStarted(int count) const
    {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->started >= count; });
    }

    // Lasting rather than a single wake-up: `released` is never reset, so a measurement that
    // starts later does not wait either.
    void release() const
    {
        std::lock_guard lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }
};

} // namespace measurement_test

using namespace measurement_test;

// Each slot builds its own Fixture, so no test relies on files left by another.
class tst_LocalDataMeasurement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoLinksOfOneFileInOneCategoryCountOnce()
    {
        Fixture f;
        const qint64 size = allocated(f.file(u"app/Outputs/render.png"_s, 20000));
        // Two names for one inode: the expected total stays `size`, not twice that, and since both
        // links lie in the same category nothing is described as shared.
        f.hardLink(u"app/Outputs/render.png"_s, u"app/Outputs/render-copy.png"_s);
        const LocalDataCleanupMeasurement measurement = measureLocalData(f.locations(), {});
        QCOMPARE(measurement.sizes.value(Category::generatedImages), size);
        QCOMPARE(measurement.sizeDescription(Category::generatedImages), fileByteCountText(size));
        QVERIFY(measurement.presentCategories.contains(Category::generatedImages));
    }

    // One link in Outputs, the other among the logs: neither row frees the blocks, each says
    // they are shared, and choosing both counts them once.
    void aFileLinkedFromTwoCategoriesIsSharedBetweenThem()
    {
        Fixture f;
        const qint64 size = allocated(f.file(u"app/Outputs/render.png"_s, 20000));
        f.folder(u"app/Runtimes/logs"_s);
        f.hardLink(u"app/Outputs/render.png"_s, u"app/Runtimes/logs/render.log"_s);
        const qint64 other = allocated(f.file(u"app/Runtimes/logs/bridge.log"_s, 5000));
        const LocalDataCleanupMeasurement measurement = measureLocalData(f.locations(), {});

        QCOMPARE(measurement.sizes.value(Category::generatedImages), 0);
        QCOMPARE(measurement.sizes.value(Category::logs), other);
        QCOMPARE(measurement.sizeDescription(Category::generatedImages),
                 u"Zero KB, plus "_s + fileByteCountText(size) + u" shared"_s);
        QCOMPARE(measurement.sizeDescription(Category::logs),
                 fileByteCountText(other) + u", plus "_s + fileByteCountText(size) + u" shared"_s);
        QCOMPARE(measurement.selectedBytes(categories({Category::generatedImages, Category::logs})), size + other);
        QCOMPARE(measurement.selectedBytes(categories({Category::generatedImages})), 0);
    }

    void nothingThereIsEmptyAndNotPresent()
    {
        Fixture f;
        // The folder exists but holds nothing, which must still leave its category out of
        // presentCategories.
        f.folder(u"app/Outputs"_s);
        const LocalDataCleanupMeasurement measurement = measureLocalData(f.locations(), {});
        QVERIFY(measurement.presentCategories.isEmpty());
        // The -1 defaults tell a missing entry from a stored zero. QMap-style value() hands back
        // the default for an absent key, so these checks pass only if the measurement wrote an
        // explicit zero for each category.
        for (const Category category : allCases<Category>()) {
            QCOMPARE(measurement.sizes.value(category, -1), 0);
            QCOMPARE(measurement.permanentBytes.value(category, -1), 0);
            QCOMPARE(measurement.usage.value(category, usageWithBytes(-1)), LocalDataUsage());
        }
        QCOMPARE(measurement.sizeDescription(Category::generatedImages), u"Empty"_s);
        QCOMPARE(measurement.sizeDescription(Category::conversations), u"Empty"_s);
        // With no bytes found, these two categories still describe their preferences instead of
        // reading "Empty".
        QCOMPARE(measurement.sizeDescription(Category::legacyData), u"Preferences only (may hold conversations)"_s);
        QCOMPARE(measurement.sizeDescription(Category::settings), u"Keyring and preferences"_s);
    }

    // Only what a removal would act on is measured: a link counts as the link, never as what
    // it leads to, and a store that is a link is not measured at all.
    void linksAreNeverFollowed()
    {
        Fixture f;
        // One mebibyte each (1 << 20 is 1048576 bytes), far above the 3000 bytes written inside
        // Outputs, so following any of the links would show clearly in the totals.
        f.file(u"outside/huge.bin"_s, 1 << 20);
        f.file(u"outside/Chat/conversations.json"_s, 1 << 20);
        f.link(f.path(u"outside/huge.bin"_s), u"app/Outputs/link.bin"_s);
        f.link(f.path(u"outside"_s), u"app/Outputs/steps_1"_s);
        const qint64 inside = allocated(f.file(u"app/Outputs/steps_2/frame.png"_s, 3000));
        f.link(f.path(u"outside"_s), u"app/Outputs/steps_2/escape"_s);
        f.link(f.path(u"outside/Chat"_s), u"app/Chat"_s);

        const LocalDataCleanupMeasurement measurement = measureLocalData(f.locations(), {});
        // The links' own allocation is measured and added, not assumed to be zero, because file
        // systems differ in whether a link's target text takes up a block.
        const qint64 links = allocated(f.path(u"app/Outputs/link.bin"_s)) + allocated(f.path(u"app/Outputs/steps_1"_s))
                             + allocated(f.path(u"app/Outputs/steps_2/escape"_s));
        QCOMPARE(measurement.sizes.value(Category::generatedImages), inside + links);
        QCOMPARE(measurement.sizes.value(Category::conversations), 0);
        QVERIFY(!measurement.presentCategories.contains(Category::conversations));
    }

    // The loose file and the steps_1 folder both count towards the size, but only the folder's
    // bytes are expected to be permanent. The total is therefore render + steps, and the permanent
    // part is steps alone.
    void permanentBytesLeaveOutWhatGoesToTheTrash()
    {
        Fixture f;
        const qint64 render = allocated(f.file(u"app/Outputs/render.png"_s, 9000));
        const qint64 steps = allocated(f.file(u"app/Outputs/steps_1/0001.png"_s, 7000));
        const LocalDataCleanupMeasurement measurement = measureLocalData(f.locations(), {});
        QCOMPARE(measurement.sizes.value(Category::generatedImages), render + steps);
        QCOMPARE(measurement.permanentBytes.value(Category::generatedImages), steps);
    }

    void keptModelFoldersAreListedAndNotCounted()
    {
        Fixture f;
        const qint64 render = allocated(f.file(u"app/Outputs/render.png"_s, 9000));
        f.file(u"app/Outputs/models/weights.bin"_s, 1 << 16);
        f.file(u"app/Runtimes/environments/image/models/hub/weights.bin"_s, 1 << 16);
        // One kept folder sits directly in Outputs, the other two levels down in the runtimes.
        // Each holds 65536 bytes that must not appear in its category's size.
        const QList<QUrl> kept{f.url(u"app/Outputs/models"_s), f.url(u"app/Runtimes/environments/image/models"_s)};
        const LocalDataCleanupMeasurement measurement = measureLocalData(f.locations(), kept);
        QCOMPARE(measurement.sizes.value(Category::generatedImages), render);
        QCOMPARE(measurement.sizes.value(Category::managedRuntimes), 0);
        // For the runtime, the folder listed is environments/image, the parent of the kept models
        // folder: the environment is spared as a whole, not just the part that was asked for.
        QCOMPARE(measurement.keptForModelFolders,
                 (QList<QUrl>{f.url(u"app/Outputs/models"_s), f.url(u"app/Runtimes/environments/image"_s)}));
    }

    void theHarnessRefusesTheStandardLocations()
    {
        Fixture f;
        f.file(u"app/Outputs/render.png"_s);
        LocalDataCleanupLocations locations = f.locations();
        locations.refusesUnderTests = true;
        // The file is there, yet the result equals a default-constructed measurement. Clearing the
        // flag on the same locations then gives a positive size, which shows that the flag caused
        // the empty answer.
        QCOMPARE(measureLocalData(locations, {}), LocalDataCleanupMeasurement());
        locations.refusesUnderTests = false;
        QVERIFY(measureLocalData(locations, {}).sizes.value(Category::generatedImages) > 0);
    }

    // The token is cancelled before the walk begins, so the usage must equal an empty one. The
    // second call, without a token, proves that the folder does hold bytes.
    void aCancelledWalkStops()
    {
        Fixture f;
        f.file(u"app/Outputs/steps_1/a/0001.png"_s, 5000);
        CancellationSource cancelled;
        cancelled.cancel();
        QCOMPARE(measureItem(f.url(u"app/Outputs/steps_1"_s), cancelled.token()), LocalDataUsage());
        QVERIFY(measureItem(f.url(u"app/Outputs/steps_1"_s)).privateBytes > 0);
    }

    void aNewerMeasurementDiscardsTheOlderOne()
    {
        HeldMeasure held;
        LocalDataCleanupMeasurer measurer(held.measure());
        Fixture f;
        auto first = measurer.measure(f.locations(), {});
        // Waiting here fixes the numbering. Without it the second closure could enter first and
        // take number 1, and the checks on 2 and on cancelledAtEnd would depend on thread timing.
        held.waitUntilStarted(1);
        auto second = measurer.measure(f.locations(), {});
        held.waitUntilStarted(2);
        // Released only once both runs are inside the closure. The second has nothing else to wake
        // it, as its token is expected to stay uncancelled.
        held.release();
        // The first closure does return a measurement, numbered 1, but the measurer must answer
        // with none because a newer request replaced it.
        QCOMPARE(test::await(std::move(first)), std::nullopt);
        const std::optional<LocalDataCleanupMeasurement> newest = test::await(std::move(second));
        QVERIFY(newest);
        QCOMPARE(newest->sizes.value(Category::logs), 2);
        // The older walk was told to stop; the newer one was not.
        QCOMPARE(held.state->cancelledAtEnd, (QMap<int, bool>{{1, true}, {2, false}}));
    }

    void anAbandonedMeasurementAnswersNone()
    {
        HeldMeasure held;
        Fixture f;
        // Declared outside the inner block so that the task outlives the measurer that made it.
        std::optional<QCoro::Task<std::optional<LocalDataCleanupMeasurement>>> pending;
        {
            LocalDataCleanupMeasurer measurer(held.measure());
            pending = measurer.measure(f.locations(), {});
            held.waitUntilStarted(1);
        }
        // `held` is never released in this test, so the closure can finish only because destroying
        // the measurer cancelled its token. If that did not happen, this await would not complete.
        QCOMPARE(test::await(std::move(*pending)), std::nullopt);
        QCOMPARE(held.state->cancelledAtEnd, (QMap<int, bool>{{1, true}}));
    }

    void theMeasurerMeasuresOffTheMainThread()
    {
        Fixture f;
        const qint64 size = allocated(f.file(u"app/Outputs/render.png"_s, 9000));
        QThread *measuringThread = nullptr;
        LocalDataCleanupMeasurer measurer(
            [&](const LocalDataCleanupLocations &locations, const QList<QUrl> &kept, const CancellationToken &token) {
                measuringThread = QThread::currentThread();
                return measureLocalData(locations, kept, token);
            });
        const auto measurement = test::await(measurer.measure(f.locations(), {}));
        QVERIFY(measurement);
        QCOMPARE(measurement->sizes.value(Category::generatedImages), size);
        // The thread pointer is written by the closure and read only after the await has finished.
        // The null check also fails the test if the closure was never called.
        QVERIFY(measuringThread && measuringThread != QThread::currentThread());
    }

private:
    // Makes a usage that no empty folder can have, as a default that differs from LocalDataUsage()
    // when a map entry is missing.
    static LocalDataUsage usageWithBytes(qint64 bytes)
    {
        LocalDataUsage usage;
        usage.privateBytes = bytes;
        return usage;
    }
};

// Supplies main() with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_LocalDataMeasurement)
#include "tst_LocalDataMeasurement.moc"
