#pragma once

#include "BackgroundWorkPool.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

namespace tessary {

// Work is spread over one thread for each this many bytes of it: enough for a thread hand-off
// to pay, and no more threads than the work needs, since each keeps a heap of its own for
// what it allocates.
inline constexpr qint64 bytesPerThread = 256 * 1024;

inline int threadsFor(qint64 bytes)
{
    return int(std::min<qint64>(1 + bytes / bytesPerThread, std::numeric_limits<int>::max()));
}

// Runs `work(i)` for i in [0, count) on up to `threads` threads of the background pool and waits;
// with one, on the calling thread. So does work asked for on a thread of that pool: waiting
// there for the pool can wait for ever (a pool of one thread, on one processor, has no other).
template <class Work>
void forEachIndex(qsizetype count, int threads, Work work)
{
    const qsizetype tasks = std::min<qsizetype>(threads, count);
    if (tasks < 2 || backgroundWorkPool()->contains(QThread::currentThread())) {
        for (qsizetype i = 0; i < count; ++i)
            work(i);
        return;
    }
    // Each task takes the next index until none is left, so a long item holds up no other.
    std::atomic<qsizetype> next{0};
    std::vector<qsizetype> takers(static_cast<size_t>(tasks));
    QtConcurrent::blockingMap(backgroundWorkPool(), takers, [&next, count, &work](qsizetype) {
        for (qsizetype i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            work(i);
    });
}

} // namespace tessary
