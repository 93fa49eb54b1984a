// The batch's cancel button and the buttons that give up tracking cloud tasks.
#include "ImageBatchButtons.h"

#include "ConfirmationBox.h"
#include "DetachedTask.h"
#include "ImageGenerationViewModel.h"
#include "SymbolIcon.h"

#include <QShortcut>

namespace tessary {

namespace ImageBatchButtonTexts {

// With no stop under way the second argument is ignored. Stopping with the task still running
// gives the "Stopping" title; stopping with the task ended gives "Retry Stop Current Batch", so
// the same button offers another attempt.
QString cancelTitle(bool isStoppingBatch, bool cancellationTaskRunning)
{
    if (!isStoppingBatch)
        return QStringLiteral("Cancel Current Batch");
    return cancellationTaskRunning ? QStringLiteral("Stopping Current Batch\u2026")
                                   : QStringLiteral("Retry Stop Current Batch");
}

// False for one combination of the four, stopping with the task still running. (true, false) stays
// enabled because that is the retry state that cancelTitle names.
bool cancelEnabled(bool isStoppingBatch, bool cancellationTaskRunning)
{
    return !(isStoppingBatch && cancellationTaskRunning);
}

QString endedPrivateTrackingTitle(qsizetype count)
{
    return QStringLiteral("Abandon Ended Private Tracking (%1)\u2026").arg(count);
}

QString cancelHelp()
{
    return QStringLiteral(
        "Stops the active batch, keeps its finished images, and continues with the next queued batch");
}

// A model without a cancellation task and one whose task has finished both count as not
// confirming. The null test has to come first, since isFinished is asked through the task.
bool isConfirmingStop(const ImageGenerationViewModel &model)
{
    return model.cancellationTask() && !model.cancellationTask()->isFinished();
}

} // namespace ImageBatchButtonTexts

namespace {

// Shared by the two tracking buttons below, which differ in message, keep label and what `abandon`
// does. The box is returned so that the caller can hold on to it and replace it at the next press.
QMessageBox *askToAbandonTracking(QWidget *parent, const QString &message, const QString &keep,
                                  std::function<void()> abandon)
{
    return openConfirmationBox(parent,
                               {.title = QStringLiteral("Abandon Tracking?"),
                                .message = message,
                                .confirmLabel = QStringLiteral("Abandon"),
                                .cancelLabel = keep,
                                .objectName = QStringLiteral("image-abandon-tracking-confirmation")},
                               std::move(abandon));
}

} // namespace

// The model is kept by reference, so it has to outlive the button. `prominent` affects only the
// width: true lets the button fill its row, false keeps it from growing beyond its size hint.
ImageGenerationCancelButton::ImageGenerationCancelButton(ImageGenerationViewModel &model, bool prominent,
                                                         QWidget *parent)
    : QPushButton(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("cancel-current-image-batch"));
    setIcon(symbolIcon(QStringLiteral("stop.fill")));
    setToolTip(ImageBatchButtonTexts::cancelHelp());
    setSizePolicy(prominent ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    // Window context lets Ctrl+. work wherever the focus is in the window. The handler goes
    // through click(), so the key and the mouse share one path, and it does nothing while the
    // button is hidden or disabled for a pending stop.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (isVisible() && isEnabled())
            click();
    });
    // The first stop and a retry make the same call; only the title tells them apart.
    connect(this, &QPushButton::clicked, this, [this] { m_model.cancelCurrentBatch(); });
    // Connected without a filter on the field, so each announced change runs refresh. The direct
    // call that follows sets the first title and enabled state.
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, &ImageGenerationCancelButton::refresh);
    refresh();
}

// Title and enabled state are worked out from the same two readings, so they can't disagree.
// Stopping with a running task, for instance, gives "Stopping Current Batch…" and a disabled
// button; once that task has finished, the next refresh gives the retry title and enables it.
void ImageGenerationCancelButton::refresh()
{
    const bool stopping = m_model.isStoppingBatch();
    const bool running = ImageBatchButtonTexts::isConfirmingStop(m_model);
    const QString title = ImageBatchButtonTexts::cancelTitle(stopping, running);
    if (text() != title)
        setText(title);
    setEnabled(ImageBatchButtonTexts::cancelEnabled(stopping, running));
}

