#pragma once

#include "ImageGalleryEntry.h"
#include "ImageGalleryStoring.h"

#include <QList>
#include <QObject>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>

namespace tessary {

// The image history's store, worked on one operation at a time on a thread of its own, in the
// order the operations were asked for: a save asked for after a load runs after it, and a
// removal after every save before it. Each outcome comes back on the thread that made the
// queue, from its event loop, and not at all once its context object is gone. The store itself
// is touched only from the worker from then on.
class ImageGalleryStoreQueue final : public QObject {
public:
    // The entries a load (or a save's read-back) gave; none for a removal. `error` is set when
    // the store threw.
    using Done = std::function<void(std::exception_ptr error, QList<ImageGalleryEntry> entries)>;
    using Work = std::function<QList<ImageGalleryEntry>(ImageGalleryStoring &store)>;

    explicit ImageGalleryStoreQueue(std::shared_ptr<ImageGalleryStoring> store);
    // Every operation asked for still runs (a save asked for just before quitting is kept);
    // their outcomes are not delivered.
    ~ImageGalleryStoreQueue() override;

    void load(QObject *context, Done done);
    // With `readBack`, the stored history is read again after the save and handed to `done`.
    void save(QList<ImageGalleryEntry> entries, bool readBack, QObject *context, Done done);
    // After every operation asked for before it; blocks until it has run. Throws the store's
    // error.
    void removeAllAndWait();

    void run(Work work, QObject *context, Done done);
    // Whether every operation asked for has run (their outcomes may still be on their way).
    bool waitForIdle(int milliseconds = -1);

private:
    std::shared_ptr<ImageGalleryStoring> m_store;
    QThreadPool m_worker;
};

} // namespace tessary
