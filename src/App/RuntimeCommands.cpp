#include "RuntimeCommands.h"

#include "LocalRuntimeManaging.h"

#include <QAction>
#include <QMenu>

namespace tessary {

RuntimeCommands::RuntimeCommands(LocalRuntimeManaging *runtime, std::function<void()> refreshServices, QObject *parent)
    : QObject(parent)
    , m_runtime(runtime)
    , m_refresh(new QAction(QStringLiteral("Refresh Services"), this))
{
    m_refresh->setObjectName(QStringLiteral("refresh-services"));
    m_refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(m_refresh, &QAction::triggered, this, [refreshServices = std::move(refreshServices)] {
        if (refreshServices)
            refreshServices();
    });
    if (!m_runtime)
        return;

    m_setUp = new QAction(QStringLiteral("Set Up Local Runtime"), this);
    m_setUp->setObjectName(QStringLiteral("set-up-local-runtime"));
    m_setUp->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    connect(m_setUp, &QAction::triggered, this, [this] { m_runtime->setUpLocalRuntime(); });

    m_startOrStop = new QAction(this);
    m_startOrStop->setObjectName(QStringLiteral("start-stop-kelvo"));
    m_startOrStop->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    connect(m_startOrStop, &QAction::triggered, this, [this] {
        // The health may have changed since the title was drawn: read it again now.
        if (m_runtime->bridgeIsUp())
            m_runtime->stopBridge();
        else
            m_runtime->setUpLocalRuntime();
        updateTitles();
    });
    updateTitles();
}

void RuntimeCommands::updateTitles()
{
    if (m_startOrStop)
        m_startOrStop->setText(m_runtime->bridgeIsUp() ? QStringLiteral("Stop Kelvo") : QStringLiteral("Start Kelvo"));
}

void RuntimeCommands::addTo(QMenu &menu)
{
    if (m_setUp)
        menu.addAction(m_setUp);
    if (m_startOrStop)
        menu.addAction(m_startOrStop);
    menu.addAction(m_refresh);
    connect(&menu, &QMenu::aboutToShow, this, &RuntimeCommands::updateTitles);
}

} // namespace tessary
