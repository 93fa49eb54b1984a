#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>

// The longest the event loop went without turning, in milliseconds, from `start` (which is
// handed the flag to set once the work has ended) until that flag is set: a zero-interval
// timer stands for the interface.
inline double longestTurnGapMs(const std::function<void(bool *finished)> &start)
{
    double longest = 0;
    bool finished = false;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, double(now - last) / 1e6);
        last = now;
    });
    tick.start(0);
    start(&finished);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return longest;
}
