#include "PrivateModeCommands.h"

#include "PrivateModeController.h"

#include <QAction>
#include <QMenu>

namespace tessary {

PrivateModeCommands::PrivateModeCommands(PrivateModeController &controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_privateMode(new QAction(this))
    , m_halfPrivate(new QAction(this))
{
    m_privateMode->setObjectName(QStringLiteral("menu-private-mode"));
    m_privateMode->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    m_halfPrivate->setObjectName(QStringLiteral("menu-half-private"));
    connect(m_privateMode, &QAction::triggered, &controller, &PrivateModeController::toggle);
    connect(m_halfPrivate, &QAction::triggered, this,
            [this] { m_controller.setHalfPrivate(!m_controller.isHalfPrivate()); });
    connect(&controller, &PrivateModeController::isActiveChanged, this, &PrivateModeCommands::refresh);
    connect(&controller, &PrivateModeController::isHalfPrivateChanged, this, &PrivateModeCommands::refresh);
    refresh();
}

void PrivateModeCommands::addTo(QMenu &menu) const
{
    menu.addSeparator();
    menu.addAction(m_privateMode);
    menu.addAction(m_halfPrivate);
}

void PrivateModeCommands::refresh()
{
    m_privateMode->setText(m_controller.isActive() ? QStringLiteral("Leave Private Mode")
                                                   : QStringLiteral("Enter Private Mode"));
    m_halfPrivate->setText(m_controller.isHalfPrivate() ? QStringLiteral("Leave Half-private")
                                                        : QStringLiteral("Enter Half-private"));
}

} // namespace tessary
