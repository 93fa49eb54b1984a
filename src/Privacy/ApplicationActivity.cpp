/*
 * Mirrors Qt's application state into a flag read at construction and then kept current by signal.
 */
#include "ApplicationActivitySource.h"

#include <QGuiApplication>

namespace tessary {

ApplicationActivity::ApplicationActivity(QObject *parent)
    : ApplicationActivitySource(parent)
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // A plain QCoreApplication, or none, fails the cast and leaves the flag at its initial true.
    if (!application)
        return;
    m_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        const bool active = state == Qt::ApplicationActive;
        // Going from inactive to hidden emits nothing, since both count as not active.
        if (m_active == active)
            return;
        m_active = active;
        Q_EMIT activeChanged(active);
    });
}

} // namespace tessary
