#pragma once

#include <coroutine>
#include <functional>

namespace tessary {

// Runs `work` from the main thread's event loop, after the current call has returned.
// Coroutines are resumed this way, never from inside the call that made them ready, so a
// producer is never re-entered by its consumer.
void postToEventLoop(std::function<void()> work);

inline void resumeFromEventLoop(std::coroutine_handle<> handle)
{
    postToEventLoop([handle] { handle.resume(); });
}

} // namespace tessary
