#pragma once

#include <QString>

#include <array>

namespace tessary {

// The Settings window's tabs, in the order it shows them.
enum class SettingsTab { providers, generation, local, tools, privacy, accessibility, about };

inline constexpr std::array<SettingsTab, 7> allSettingsTabs{
    SettingsTab::providers, SettingsTab::generation,    SettingsTab::local, SettingsTab::tools,
    SettingsTab::privacy,   SettingsTab::accessibility, SettingsTab::about};

// The tab's label: "Providers", "Generation", …
QString settingsTabLabel(SettingsTab tab);

} // namespace tessary
