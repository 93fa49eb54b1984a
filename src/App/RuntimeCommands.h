#pragma once

#include <QObject>

#include <functional>

class QAction;
class QMenu;

namespace tessary {

class LocalRuntimeManaging;

// The application menu's local runtime items: "Set Up Local Runtime" (Ctrl+Shift+U), "Start
// Kelvo" or "Stop Kelvo" as the bridge's health says (Ctrl+Shift+B), and "Refresh Services"
// (Ctrl+R). No item is ever disabled; a busy runtime ignores a second request itself.
class RuntimeCommands final : public QObject {
    Q_OBJECT

public:
    // Without a runtime manager only "Refresh Services" exists. `refreshServices` starts
    // the refresh and returns at once.
    RuntimeCommands(LocalRuntimeManaging *runtime, std::function<void()> refreshServices, QObject *parent = nullptr);

    QAction *setUpLocalRuntime() const { return m_setUp; }
    QAction *startOrStopKelvo() const { return m_startOrStop; }
    QAction *refreshServices() const { return m_refresh; }

    // Re-reads the health flag for the bridge item's title; the menu does this as it opens.
    void updateTitles();
    void addTo(QMenu &menu);

private:
    LocalRuntimeManaging *m_runtime;
    QAction *m_setUp = nullptr;
    QAction *m_startOrStop = nullptr;
    QAction *m_refresh;
};

} // namespace tessary
