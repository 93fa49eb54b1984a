#pragma once

// The longest the interface thread keeps its event loop from turning, as a user waits for it: a
// 1 ms timer ticks while the loop turns, and the longest wall-clock stretch between two ticks is
// the longest stall, an upper bound (by a millisecond). The loop sleeps between ticks, so the
// meter leaves the processors to the work it watches. A thread blocked in fsync, a lock or a sleep counts, as
// does time the machine gave to other work. Beside it, the longest stretch of the thread's own
// processor time, which leaves those out: the two apart tell waiting from working.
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

inline double wallSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class InterfaceStallMeter {
public:
    InterfaceStallMeter()
    {
        m_tick.setInterval(1);
        m_tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { lap(); });
    }
    void start()
    {
        m_lastWall = wallSeconds();
        m_lastThread = threadSeconds();
        m_tick.start();
    }
    void stop()
    {
        lap();
        m_tick.stop();
    }
    // The longest wall-clock stall; also what a synchronous call holds, from start() to stop().
    double longestMs() const { return m_longestWall * 1000; }
    // The longest stretch of the interface thread's own processor time between two turns.
    double longestThreadMs() const { return m_longestThread * 1000; }

private:
    void lap()
    {
        const double wall = wallSeconds();
        const double thread = threadSeconds();
        m_longestWall = std::max(m_longestWall, wall - m_lastWall);
        m_longestThread = std::max(m_longestThread, thread - m_lastThread);
        m_lastWall = wall;
        m_lastThread = thread;
    }
    QTimer m_tick;
    double m_lastWall = 0;
    double m_lastThread = 0;
    double m_longestWall = 0;
    double m_longestThread = 0;
};

} // namespace tessary::bench