ImageAbandonTaskButton::ImageAbandonTaskButton(ImageGenerationViewModel &model, const QUuid &jobID, bool localRecord,
                                               QWidget *parent)
    : QPushButton(QStringLiteral("Abandon\u2026"), parent)
    , m_model(model)
    , m_jobID(jobID)
    , m_localRecord(localRecord)
{
    setObjectName(QStringLiteral("abandon-cloud-tracking"));
    // Destructive: the title in the system's red.
    QPalette red = palette();
    // Set without a colour group, so the red applies to the active, inactive and disabled states
    // alike; the other roles keep the colours of the copied palette.
    red.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
    setPalette(red);
    connect(this, &QPushButton::clicked, this, &ImageAbandonTaskButton::ask);
}

// Static and free of the model, so the wording can be had without a button. The two texts warn of
// different losses: the local one of a record that is gone for good, the cloud one of work that
// may still be charged.
QString ImageAbandonTaskButton::question(bool localRecord)
{
    if (localRecord)
        return QStringLiteral("This removes the record of an interrupted local render. Confirm that the local bridge "
                              "is running and that its render stopped; the record cannot be recovered afterwards.");
    return QStringLiteral("This releases its cloud slot and removes recovery. The provider may still finish this task "
                          "and charge for it. This does not cancel remote work.");
}

void ImageAbandonTaskButton::ask()
{
    // The QPointer is null once an earlier box is gone, and deleting null does nothing. If a box
    // is still open, it is replaced, so this button has at most one question at a time.
    delete m_confirmation;
    m_confirmation = askToAbandonTracking(this, question(m_localRecord), QStringLiteral("Keep Tracking"),
                                          [this] { m_model.abandonCloudTracking(m_jobID); });
}

ImageEndedSessionTrackingButton::ImageEndedSessionTrackingButton(ImageGenerationViewModel &model, QWidget *parent)
    : QPushButton(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("abandon-ended-private-tracking"));
    connect(this, &QPushButton::clicked, this, &ImageEndedSessionTrackingButton::ask);
    // Only this field changes the count, so other changes are filtered out. The call to refresh at
    // the end covers tasks that were already there when the button was made.
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, [this](ImageWorkspaceField field) {
        if (field == ImageWorkspaceField::detachedPrivateTasks)
            refresh();
    });
    refresh();
}

// With 3 tasks the button reads "Abandon Ended Private Tracking (3)…". With none the title would
// say (0), but the button is hidden then.
void ImageEndedSessionTrackingButton::refresh()
{
    const qsizetype count = m_model.detachedPrivateTasks().size();
    setText(ImageBatchButtonTexts::endedPrivateTrackingTitle(count));
    setVisible(count > 0);
}

void ImageEndedSessionTrackingButton::ask()
{
    delete m_confirmation;
    m_confirmation = askToAbandonTracking(this,
                                          QStringLiteral("Ended Private tasks still hold cloud slots. The provider may "
                                                         "finish and charge even after tracking is abandoned."),
                                          QStringLiteral("Keep"), [this] { abandon(); });
}

void ImageEndedSessionTrackingButton::abandon()
{
    // Taken as a copy before the model's set is emptied: releaseCloudSlots needs these ids, and
    // after the next call the model no longer has them. The set is read at confirmation, not when
    // the question opened, so it holds the tasks known at that moment.
    const QSet<QUuid> taken = m_model.detachedPrivateTasks();
    // The button goes at once; the places are given back afterwards.
    m_model.setDetachedPrivateTasks({});
    // The release is handed off rather than awaited, so the button doesn't wait for its result.
    startDetached(m_model.releaseCloudSlots(taken));
}

// The confirm handler holds the model by reference, so the model has to live as long as the box
// can be answered.
QMessageBox *askToClearGeneratedImages(QWidget *parent, ImageGenerationViewModel &model)
{
    return openConfirmationBox(parent,
                               {.title = QStringLiteral("Clear Generated Images?"),
                                .message = QStringLiteral("All generated images in this workspace will be cleared. "
                                                          "This does not delete copies you saved elsewhere."),
                                .confirmLabel = QStringLiteral("Clear All"),
                                .objectName = QStringLiteral("clear-generated-images-confirmation")},
                               [&model] {
                                   // The emptied gallery is written too (the store keeps it while
                                   // private mode holds it).
                                   model.clearImages();
                                   // Has to follow clearImages: saved the other way round, the
                                   // history would still hold the images just cleared.
                                   model.saveHistory();
                               });
}

} // namespace tessary
