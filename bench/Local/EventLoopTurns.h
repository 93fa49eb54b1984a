#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

struct EventLoopTurns {
    double longestGapMs = 0; // the longest the loop went without turning
    qint64 count = 0;
};

// The event loop's turns from `start` (which is handed the flag to set once the work has
// ended) until that flag is set: a zero-interval timer stands for the interface.
inline EventLoopTurns eventLoopTurns(const std::function<void(bool *finished)> &start)
{
    EventLoopTurns turns;
    bool finished = false;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        turns.longestGapMs = std::max(turns.longestGapMs, double(now - last) / 1e6);
        last = now;
        ++turns.count;
    });
    tick.start(0);
    start(&finished);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return turns;
}

// The longest the event loop went without turning, in milliseconds (see eventLoopTurns).
inline double longestTurnGapMs(const std::function<void(bool *finished)> &start)
{
    return eventLoopTurns(start).longestGapMs;
}
