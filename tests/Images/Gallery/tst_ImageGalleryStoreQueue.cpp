#include "ImageGalleryStoreQueue.h"
#include "ImageGalleryStorageError.h"
#include "TryPatience.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace tessary;
using namespace Qt::StringLiterals;

namespace {

// Notes each call with its thread; the first load waits at a gate.
class NotingStore final : public ImageGalleryStoring {
public:
    QList<ImageGalleryEntry> load() override
    {
        note(u"load"_s);
        gate.acquire();
        return entries;
    }
    void save(const QList<ImageGalleryEntry> &list) override
    {
        note(u"save %1"_s.arg(list.size()));
        if (failSaves)
            throw ImageGalleryStorageError(ImageGalleryStorageError::Case::historyTooLarge);
        entries = list;
    }
    void removeAll() override
    {
        note(u"removeAll"_s);
        entries.clear();
    }
    void note(const QString &call)
    {
        const QMutexLocker lock(&mutex);
        calls.append(call);
        threads.insert(QThread::currentThread());
    }
    QStringList noted()
    {
        const QMutexLocker lock(&mutex);
        return calls;
    }

    QSemaphore gate;
    QMutex mutex;
    QStringList calls;
    QSet<QThread *> threads;
    QList<ImageGalleryEntry> entries;
    bool failSaves = false;
};

QList<ImageGalleryEntry> entries(int count)
{
    QList<ImageGalleryEntry> out;
    for (int i = 0; i < count; ++i)
        out.append(ImageGalleryEntry{GeneratedImage{}, GeneratedImageRecipe{}});
    return out;
}

} // namespace

class tst_ImageGalleryStoreQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One at a time, in the order asked, off the calling thread; each outcome comes back on
    // the calling thread with what the store gave or threw.
    void operationsRunInOrderAndReportBack()
    {
        auto store = std::make_shared<NotingStore>();
        store->entries = entries(2);
        ImageGalleryStoreQueue queue(store);
        QObject context;
        QStringList outcomes;
        const auto note = [&outcomes](const QString &name) {
            return [&outcomes, name](const std::exception_ptr &error, const QList<ImageGalleryEntry> &read) {
                QVERIFY(QThread::currentThread() == QCoreApplication::instance()->thread());
                outcomes.append(name + (error ? u" failed"_s : u" %1"_s.arg(read.size())));
            };
        };
        queue.load(&context, note(u"load"_s));
        queue.save(entries(3), true, &context, note(u"save"_s));
        queue.save(entries(1), false, &context, note(u"plain save"_s));
        // The saves wait behind the load at its gate.
        QTRY_COMPARE_WITH_TIMEOUT(store->noted(), QStringList{u"load"_s}, test::tryPatience);
        store->gate.release(2);
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 3, test::tryPatience);
        QCOMPARE(outcomes, (QStringList{u"load 2"_s, u"save 3"_s, u"plain save 0"_s}));
        QCOMPARE(store->noted(), (QStringList{u"load"_s, u"save 3"_s, u"load"_s, u"save 1"_s}));
        QVERIFY(!store->threads.contains(QThread::currentThread()));

        store->failSaves = true;
        queue.save(entries(4), true, &context, note(u"failing save"_s));
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 4, test::tryPatience);
        QCOMPARE(outcomes.last(), u"failing save failed"_s);
        QCOMPARE(store->entries.size(), 1);
    }

    // A removal runs after every save before it; an outcome whose context is gone is dropped,
    // and a save asked for before the queue goes is still written.
    void removalWaitsForEarlierSavesAndQuittingKeepsASave()
    {
        auto store = std::make_shared<NotingStore>();
        store->gate.release(1);
        bool delivered = false;
        {
            ImageGalleryStoreQueue queue(store);
            auto context = std::make_unique<QObject>();
            queue.save(entries(2), false, context.get(),
                       [&delivered](const std::exception_ptr &, auto) { delivered = true; });
            queue.removeAllAndWait();
            QCOMPARE(store->noted(), (QStringList{u"save 2"_s, u"removeAll"_s}));
            context.reset();
            queue.save(entries(5), false, nullptr, {});
        }
        QCoreApplication::processEvents();
        QVERIFY(!delivered);
        QCOMPARE(store->noted().last(), u"save 5"_s);
        QCOMPARE(store->entries.size(), 5);
    }
};

QTEST_GUILESS_MAIN(tst_ImageGalleryStoreQueue)
#include "tst_ImageGalleryStoreQueue.moc"
