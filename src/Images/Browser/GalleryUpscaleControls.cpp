// Upscaling the selected images from the selection bar.
#include "GalleryUpscaleControls.h"

#include "AccessibilityAnnouncement.h"
#include "ScaledTextStyleFont.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessary {

// Turns the selected image ids and a choice of 2× or 4× into one call of the start action, and
// mirrors an upscale controller's state in the widgets. A change of the selection and a change in
// the controller both end in refresh(), which works out afresh what is shown, enabled and focused.
// The controller may be null: then nothing counts as running and the menu depends on the selection
// alone. refresh() also compares the state with what it saw last time, so that an ending or an
// error is spoken once and not at each change.
GalleryUpscaleControls::GalleryUpscaleControls(GalleryUpscaleActions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("gallery-upscale-controls"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);

    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("gallery-upscale-menu"));
    m_menuButton->setText(QStringLiteral("Upscale Selected"));
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setFocusPolicy(Qt::StrongFocus);
    m_menuButton->setToolTip(
        QStringLiteral("Create local derivatives; originals are kept. Select one image or a batch."));
    m_menuButton->setAccessibleName(QStringLiteral("Upscale Selected"));
    m_menuButton->setAccessibleDescription(m_menuButton->toolTip());
    // Setting a menu on a tool button does not hand over ownership; the button frees this one
    // because it is its parent.
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("gallery-upscale-scales"));
    m_menu->setAccessibleName(QStringLiteral("Upscale Selected"));
    m_two = m_menu->addAction(QStringLiteral("2\u00d7"));
    m_four = m_menu->addAction(QStringLiteral("4\u00d7"));
    connect(m_two, &QAction::triggered, this, [this] { start(2); });
    connect(m_four, &QAction::triggered, this, [this] { start(4); });
    m_menuButton->setMenu(m_menu);
    row->addWidget(m_menuButton, 0, Qt::AlignVCenter);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("gallery-upscale-progress"));
    // The bar counts in thousandths, so a progress of 0.25 stands at 250.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(70);
    m_progress->setAccessibleName(QStringLiteral("Upscaling progress"));
    row->addWidget(m_progress, 0, Qt::AlignVCenter);

    m_cancel = new QPushButton(QStringLiteral("Cancel Upscaling"), this);
    m_cancel->setObjectName(QStringLiteral("gallery-upscale-cancel"));
    m_cancel->setFlat(true);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_actions.controller)
            m_actions.controller->cancel();
    });
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);

    m_retryStop = new QPushButton(QStringLiteral("Retry Stop Upscaling"), this);
    m_retryStop->setObjectName(QStringLiteral("gallery-upscale-retry-stop"));
    m_retryStop->setFlat(true);
    connect(m_retryStop, &QPushButton::clicked, this, [this] {
        if (m_actions.controller)
            m_actions.controller->retryStop();
    });
    row->addWidget(m_retryStop, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("gallery-upscale-error"));
    // Plain text keeps a message that holds angle brackets from being read as markup.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setForegroundRole(QPalette::PlaceholderText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ScaledTextStyleFont::apply(*m_error, TextStyle::caption);
    column->addWidget(m_error);

    if (ImageUpscaleController *controller = m_actions.controller)
        connect(controller, &ImageUpscaleController::fieldChanged, this, &GalleryUpscaleControls::refresh);
    // Needs every widget above to exist. It also takes in a batch already running or an error
    // already there: both are recorded while the widget is still hidden, so the old error is not
    // spoken later but the end of that batch can be.
    refresh();
}

QString GalleryUpscaleControls::outcomeAnnouncement(int completed, const std::optional<QString> &error)
{
    // An error wins over the count: three copies made and then an error gives the error's text
    // alone.
    if (error)
        return *error;
    if (completed == 0)
        return QStringLiteral("Upscaling stopped.");
    if (completed == 1)
        return QStringLiteral("Upscaled copy added to the gallery.");
    return QString::number(completed) + QStringLiteral(" upscaled copies added to the gallery.");
}

