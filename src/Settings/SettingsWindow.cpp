#include "SettingsWindow.h"

#include "AccessibilitySettingsSection.h"
#include "AppTextSizeModifier.h"
#include "ResearchToolsSettingsSection.h"
#include "SymbolIcon.h"
#include "UnavailablePage.h"

#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace tessary {

namespace {

QString symbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::providers:
        return QStringLiteral("key.fill");
    case SettingsTab::generation:
        return QStringLiteral("wand.and.stars");
    case SettingsTab::local:
        return QStringLiteral("internaldrive");
    case SettingsTab::tools:
        return QStringLiteral("wrench.and.screwdriver");
    case SettingsTab::privacy:
        return QStringLiteral("eye.slash");
    case SettingsTab::accessibility:
        return QStringLiteral("accessibility");
    case SettingsTab::about:
        return QStringLiteral("info.circle");
    }
    return QString();
}

// The tabs whose settings sections have not been built into this app yet say so.
QString unavailableLine(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::providers:
        return QStringLiteral("Provider settings are not available yet.");
    case SettingsTab::generation:
        return QStringLiteral("Default model settings are not available yet.");
    case SettingsTab::local:
        return QStringLiteral("Local runtime settings are not available yet.");
    case SettingsTab::tools:
        return QStringLiteral("Research tool settings are not available yet.");
    case SettingsTab::privacy:
        return QStringLiteral("Private mode settings are not available yet.");
    case SettingsTab::about:
        return QStringLiteral("The About page is not available yet.");
    case SettingsTab::accessibility:
        break;
    }
    return QString();
}

// A top-level QWidget reads as a "filler"; this one is a window.
QAccessibleInterface *settingsWindowAccessibleFactory(const QString &, QObject *object)
{
    if (auto *window = qobject_cast<SettingsWindow *>(object))
        return new QAccessibleWidget(window, QAccessible::Window);
    return nullptr;
}

} // namespace

SettingsWindow::SettingsWindow(UserDefaults &standardDefaults, SettingsTab selectedTab, TabBinding onTabChanged,
                               ResearchToolsSettingsSection::Dependencies researchTools, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_tabs(new QTabWidget(this))
    , m_onTabChanged(std::move(onTabChanged))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(settingsWindowAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("settings-window"));
    setWindowTitle(QStringLiteral("Settings"));
    setAccessibleName(windowTitle());
    // Escape and Ctrl+W close it, as they close any settings window.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto *shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    setMinimumSize(640, 480);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    m_tabs->setDocumentMode(true);
    m_tabs->setAccessibleName(QStringLiteral("Settings sections"));
    for (SettingsTab tab : allSettingsTabs) {
        QWidget *page = nullptr;
        if (tab == SettingsTab::tools && researchTools.store)
            page = new ResearchToolsSettingsSection(std::move(researchTools));
        else if (tab == SettingsTab::accessibility)
            page = new AccessibilitySettingsSection(standardDefaults);
        else
            page = new UnavailablePage(unavailableLine(tab));
        page->setObjectName(QStringLiteral("settings-tab-") + settingsTabLabel(tab).toLower());
        m_tabs->addTab(page, symbolIcon(symbol(tab)), settingsTabLabel(tab));
    }
    setSelectedTab(selectedTab);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        if (m_onTabChanged)
            m_onTabChanged(this->selectedTab());
    });
    auto *modifier = new AppTextSizeModifier(*this, standardDefaults);
    // Larger text widens the tabs; the window widens with them so every tab stays in view.
    connect(modifier, &AppTextSizeModifier::textScaleChanged, this,
            [this] { QTimer::singleShot(0, this, &SettingsWindow::fitTabs); });
    fitTabs();
}

void SettingsWindow::fitTabs()
{
    const int needed = std::max(640, m_tabs->tabBar()->sizeHint().width());
    setMinimumWidth(needed);
    if (width() < needed)
        resize(needed, height());
}

SettingsTab SettingsWindow::selectedTab() const
{
    return allSettingsTabs[size_t(std::max(0, m_tabs->currentIndex()))];
}

void SettingsWindow::setSelectedTab(SettingsTab tab)
{
    m_tabs->setCurrentIndex(int(tab));
}

QWidget *SettingsWindow::page(SettingsTab tab) const
{
    return m_tabs->widget(int(tab));
}

QSize SettingsWindow::sizeHint() const
{
    return QSize(720, 640);
}

} // namespace tessary
