// The image history's store on a worker thread, one operation at a time, in order.
#include "ImageGalleryStoreQueue.h"

#include <QPointer>

namespace tessary {

ImageGalleryStoreQueue::ImageGalleryStoreQueue(std::shared_ptr<ImageGalleryStoring> store)
    : m_store(std::move(store))
{
    // One thread and a first-in first-out queue: the operations run in the order asked.
    m_worker.setMaxThreadCount(1);
    m_worker.setObjectName(QStringLiteral("image-gallery-store"));
}

ImageGalleryStoreQueue::~ImageGalleryStoreQueue()
{
    m_worker.waitForDone();
}

void ImageGalleryStoreQueue::run(Work work, QObject *context, Done done)
{
    m_worker.start([this, store = m_store, work = std::move(work), context = QPointer<QObject>(context),
                    done = std::move(done)]() mutable {
        std::exception_ptr error;
        QList<ImageGalleryEntry> entries;
        try {
            entries = work(*store);
        } catch (...) {
            error = std::current_exception();
        }
        if (!done)
            return;
        // Posted to the queue, which outlives every job; the context is checked on its own
        // thread.
        QMetaObject::invokeMethod(
            this,
            [context, done = std::move(done), error, entries = std::move(entries)]() mutable {
                if (context)
                    done(error, std::move(entries));
            },
            Qt::QueuedConnection);
    });
}

void ImageGalleryStoreQueue::load(QObject *context, Done done)
{
    run([](ImageGalleryStoring &store) { return store.load(); }, context, std::move(done));
}

void ImageGalleryStoreQueue::save(QList<ImageGalleryEntry> entries, bool readBack, QObject *context, Done done)
{
    run(
        [entries = std::move(entries), readBack](ImageGalleryStoring &store) {
            store.save(entries);
            return readBack ? store.load() : QList<ImageGalleryEntry>{};
        },
        context, std::move(done));
}

void ImageGalleryStoreQueue::removeAllAndWait()
{
    std::exception_ptr failure;
    m_worker.start([store = m_store, &failure] {
        try {
            store->removeAll();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    m_worker.waitForDone();
    if (failure)
        std::rethrow_exception(failure);
}

bool ImageGalleryStoreQueue::waitForIdle(int milliseconds)
{
    return m_worker.waitForDone(milliseconds);
}

} // namespace tessary
