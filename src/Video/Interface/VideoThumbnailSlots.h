#pragma once

#include <QCoro/QCoroTask>

#include "Cancellation.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <coroutine>
#include <memory>

namespace tessary {

// Lets at most two poster extractions run at once in the whole application; the others wait
// in line, first come first served. Lives on the main thread; a waiter is resumed from the
// event loop, either holding a slot or with CancelledError.
class VideoThumbnailSlots final {
public:
    static constexpr int limit = 2;

    VideoThumbnailSlots();
    // Waiters still in line are resumed with CancelledError.
    ~VideoThumbnailSlots();
    VideoThumbnailSlots(const VideoThumbnailSlots &) = delete;
    VideoThumbnailSlots &operator=(const VideoThumbnailSlots &) = delete;

    static VideoThumbnailSlots &shared();

    // Returns holding a slot. Throws CancelledError, holding nothing, when `cancellation` fires
    // first (at once when it already has). A slot handed over just as the cancellation fired
    // is held: the caller checks its cancellation and releases it.
    QCoro::Task<> acquire(CancellationToken cancellation = {});
    // Gives a slot up: to the first waiter when there is one, so `active` stays.
    void release();
    // Takes a waiter out of the line with CancelledError; nothing when it no longer waits.
    void cancelWaiter(const QUuid &id);

    int active() const { return m_active; }
    QList<QUuid> waitingIdentifiers() const;

    struct WaitState {
        std::coroutine_handle<> handle;
        bool resumed = false;
        bool cancelled = false;
    };

private:
    struct Waiter {
        QUuid id;
        std::shared_ptr<WaitState> state;
    };
    void resume(const std::shared_ptr<WaitState> &state, bool cancelled);

    int m_active = 0;
    QList<Waiter> m_waiting;
    // The context of the posted resumptions and cancellations: gone with the slots.
    std::unique_ptr<QObject> m_context;
};

} // namespace tessary
