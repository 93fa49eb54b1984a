/*
 * Polls the local runtime in a coroutine: each pass awaits its steps in turn and tests the token
 * after every one, so no member is used once cancellation has fired.
 */
#include "RuntimeMonitor.h"

#include "LocalRuntimeManaging.h"

namespace tessary {

RuntimeMonitor::RuntimeMonitor(LocalRuntimeManaging &runtime, AsyncClock &clock,
                               std::function<QCoro::Task<>()> alongside)
    : m_runtime(runtime)
    , m_clock(clock)
    , m_alongside(std::move(alongside))
{}

QCoro::Task<> RuntimeMonitor::monitor(CancellationToken cancellation)
{
    if (*m_monitoring)
        co_return;
    *m_monitoring = true;
    // The local holds its own reference to the flag, so clearing it works on every exit, even
    // after the monitor is gone.
    struct ClearFlag {
        std::shared_ptr<bool> flag;
        ~ClearFlag() { *flag = false; }
    } clearFlag{m_monitoring};

    while (!cancellation.isCancelled()) {
        co_await m_runtime.refresh();
        if (cancellation.isCancelled())
            break;
        if (m_alongside) {
            co_await m_alongside();
            if (cancellation.isCancelled())
                break;
        }
        co_await m_runtime.updateOutdatedBridgeIfNeeded();
        if (cancellation.isCancelled())
            break;
        try {
            co_await m_clock.sleep(interval, cancellation);
        } catch (const CancelledError &) {
            break;
        }
    }
}

} // namespace tessary
