#include "SettingsTab.h"

namespace tessary {

QString settingsTabLabel(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::providers:
        return QStringLiteral("Providers");
    case SettingsTab::generation:
        return QStringLiteral("Generation");
    case SettingsTab::local:
        return QStringLiteral("Local");
    case SettingsTab::tools:
        return QStringLiteral("Tools");
    case SettingsTab::privacy:
        return QStringLiteral("Privacy");
    case SettingsTab::accessibility:
        return QStringLiteral("Accessibility");
    case SettingsTab::about:
        return QStringLiteral("About");
    }
    return QString();
}

} // namespace tessary
