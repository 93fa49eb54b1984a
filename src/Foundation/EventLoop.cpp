#include "EventLoop.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tessary {

void postToEventLoop(std::function<void()> work)
{
    QCoreApplication *app = QCoreApplication::instance();
    Q_ASSERT_X(app, "postToEventLoop", "needs a QCoreApplication");
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace tessary
