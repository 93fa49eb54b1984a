#pragma once

#include "AsyncStream.h"
#include "ImageGenerationEvent.h"
#include "TaskHandle.h"

#include <QHashFunctions>

#include <initializer_list>
#include <mutex>
#include <optional>

namespace tessary {

// How a generation stream ended.
enum class ImageGenerationTerminal { completed, cancelled, failed, consumerTerminated };

inline size_t qHash(ImageGenerationTerminal terminal, size_t seed = 0) noexcept
{
    return ::qHash(int(terminal), seed);
}

// How one generation stream ended: set once, by whoever comes first (the producer, the
// request's token or the consumer going away).
class ImageGenerationTerminalState {
public:
    // Stores `terminal` unless one is recorded; true when this call stored it.
    bool record(ImageGenerationTerminal terminal);
    // Hands the events to the stream while no terminal is recorded (under the lock, so none
    // follows a terminal); false, and nothing handed on, once one is.
    bool yieldIfOpen(const AsyncStream<ImageGenerationEvent>::Continuation &out,
                     std::initializer_list<ImageGenerationEvent> events);
    bool yieldIfOpen(const AsyncStream<ImageGenerationEvent>::Continuation &out, QList<ImageGenerationEvent> events);
    std::optional<ImageGenerationTerminal> terminal() const;

private:
    mutable std::mutex m_mutex;
    std::optional<ImageGenerationTerminal> m_terminal;
};

// The producer task of one generation stream, so that a cancellation reaches it whether it
// comes before the task is attached or after, and never once the producer has ended.
class ImageGenerationTaskBox {
public:
    // Keeps `task` unless the box is finished; cancels it at once when a cancellation is pending.
    void attach(TaskHandle task);
    // Remembers the cancellation and cancels the task, if one is attached.
    void cancel();
    // The producer has ended: later cancellations and attachments reach nothing.
    void finish();
    bool isCancellationPending() const;

private:
    mutable std::mutex m_mutex;
    std::optional<TaskHandle> m_task;
    bool m_pendingCancellation = false;
    bool m_finished = false;
};

// Runs `work` now on the main thread, or posts it there from any other thread: the streams
// and tasks of a generation live on the main thread, their tokens may fire anywhere.
void runOnMainThread(std::function<void()> work);

} // namespace tessary
