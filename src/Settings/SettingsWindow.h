#pragma once

#include "AboutSettingsSection.h"
#include "GenerationSettingsSection.h"
#include "LocalRuntimesSettingsSection.h"
#include "ResearchToolsSettingsSection.h"
#include "SettingsTab.h"

#include <QList>
#include <QWidget>

#include <functional>

class QTabWidget;

namespace tessary {

class PrivateModeController;
class ProviderSettingsCoordinator;
class UserDefaults;

// What the Settings window's tabs work with.
struct SettingsWindowDependencies {
    // The Research tools tab shows its section when this has a store.
    ResearchToolsSettingsSection::Dependencies researchTools;
    // The Settings window's own coordinator; the Providers tab shows its rows when given.
    ProviderSettingsCoordinator *providerCoordinator = nullptr;
    // The Privacy tab exists only when a controller is given.
    PrivateModeController *privateMode = nullptr;
    AboutSettingsSection::Information about;
    // The Local tab shows its runtimes and model storage when this has a stack.
    LocalRuntimesSettingsSection::Dependencies local;
    // The Generation tab shows the default models when this has a settings store.
    GenerationSettingsSection::Dependencies generation;
};

// The Settings window: one tab per SettingsTab, showing the tab the application holds as
// selected, so the main window can choose a tab before opening it and the choice survives
// closing and reopening for the life of the process. Its text size follows the app's. A tab's
// page is built the first time it is shown, so opening the window builds only one.
class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    using TabBinding = std::function<void(SettingsTab)>;

    using Dependencies = SettingsWindowDependencies;

    // `standardDefaults` holds the text size; `selectedTab` is the application's value, and
    // `onTabChanged` writes the user's choice back to it.
    SettingsWindow(UserDefaults &standardDefaults, SettingsTab selectedTab, TabBinding onTabChanged,
                   Dependencies dependencies = {}, QWidget *parent = nullptr);
    ~SettingsWindow() override;

    // The tabs shown, in order.
    const QList<SettingsTab> &tabs() const { return m_tabOrder; }
    SettingsTab selectedTab() const;
    // Selects the tab; a tab the window does not have leaves the selection as it is.
    void setSelectedTab(SettingsTab tab);
    // The tab's page, built if it was not yet; null for a tab the window does not have.
    QWidget *page(SettingsTab tab) const;

    QSize sizeHint() const override;

private:
    QWidget *buildPage(SettingsTab tab) const;
    void fitTabs();

    UserDefaults &m_standardDefaults;
    Dependencies m_dependencies;
    QTabWidget *m_tabs;
    QList<SettingsTab> m_tabOrder;
    // Built on demand, also from const callers.
    mutable QList<QWidget *> m_pages;
    TabBinding m_onTabChanged;
};

} // namespace tessary
