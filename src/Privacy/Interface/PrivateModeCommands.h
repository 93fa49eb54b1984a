#pragma once

#include <QObject>

class QAction;
class QMenu;

namespace tessary {

class PrivateModeController;

// The two private-mode menu items: Enter or Leave Private Mode (Ctrl+Shift+P) and Enter or
// Leave Half-private; their titles follow the controller.
class PrivateModeCommands final : public QObject {
    Q_OBJECT

public:
    explicit PrivateModeCommands(PrivateModeController &controller, QObject *parent = nullptr);

    QAction *privateMode() const { return m_privateMode; }
    QAction *halfPrivate() const { return m_halfPrivate; }
    void addTo(QMenu &menu) const;

private:
    void refresh();

    PrivateModeController &m_controller;
    QAction *m_privateMode;
    QAction *m_halfPrivate;
};

} // namespace tessary
