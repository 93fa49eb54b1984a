#pragma once

#include "OutputTail.h"

#include <functional>
#include <mutex>
#include <thread>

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

    // The output read so far, as OutputTail gives it.
    QString text() const;

private:
    void read();

    int m_descriptor;
    int m_wake = -1; // an event descriptor that tells the thread to stop
    std::function<void()> m_ended;
    mutable std::mutex m_mutex;
    OutputTail m_tail;
    std::thread m_thread;
};

} // namespace tessary
