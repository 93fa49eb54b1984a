/*
 * Settles the races between a render's producer, its cancellation and its consumer. One object
 * records the first terminal and gates events on it; the other keeps the producer's task and
 * passes a cancel on to it through the main thread. Each has its own mutex and neither updates the
 * other, so callers must drive both.
 */
#include "ImageGenerationStreamState.h"

#include "EventLoop.h"

#include <QCoreApplication>
#include <QThread>

namespace tessary {

bool ImageGenerationTerminalState::record(ImageGenerationTerminal terminal)
{
    std::lock_guard lock(m_mutex);
    if (m_terminal)
        return false;
    m_terminal = terminal;
    return true;
}

bool ImageGenerationTerminalState::yieldIfOpen(const AsyncStream<ImageGenerationEvent>::Continuation &out,
                                               std::initializer_list<ImageGenerationEvent> events)
{
    std::lock_guard lock(m_mutex);
    if (m_terminal)
        return false;
    // record() on another thread waits for this lock, so a terminal cannot split a batch. The
    // mutex is not recursive: a yield that called back into this object would deadlock.
    for (const ImageGenerationEvent &event : events)
        out.yield(event);
    return true;
}

bool ImageGenerationTerminalState::yieldIfOpen(const AsyncStream<ImageGenerationEvent>::Continuation &out,
                                               QList<ImageGenerationEvent> events)
{
    std::lock_guard lock(m_mutex);
    if (m_terminal)
        return false;
    for (ImageGenerationEvent &event : events)
        out.yield(std::move(event));
    return true;
}

std::optional<ImageGenerationTerminal> ImageGenerationTerminalState::terminal() const
{
    std::lock_guard lock(m_mutex);
    return m_terminal;
}

void ImageGenerationTaskBox::attach(TaskHandle task)
{
    bool cancelNow = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return;
        m_task = task;
        // Covers a cancel that came first: cancel() found no task and only set the flag, which is
        // picked up here.
        cancelNow = m_pendingCancellation;
    }
    if (cancelNow)
        runOnMainThread([task] { task.cancel(); });
}

void ImageGenerationTaskBox::cancel()
{
    std::optional<TaskHandle> taken;
    {
        std::lock_guard lock(m_mutex);
        m_pendingCancellation = true;
        taken = m_task;
    }
    // Done after the unlock, because on the main thread the work runs at once and may need this
    // mutex again through finish().
    if (taken)
        runOnMainThread([task = *taken] { task.cancel(); });
}

void ImageGenerationTaskBox::finish()
{
    std::optional<TaskHandle> dropped; // released outside the lock
    // Declared after `dropped`, so it is destroyed first and the mutex is free when the task
    // handle goes.
    std::lock_guard lock(m_mutex);
    m_finished = true;
    dropped = std::exchange(m_task, std::nullopt);
}

bool ImageGenerationTaskBox::isCancellationPending() const
{
    std::lock_guard lock(m_mutex);
    return m_pendingCancellation;
}

void runOnMainThread(std::function<void()> work)
{
    const QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, so the work runs on
    // the caller's thread.
    if (!app || QThread::currentThread() == app->thread())
        work();
    else
        postToEventLoop(std::move(work));
}

} // namespace tessary
