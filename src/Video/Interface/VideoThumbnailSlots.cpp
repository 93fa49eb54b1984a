#include "VideoThumbnailSlots.h"

#include <QTimer>

namespace tessary {

namespace {

// Suspends until the slots resume the waiter; its state lives behind a shared pointer
// because the compiler may copy the awaiter.
class SlotAwaiter {
public:
    explicit SlotAwaiter(std::shared_ptr<VideoThumbnailSlots::WaitState> state)
        : m_state(std::move(state))
    {}
    bool await_ready() const noexcept { return m_state->resumed; }
    void await_suspend(std::coroutine_handle<> handle) { m_state->handle = handle; }
    void await_resume() const
    {
        if (m_state->cancelled)
            throw CancelledError();
    }

private:
    std::shared_ptr<VideoThumbnailSlots::WaitState> m_state;
};

} // namespace

VideoThumbnailSlots::VideoThumbnailSlots()
    : m_context(std::make_unique<QObject>())
{}

VideoThumbnailSlots::~VideoThumbnailSlots()
{
    const QList<Waiter> waiting = std::exchange(m_waiting, {});
    m_context.reset();
    for (const Waiter &waiter : waiting) {
        waiter.state->resumed = true;
        waiter.state->cancelled = true;
        if (waiter.state->handle)
            waiter.state->handle.resume();
    }
}

VideoThumbnailSlots &VideoThumbnailSlots::shared()
{
    static VideoThumbnailSlots *slots = new VideoThumbnailSlots; // never replaced, never destroyed
    return *slots;
}

QCoro::Task<> VideoThumbnailSlots::acquire(CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    if (m_active < limit) {
        ++m_active;
        co_return;
    }
    const QUuid id = QUuid::createUuid();
    auto state = std::make_shared<WaitState>();
    m_waiting.append({id, state});
    // A cancellation may come from any thread: it reaches the line through the event loop.
    QObject *context = m_context.get();
    CancellationRegistration registration = cancellation.onCancel([this, context, id] {
        QMetaObject::invokeMethod(
            context, [this, id] { cancelWaiter(id); }, Qt::QueuedConnection);
    });
    SlotAwaiter awaiter(state);
    co_await awaiter;
}

void VideoThumbnailSlots::release()
{
    if (m_waiting.isEmpty()) {
        if (m_active > 0)
            --m_active;
        return;
    }
    const Waiter first = m_waiting.takeFirst();
    resume(first.state, false);
}

void VideoThumbnailSlots::cancelWaiter(const QUuid &id)
{
    for (qsizetype index = 0; index < m_waiting.size(); ++index) {
        if (m_waiting.at(index).id == id) {
            const Waiter waiter = m_waiting.takeAt(index);
            resume(waiter.state, true);
            return;
        }
    }
}

QList<QUuid> VideoThumbnailSlots::waitingIdentifiers() const
{
    QList<QUuid> ids;
    for (const Waiter &waiter : m_waiting)
        ids.append(waiter.id);
    return ids;
}

void VideoThumbnailSlots::resume(const std::shared_ptr<WaitState> &state, bool cancelled)
{
    state->resumed = true;
    state->cancelled = cancelled;
    QTimer::singleShot(0, m_context.get(), [state] {
        if (state->handle)
            state->handle.resume();
    });
}

} // namespace tessary
