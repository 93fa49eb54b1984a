#pragma once

#include "OutputTail.h"

#include <functional>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace tessary {

// Reads a pipe to its end on a thread of its own, keeping the last bytes in an OutputTail, so
// a child that writes without pause never takes the event loop's time. `ended` is posted to
// the event loop once, when the pipe has no writer left (or fails). Destroying the reader
// stops the thread and closes the descriptor, also while a grandchild still holds the pipe.
class PipeOutputReader {
public:
    // Takes ownership of `descriptor`, also when it throws (std::system_error: no thread).
    PipeOutputReader(int descriptor, std::function<void()> ended);
    ~PipeOutputReader();
    PipeOutputReader(const PipeOutputReader &) = delete;
    PipeOutputReader &operator=(const PipeOutputReader &) = delete;

    // The output so far, as OutputTail gives it: what the thread has read and whatever is
    // already waiting in the pipe, so output written before a child exited is never missed
    // because the thread had not got to it yet.
    QString text();

private:
    void read();
    // One read that never waits, into the tail: the bytes read, 0 when nothing is there yet,
    // -1 at the end of data or on a read error. Called with m_mutex held, so bytes keep their
    // order whichever side reads them.
    ssize_t readOnce(char *buffer, size_t size);

    int m_descriptor;
    int m_wake = -1; // an event descriptor that tells the thread to stop
    std::function<void()> m_ended;
    mutable std::mutex m_mutex;
    OutputTail m_tail;
    std::thread m_thread;
};

} // namespace tessary
