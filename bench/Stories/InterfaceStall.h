#pragma once

// The longest the interface thread works without turning its event loop, in processor time of
// that thread (so other work on the machine does not count): a zero-interval timer ticks at
// every turn, and the longest stretch between two ticks is the longest stall, an upper bound.
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace tessary::bench {

inline double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class InterfaceStallMeter {
public:
    InterfaceStallMeter()
    {
        m_tick.setInterval(0);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { lap(); });
    }
    void start()
    {
        m_last = threadSeconds();
        m_tick.start();
    }
    void stop()
    {
        lap();
        m_tick.stop();
    }
    // Also what a synchronous call holds, measured from start() to stop().
    double longestMs() const { return m_longest * 1000; }

private:
    void lap()
    {
        const double now = threadSeconds();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_tick;
    double m_last = 0;
    double m_longest = 0;
};

} // namespace tessary::bench
