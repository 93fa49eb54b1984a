/*
 * Two small widgets, each wrapping one button that asks for confirmation before the workspace
 * model gives up tracking of illustration work. A click opens a confirmation box, and only its
 * confirm callback reaches the model: one widget passes on a fixed id, the other takes a whole set
 * of ended ids and starts a detached task for them. Each widget keeps a pointer to its open box,
 * which blocks a second one and lets the destructor close it.
 */
#include "StoryIllustrationTrackingButtons.h"

#include "ConfirmationBox.h"
#include "DetachedTask.h"
#include "StoryWorkspaceCoordinating.h"
#include "WrappingPushButton.h"

#include <QBoxLayout>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

// The alert hangs off the button's parent: a confirmed action may remove the button itself.
QWidget *confirmationParent(QWidget &button)
{
    return button.parentWidget() ? button.parentWidget() : &button;
}

// Installs a layout on the holder, so call it once per holder, before any other layout is set. The
// holder owns the button, and the zero margins leave no border around it.
QPushButton *trackingButton(const QString &title, const QString &name, QWidget &holder)
{
    auto *layout = new QVBoxLayout(&holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *button = new WrappingPushButton(&holder);
    button->setText(title);
    button->setObjectName(name);
    button->setAccessibleName(title);
    layout->addWidget(button);
    return button;
}

// Safe to call with no box open. The pointer is cleared and the signals are cut before hiding, so
// closing the box this way cannot run its handlers. Deletion waits for the event loop, because the
// caller may itself be running inside one of the box's signals.
void closeConfirmation(QPointer<QMessageBox> &box)
{
    if (QMessageBox *shown = box) {
        box = nullptr;
        shown->disconnect();
        shown->hide();
        shown->deleteLater();
    }
}

} // namespace

StoryAbandonIllustrationButton::StoryAbandonIllustrationButton(StoryWorkspaceCoordinating &model, const QUuid &id,
                                                               QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_id(id)
{
    m_button = trackingButton(u"Abandon Illustration…"_s, u"story-abandon-illustration"_s, *this);
    connect(m_button, &QPushButton::clicked, this, &StoryAbandonIllustrationButton::confirm);
    connect(&model, &StoryWorkspaceCoordinating::changed, this, &StoryAbandonIllustrationButton::refresh);
    // The changed signal reports only later changes, so the initial enabled state has to be set
    // here.
    refresh();
}

StoryAbandonIllustrationButton::~StoryAbandonIllustrationButton()
{
    // The alert belongs to this job's button and goes with it.
    closeConfirmation(m_confirmation);
}

void StoryAbandonIllustrationButton::refresh()
{
    if (m_model)
        m_button->setEnabled(!m_model->isGeneratingImage());
}

void StoryAbandonIllustrationButton::confirm()
{
    if (m_confirmation || !m_model || m_model->isGeneratingImage())
        return;
    ConfirmationBox confirmation;
    confirmation.title = u"Abandon Illustration Tracking?"_s;
    confirmation.message = u"The provider may still finish and charge for this task. Abandon releases its cloud slot; "
                           "it does not cancel remote work."_s;
    confirmation.confirmLabel = u"Abandon"_s;
    confirmation.cancelLabel = u"Keep Tracking"_s;
    confirmation.objectName = u"story-abandon-illustration-confirmation"_s;
    // The callback holds its own copies of the model pointer and id, so it never touches this
    // widget, which may be gone by then.
    m_confirmation = openConfirmationBox(confirmationParent(*this), confirmation, [model = m_model, id = m_id] {
        if (model)
            model->abandonIllustrationTracking(id);
    });
}

StoryEndedPrivateTrackingButton::StoryEndedPrivateTrackingButton(StoryWorkspaceCoordinating &model, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
{
    m_button = trackingButton(u"Abandon Ended Private Illustration Tracking…"_s,
                              u"story-abandon-ended-private-tracking"_s, *this);
    connect(m_button, &QPushButton::clicked, this, &StoryEndedPrivateTrackingButton::confirm);
}

StoryEndedPrivateTrackingButton::~StoryEndedPrivateTrackingButton()
{
    closeConfirmation(m_confirmation);
}

void StoryEndedPrivateTrackingButton::confirm()
{
    if (m_confirmation)
        return;
    ConfirmationBox confirmation;
    confirmation.title = u"Abandon Tracking?"_s;
    confirmation.message =
        u"The provider may still finish and charge. Abandon releases cloud slots without cancelling remote work."_s;
    confirmation.confirmLabel = u"Abandon"_s;
    confirmation.cancelLabel = u"Keep"_s;
    confirmation.objectName = u"story-abandon-ended-private-confirmation"_s;
    QPointer<StoryEndedPrivateTrackingButton> self(this);
    // This callback needs the widget itself, so it goes through a guarded pointer and does nothing
    // once the widget is destroyed.
    m_confirmation = openConfirmationBox(confirmationParent(*this), confirmation, [self] {
        if (self)
            self->abandonEnded();
    });
}

void StoryEndedPrivateTrackingButton::abandonEnded()
{
    if (!m_model)
        return;
    // Emptied before anything is awaited: an id that comes in later stays and brings the
    // button back.
    QSet<QUuid> ids = m_model->takeEndedPrivateIllustrationIDs();
    if (ids.isEmpty())
        return;
    // The task owns the ids from here on, and nothing in this widget waits for its result.
    startDetached(m_model->abandonEndedPrivateIllustrations(std::move(ids)));
}

} // namespace tessary