void GalleryUpscaleControls::setSelected(const QSet<QUuid> &selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    refresh();
}

void GalleryUpscaleControls::start(int scale)
{
    // The two menu actions can be triggered without the button, so its enabled state, set by
    // refresh(), is checked here too: it is off while a batch runs or stops.
    if (m_selected.isEmpty() || !m_menuButton->isEnabled() || !m_actions.start)
        return;
    // The set is copied: the batch may change the selection's images while it starts.
    const QSet<QUuid> ids = m_selected;
    m_actions.start(ids, scale);
}

// Works in three steps whose order matters: show what is coming, move the focus, then hide or
// disable what is going. When a batch starts with the focus on the menu button, Cancel is shown,
// the button no longer counts as staying, Retry Stop is passed over as nothing is stopping, and
// Cancel takes the focus.
void GalleryUpscaleControls::refresh()
{
    const ImageUpscaleController *controller = m_actions.controller;
    const bool running = controller && controller->isRunning();
    const bool stopping = controller && controller->isStopping();
    const bool menuEnabled = !m_selected.isEmpty() && !running && !stopping;
    QWidget *focus = QApplication::focusWidget();
    // Focus held outside these controls is left where it is.
    const bool hadFocus = focus && isAncestorOf(focus);

    // What comes shows first and takes the focus from what goes before that goes: a focused
    // control disabled or hidden first would hand the focus to the window's next control.
    const auto shows = [&](const QWidget *widget) {
        // Answers for the state at the end of this refresh, not for now: the menu button may still
        // be enabled here and yet be about to go.
        if (widget == m_menuButton)
            return menuEnabled;
        if (widget == m_cancel)
            return running;
        if (widget == m_retryStop)
            return stopping;
        return widget->isVisibleTo(this) && widget->isEnabled();
    };
    if (running)
        m_cancel->setVisible(true);
    if (stopping)
        m_retryStop->setVisible(true);
    if (menuEnabled)
        m_menuButton->setEnabled(true);
    if (hadFocus && !shows(focus)) {
        // When none of the three will stay, as when a batch ends with nothing selected, the loop
        // sets no focus.
        for (QWidget *next : {static_cast<QWidget *>(m_retryStop), static_cast<QWidget *>(m_cancel),
                              static_cast<QWidget *>(m_menuButton)}) {
            if (shows(next)) {
                next->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    m_menuButton->setEnabled(menuEnabled);
    m_cancel->setVisible(running);
    m_retryStop->setVisible(stopping);

    m_progress->setVisible(running);
    // Clamped before it is scaled: 0.4567 gives 457, and 1.2 gives 1000.
    const int value = controller ? int(std::lround(std::clamp(controller->progress(), 0.0, 1.0) * 1000)) : 0;
    if (m_progress->value() != value)
        m_progress->setValue(value);
    const std::optional<QString> error = controller ? controller->errorMessage() : std::nullopt;
    m_error->setVisible(error.has_value());
    if (error && m_error->text() != *error)
        m_error->setText(*error);
    // The studio and the Gallery each show these controls for the one controller: the one on
    // screen speaks. The new copy has just renamed every tile, and a screen reader drops a
    // notification that comes within such a burst, so it comes once the burst is through.
    const bool ended = m_wasRunning && !running;
    // An error that lasts through several refreshes equals the announced one and is not repeated.
    // A batch that ends without an error is spoken by its count.
    if (isVisible() && ((error && error != m_announcedError) || (ended && !error))) {
        const QString text = outcomeAnnouncement(controller ? controller->completedCount() : 0, error);
        // The text is captured by value, as the controller may have moved on by then, and the
        // timer is tied to this widget, so nothing is posted once it is destroyed.
        QTimer::singleShot(announcementDelay, this, [this, text] { AccessibilityAnnouncement::post(*this, text); });
    }
    // Recorded even when nothing was spoken, so an ending that passed while hidden is not
    // announced on a later showing. A cleared error is recorded too, which lets the same message
    // be spoken when it comes back.
    m_wasRunning = running;
    m_announcedError = error;
}

} // namespace tessary
