#pragma once

#include "ResearchToolsSettingsSection.h"
#include "SettingsTab.h"

#include <QWidget>

#include <functional>

class QTabWidget;

namespace tessary {

class UserDefaults;

// The Settings window: one tab per SettingsTab, showing the tab the application holds as
// selected, so the main window can choose a tab before opening it and the choice survives
// closing and reopening for the life of the process. Its text size follows the app's.
class SettingsWindow final : public QWidget {
    Q_OBJECT

public:
    using TabBinding = std::function<void(SettingsTab)>;

    // `standardDefaults` holds the text size; `selectedTab` is the application's value, and
    // `onTabChanged` writes the user's choice back to it. The Research tools tab shows its
    // section when `researchTools` has a store.
    SettingsWindow(UserDefaults &standardDefaults, SettingsTab selectedTab, TabBinding onTabChanged,
                   ResearchToolsSettingsSection::Dependencies researchTools = {}, QWidget *parent = nullptr);

    SettingsTab selectedTab() const;
    void setSelectedTab(SettingsTab tab);
    QWidget *page(SettingsTab tab) const;

    QSize sizeHint() const override;

private:
    void fitTabs();
    QTabWidget *m_tabs;
    TabBinding m_onTabChanged;
};

} // namespace tessary
