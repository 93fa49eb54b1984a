#pragma once

#include <QWidget>

class QToolButton;

namespace tessary {

class PrivateImageReveals;
class PrivateModeBadge;
class PrivateModeController;

// The private-mode controls of the main window's toolbar: the Half-private toggle; while
// images are masked, the button that reveals them all or hides them again; and the Private
// Mode button, or the badge while private mode is on.
class PrivateModeToolbarControl final : public QWidget {
    Q_OBJECT

public:
    PrivateModeToolbarControl(PrivateModeController &controller, PrivateImageReveals &reveals,
                              QWidget *parent = nullptr);

    QToolButton *halfPrivateToggle() const { return m_halfPrivate; }
    QToolButton *revealAllButton() const { return m_revealAll; }
    QToolButton *privateModeButton() const { return m_privateMode; }
    PrivateModeBadge *badge() const { return m_badge; }
    // What is said as private mode turns on or off.
    static QString announcement(bool active);

private:
    void refresh();

    PrivateModeController &m_controller;
    PrivateImageReveals &m_reveals;
    QToolButton *m_halfPrivate;
    QToolButton *m_revealAll;
    QToolButton *m_privateMode;
    PrivateModeBadge *m_badge;
};

} // namespace tessary
