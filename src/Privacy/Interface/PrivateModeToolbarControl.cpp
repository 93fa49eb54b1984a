#include "PrivateModeToolbarControl.h"

#include "AccessibilityAnnouncement.h"
#include "PrivateImageReveals.h"
#include "PrivateModeBadge.h"
#include "PrivateModeController.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QBoxLayout>
#include <QToolButton>

namespace tessary {

namespace {

QToolButton *toolbarButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A tool bar leaves its buttons out of the Tab chain; these stay reachable.
    button->setFocusPolicy(Qt::TabFocus);
    ScaledTextStyleFont::apply(*button, TextStyle::body);
    return button;
}

} // namespace

PrivateModeToolbarControl::PrivateModeToolbarControl(PrivateModeController &controller, PrivateImageReveals &reveals,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_reveals(reveals)
    , m_halfPrivate(toolbarButton(QStringLiteral("toolbar-half-private"), this))
    , m_revealAll(toolbarButton(QStringLiteral("toolbar-reveal-all-images"), this))
    , m_privateMode(toolbarButton(QStringLiteral("toolbar-private-mode"), this))
    , m_badge(new PrivateModeBadge(controller, this))
{
    setObjectName(QStringLiteral("private-mode-toolbar-control"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_halfPrivate->setCheckable(true);
    m_halfPrivate->setText(QStringLiteral("Half-private"));
    m_halfPrivate->setIcon(symbolIcon(QStringLiteral("eye.slash.circle")));
    m_halfPrivate->setToolTip(QStringLiteral(
        "Keep prompts and images saved, blur images until revealed, and cover content in the background"));
    m_halfPrivate->setAccessibleName(QStringLiteral("Half-private"));
    m_halfPrivate->setAccessibleDescription(
        QStringLiteral("Saved work is retained; images are blurred and background content is covered"));
    connect(m_halfPrivate, &QToolButton::toggled, &controller, &PrivateModeController::setHalfPrivate);
    layout->addWidget(m_halfPrivate);

    m_revealAll->setAccessibleDescription(
        QStringLiteral("Temporary visibility only; privacy settings and saved work are unchanged"));
    connect(m_revealAll, &QToolButton::clicked, this, [this] {
        if (m_reveals.allRevealed())
            m_reveals.hideAll();
        else
            m_reveals.setAllRevealed(true);
    });
    layout->addWidget(m_revealAll);

    m_privateMode->setText(QStringLiteral("Private Mode"));
    m_privateMode->setIcon(symbolIcon(QStringLiteral("eye.slash")));
    m_privateMode->setToolTip(
        QStringLiteral("Enter Private mode: nothing you create is saved on this computer (Ctrl+Shift+P)"));
    m_privateMode->setAccessibleName(QStringLiteral("Private Mode"));
    m_privateMode->setAccessibleDescription(
        QStringLiteral("Keeps new conversations, stories, and images in memory only"));
    connect(m_privateMode, &QToolButton::clicked, &controller, &PrivateModeController::toggle);
    layout->addWidget(m_privateMode);
    layout->addWidget(m_badge);

    for (const auto signal : {&PrivateModeController::isHalfPrivateChanged, &PrivateModeController::masksImagesChanged})
        connect(&controller, signal, this, &PrivateModeToolbarControl::refresh);
    connect(&reveals, &PrivateImageReveals::allRevealedChanged, this, &PrivateModeToolbarControl::refresh);
    // Entered from here or from the menu, the change is said once; the focus on the button that
    // hides moves to the badge that takes its place.
    connect(&controller, &PrivateModeController::isActiveChanged, this, [this] {
        const bool hadFocus = m_privateMode->hasFocus() || m_badge->hasFocus();
        refresh();
        if (hadFocus)
            (m_controller.isActive() ? static_cast<QWidget *>(m_badge) : m_privateMode)->setFocus(Qt::OtherFocusReason);
        AccessibilityAnnouncement::post(*this, announcement(m_controller.isActive()));
    });
    refresh();
}

QString PrivateModeToolbarControl::announcement(bool active)
{
    return active ? QStringLiteral("Private mode on. New conversations, stories, and images stay in memory only.")
                  : QStringLiteral("Private mode off.");
}

void PrivateModeToolbarControl::refresh()
{
    {
        const QSignalBlocker blocker(m_halfPrivate);
        m_halfPrivate->setChecked(m_controller.isHalfPrivate());
    }
    m_revealAll->setVisible(m_controller.masksImages());
    if (m_reveals.allRevealed()) {
        m_revealAll->setText(QStringLiteral("Hide Images"));
        m_revealAll->setIcon(symbolIcon(QStringLiteral("eye.slash")));
        m_revealAll->setToolTip(QStringLiteral("Blur all images again"));
        m_revealAll->setAccessibleName(QStringLiteral("Hide all images"));
    } else {
        m_revealAll->setText(QStringLiteral("Reveal All"));
        m_revealAll->setIcon(symbolIcon(QStringLiteral("eye")));
        m_revealAll->setToolTip(QStringLiteral("Show all images until Tessary goes into the background"));
        m_revealAll->setAccessibleName(QStringLiteral("Reveal all images"));
    }
    m_privateMode->setVisible(!m_controller.isActive());
}

} // namespace tessary
