#include "PrivateModeSettingsSection.h"

#include "CheckBoxIndicator.h"
#include "PrivateModeController.h"
#include "ScaledTextStyleFont.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>

namespace tessary {

namespace {

QLabel *text(const QString &content, TextStyle style, bool secondary, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*label, style);
    return label;
}

QCheckBox *toggle(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(objectName);
    ScaledTextStyleFont::apply(*box, TextStyle::body);
    return box;
}

} // namespace

PrivateModeSettingsSection::PrivateModeSettingsSection(PrivateModeController &controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("settings-privacy"));
    // At the largest text sizes the page scrolls rather than squeezing its rows.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    layout->addWidget(text(QStringLiteral("Saved-work visibility"), TextStyle::headline, false, content));
    m_halfPrivate = toggle(QStringLiteral("Half-private"), QStringLiteral("settings-half-private"), content);
    layout->addWidget(m_halfPrivate);
    layout->addWidget(text(QStringLiteral("Prompts, images, and history are still saved. Images stay blurred until "
                                          "revealed, and the workspace is covered when the app is in the background. "
                                          "Returning to the app blurs revealed images again."),
                           TextStyle::caption, true, content));

    layout->addSpacing(12);
    layout->addWidget(text(QStringLiteral("Private Mode"), TextStyle::headline, false, content));
    m_hidesFromCapture = toggle(QStringLiteral("Hide windows from screenshots, recording, and screen sharing"),
                                QStringLiteral("settings-private-hides-from-capture"), content);
    layout->addWidget(m_hidesFromCapture);
    if (!controller.canHideWindowsFromCapture()) {
        // Nothing may claim the windows are hidden when the desktop cannot do it.
        m_hidesFromCapture->setEnabled(false);
        m_hidesFromCapture->setAccessibleDescription(captureUnavailableNote());
        QLabel *note = text(captureUnavailableNote(), TextStyle::caption, true, content);
        note->setObjectName(QStringLiteral("settings-private-capture-unavailable"));
        note->setContentsMargins(24, 0, 0, 0);
        layout->addWidget(note);
    }
    m_shields = toggle(QStringLiteral("Cover the workspace while Tessary is in the background"),
                       QStringLiteral("settings-private-shields"), content);
    layout->addWidget(m_shields);
    m_masksImages = toggle(QStringLiteral("Blur generated images until revealed"),
                           QStringLiteral("settings-private-masks-images"), content);
    layout->addWidget(m_masksImages);
    layout->addWidget(text(QStringLiteral("Private mode keeps new conversations, stories, and images in memory only; "
                                          "your saved work is set aside and comes back when you leave. Images you "
                                          "want to keep need “Save…”. Cloud providers you choose still receive what "
                                          "you send. Turn it on from the toolbar or with Ctrl+Shift+P."),
                           TextStyle::caption, true, content));
    layout->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);

    connect(m_halfPrivate, &QCheckBox::toggled, &controller, &PrivateModeController::setHalfPrivate);
    for (QCheckBox *box : {m_hidesFromCapture, m_shields, m_masksImages})
        connect(box, &QCheckBox::toggled, this, &PrivateModeSettingsSection::storePreferences);
    // The boxes grow with the text, as the window's other check boxes do.
    for (QCheckBox *box : {m_halfPrivate, m_hidesFromCapture, m_shields, m_masksImages}) {
        fitCheckBoxIndicator(*box);
        box->installEventFilter(this);
    }
    connect(&controller, &PrivateModeController::isHalfPrivateChanged, this, &PrivateModeSettingsSection::refresh);
    connect(&controller, &PrivateModeController::preferencesChanged, this, &PrivateModeSettingsSection::refresh);
    refresh();
}

void PrivateModeSettingsSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The page is built before it joins its window (and polished on the way, which would keep
    // the texts at the size they had then): it takes the window's text size when it does.
    if (event->type() == QEvent::ParentChange) {
        for (QWidget *child : findChildren<QWidget *>())
            ScaledTextStyleFont::refresh(*child);
    }
}

bool PrivateModeSettingsSection::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        if (auto *box = qobject_cast<QCheckBox *>(watched))
            fitCheckBoxIndicator(*box);
    }
    return QWidget::eventFilter(watched, event);
}

void PrivateModeSettingsSection::refresh()
{
    const PrivateModePreferences &preferences = m_controller.preferences();
    const std::pair<QCheckBox *, bool> states[] = {
        {m_halfPrivate, m_controller.isHalfPrivate()},
        // Shown off where it cannot work, whatever is stored for a desktop that can.
        {m_hidesFromCapture, preferences.hidesWindowsFromCapture && m_controller.canHideWindowsFromCapture()},
        {m_shields, preferences.shieldsWhenInactive},
        {m_masksImages, preferences.masksImagesOnScreen}};
    for (const auto &[box, checked] : states) {
        const QSignalBlocker blocker(box);
        box->setChecked(checked);
    }
}

void PrivateModeSettingsSection::storePreferences()
{
    PrivateModePreferences preferences = m_controller.preferences();
    if (m_hidesFromCapture->isEnabled())
        preferences.hidesWindowsFromCapture = m_hidesFromCapture->isChecked();
    preferences.shieldsWhenInactive = m_shields->isChecked();
    preferences.masksImagesOnScreen = m_masksImages->isChecked();
    m_controller.setPreferences(preferences);
}

} // namespace tessary
