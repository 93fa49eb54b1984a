#include "SettingsWindow.h"

#include "AccessibilityAnnouncement.h"
#include "AccessibilitySettingsSection.h"
#include "AppTextSizeModifier.h"
#include "ButtonKeyboardActivation.h"
#include "PrivateModeSettingsSection.h"
#include "ProviderSettingsSection.h"
#include "ResearchToolsSettingsSection.h"
#include "SymbolIcon.h"
#include "UnavailablePage.h"

#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <cmath>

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
    case SettingsTab::about:
        return QStringLiteral("The About page is not available yet.");
    case SettingsTab::privacy:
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
                               Dependencies dependencies, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_standardDefaults(standardDefaults)
    , m_dependencies(std::move(dependencies))
    , m_tabs(new QTabWidget(this))
    , m_onTabChanged(std::move(onTabChanged))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(settingsWindowAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("settings-window"));
    ButtonKeyboardActivation::install();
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
        if (tab == SettingsTab::privacy && !m_dependencies.privateMode)
            continue;
        // An empty holder per tab; the page itself comes when the tab is first shown.
        auto *holder = new QWidget;
        holder->setObjectName(QStringLiteral("settings-tab-") + settingsTabLabel(tab).toLower());
        auto *holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        m_tabOrder.append(tab);
        m_pages.append(nullptr);
        m_tabs->addTab(holder, symbolIcon(symbol(tab)), settingsTabLabel(tab));
    }
    setSelectedTab(selectedTab);
    page(this->selectedTab());
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        const SettingsTab tab = this->selectedTab();
        QWidget *content = page(tab);
        // Switching to Generation loads its lists once more, beside the page's own load.
        if (tab == SettingsTab::generation)
            if (auto *generation = qobject_cast<GenerationSettingsSection *>(content))
                generation->startLoad();
        if (m_onTabChanged)
            m_onTabChanged(tab);
        // Ctrl+Tab changes the tab without moving the focus to it: the tab chosen is said. An
        // arrow on the tab bar moves the focus to the tab, which says itself.
        const bool byControlTab = QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
        if (isVisible() && (byControlTab || !m_tabs->tabBar()->hasFocus()))
            AccessibilityAnnouncement::post(*m_tabs, settingsTabLabel(tab) + QStringLiteral(" tab"));
    });
    auto *modifier = new AppTextSizeModifier(*this, standardDefaults);
    // Larger text widens the tabs; the window widens with them so every tab stays in view.
    // The tabs' symbols grow with their labels.
    const auto fitTabSymbols = [this, modifier] {
        const int side = int(std::lround(16 * modifier->scale()));
        m_tabs->setIconSize(QSize(side, side));
    };
    connect(modifier, &AppTextSizeModifier::textScaleChanged, this, [this, fitTabSymbols] {
        fitTabSymbols();
        QTimer::singleShot(0, this, &SettingsWindow::fitTabs);
    });
    fitTabSymbols();
    fitTabs();
}

SettingsWindow::~SettingsWindow() = default;

QWidget *SettingsWindow::buildPage(SettingsTab tab) const
{
    switch (tab) {
    case SettingsTab::providers:
        if (m_dependencies.providerCoordinator)
            return new ProviderSettingsSection(*m_dependencies.providerCoordinator,
                                               m_dependencies.researchTools.privacyPolicy);
        break;
    case SettingsTab::tools:
        if (m_dependencies.researchTools.store)
            return new ResearchToolsSettingsSection(m_dependencies.researchTools);
        break;
    case SettingsTab::privacy:
        if (m_dependencies.privateMode)
            return new PrivateModeSettingsSection(*m_dependencies.privateMode);
        break;
    case SettingsTab::accessibility:
        return new AccessibilitySettingsSection(m_standardDefaults);
    case SettingsTab::about:
        return new AboutSettingsSection(m_dependencies.about);
    case SettingsTab::local:
        if (m_dependencies.local.stack)
            return new LocalRuntimesSettingsSection(m_dependencies.local);
        break;
    case SettingsTab::generation:
        if (m_dependencies.generation.settings && m_dependencies.generation.availableModels)
            return new GenerationSettingsSection(m_dependencies.generation);
        break;
    }
    return new UnavailablePage(unavailableLine(tab));
}

QWidget *SettingsWindow::page(SettingsTab tab) const
{
    const qsizetype index = m_tabOrder.indexOf(tab);
    if (index < 0)
        return nullptr;
    if (!m_pages[index]) {
        QWidget *holder = m_tabs->widget(int(index));
        QWidget *content = buildPage(tab);
        content->setParent(holder);
        holder->layout()->addWidget(content);
        m_pages[index] = content;
    }
    return m_pages[index];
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
    return m_tabOrder.value(std::max(0, m_tabs->currentIndex()), SettingsTab::providers);
}

void SettingsWindow::setSelectedTab(SettingsTab tab)
{
    const qsizetype index = m_tabOrder.indexOf(tab);
    if (index >= 0)
        m_tabs->setCurrentIndex(int(index));
}

QSize SettingsWindow::sizeHint() const
{
    return QSize(720, 640);
}

} // namespace tessary
