#include "BackgroundWorkPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace tessary {

QThreadPool *backgroundWorkPool()
{
    // Never destroyed: a worker may still ask for it while statics go.
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        made->setObjectName(QStringLiteral("background-work"));
        qAddPostRoutine([] { backgroundWorkPool()->waitForDone(); });
        return made;
    }();
    return pool;
}

} // namespace tessary
