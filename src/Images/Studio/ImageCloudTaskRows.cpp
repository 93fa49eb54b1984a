/*
 * Shows a row for each cloud image job that is running or still tracked, plus a button for
 * tracking left by ended private sessions. Changes in the view model lead to refresh(), which
 * reads the job lists again and rebuilds the rows only if their ids, group or status texts differ
 * from the last time. The buttons send their job's id back to the view model or to the abandon
 * button's own dialog. When there is nothing to show, the whole widget hides itself.
 */
#include "ImageCloudTaskRows.h"

#include "FittingRowLayout.h"
#include "ImageBatchButtons.h"
#include "ImageGenerationViewModel.h"
#include "ImageWritingAidTexts.h"
#include "ScaledTextStyleFont.h"
#include "WrappingPushButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessary {

namespace {

QLabel *cloudStatusLabel(const QString &status, QWidget *parent)
{
    auto *label = new QLabel(status, parent);
    label->setObjectName(u"image-cloud-task-status"_s);
    // Plain text keeps characters such as < in a status from being read as markup, which a label
    // would otherwise try to detect.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, TextStyle::caption);
    return label;
}

} // namespace

ImageCloudTaskRows::ImageCloudTaskRows(ImageGenerationViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(u"image-cloud-task-rows"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The job rows get a layout of their own, so refresh() can empty it completely without
    // touching the ended-session button below.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    layout->addLayout(m_rows);
    m_endedTracking = new ImageEndedSessionTrackingButton(m_model, this);
    m_endedTracking->setObjectName(u"image-ended-private-tracking"_s);
    auto *endedRow = new QHBoxLayout;
    endedRow->setContentsMargins(20, 0, 20, 0);
    endedRow->addWidget(m_endedTracking);
    endedRow->addStretch(1);
    layout->addLayout(endedRow);
    // These four fields stand for what refresh() reads: the job lists, the active job and the
    // detached tasks. If refresh() comes to depend on another field, it must be added here or the
    // rows go stale.
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, [this](ImageWorkspaceField field) {
        if (field == ImageWorkspaceField::queueJobs || field == ImageWorkspaceField::cloudMediaTasks
            || field == ImageWorkspaceField::detachedPrivateTasks || field == ImageWorkspaceField::activeMediaJobID)
            refresh();
    });
    // The signal reports later changes only, so the first fill is done by hand. It comes last
    // because refresh() uses both m_rows and m_endedTracking.
    refresh();
}

QWidget *ImageCloudTaskRows::runningRow(const QUuid &jobID, const QString &status)
{
    auto *row = new QWidget(this);
    row->setObjectName(u"image-cloud-running-row"_s);
    row->setProperty("jobID", jobID);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(cloudStatusLabel(status, row), 1);
    auto *stop = new WrappingPushButton(row);
    stop->setText(u"Stop Waiting"_s);
    stop->setObjectName(u"image-cloud-stop-waiting"_s);
    // Several rows can show the same button text, so the status is added to let a screen reader
    // tell them apart.
    stop->setAccessibleName(u"Stop Waiting, "_s + status);
    // The id is captured by value: the job it came from belongs to a list that is gone when the
    // click arrives.
    connect(stop, &QPushButton::clicked, this, [this, jobID] { m_model.stopCloudTask(jobID); });
    layout->addWidget(stop);
    return row;
}

QWidget *ImageCloudTaskRows::trackedRow(const QUuid &jobID, const QString &status, bool localRecord)
{
    auto *row = new QWidget(this);
    row->setObjectName(u"image-cloud-tracked-row"_s);
    row->setProperty("jobID", jobID);
    // The status above its buttons, so a large text size wraps rather than cuts either.
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(4);
    column->addWidget(cloudStatusLabel(status, row));
    auto *check = new WrappingPushButton(row);
    check->setText(u"Check Result"_s);
    check->setObjectName(u"image-cloud-check-result"_s);
    check->setAccessibleName(u"Check Result, "_s + status);
    connect(check, &QPushButton::clicked, this, [this, jobID] { m_model.checkJobResult(jobID); });
    auto *abandon = new ImageAbandonTaskButton(m_model, jobID, localRecord, row);
    abandon->setObjectName(u"image-cloud-abandon"_s);
    abandon->setAccessibleName(u"Abandon, "_s + status);
    // Side by side while both fit; one above the other rather than cut at large text sizes.
    auto *buttons = new QWidget(row);
    new FittingRowLayout(check, abandon, 8, 4, buttons);
    column->addWidget(buttons);
    return row;
}

void ImageCloudTaskRows::refresh()
{
    const QList<MediaImageJob> running = m_model.runningCloudJobs();
    // A job can be both tracked and running or active; the helper leaves such jobs out of the
    // tracked rows, going by the running list and the active job's id.
    const QList<MediaImageJob> tracked =
        ImageStudio::trackedRowsWithoutRunning(m_model.trackedCloudJobs(), running, m_model.activeMediaJobID());
    // One line per row, in display order. The prefix marks the group, so a job that goes from
    // running to tracked with an unchanged status still turns "r ..." into "t ..." and causes a
    // rebuild.
    QStringList signature;
    for (const MediaImageJob &job : running)
        signature << u"r "_s + job.id.toString() + ImageStudio::cloudTaskStatus(job);
    for (const MediaImageJob &job : tracked)
        signature << u"t "_s + job.id.toString() + ImageStudio::cloudTaskStatus(job);
    const QString key = signature.join(u'\n');
    // Skipping an unchanged list keeps the existing widgets, and with them the keyboard focus and
    // a confirmation opened from a row.
    if (key != m_signature) {
        m_signature = key;
        // takeAt() hands over the layout item but leaves the widget a child of this one, so both
        // need deleting. The widget goes through deleteLater() because a click on one of its own
        // buttons may have led here, and that button must survive until its signal returns.
        while (QLayoutItem *item = m_rows->takeAt(0)) {
            if (QWidget *widget = item->widget())
                widget->deleteLater();
            delete item;
        }
        for (const MediaImageJob &job : running)
            m_rows->addWidget(runningRow(job.id, ImageStudio::cloudTaskStatus(job)));
        for (const MediaImageJob &job : tracked)
            m_rows->addWidget(
                trackedRow(job.id, ImageStudio::cloudTaskStatus(job), ImageStudio::isLocalTaskRecord(job)));
    }
    // Ended-session tasks are not part of the signature, so their button is refreshed on each
    // call, even when the rows stay as they are.
    const qsizetype ended = m_model.detachedPrivateTasks().size();
    m_endedTracking->refresh();
    setVisible(!running.isEmpty() || !tracked.isEmpty() || ended > 0);
}

// Looks at the ended-session button first, then at the abandon buttons in the rows, and returns
// the first confirmation found, or null when there is none.
QMessageBox *ImageCloudTaskRows::confirmation() const
{
    if (m_endedTracking->confirmation())
        return m_endedTracking->confirmation();
    for (const ImageAbandonTaskButton *button : findChildren<ImageAbandonTaskButton *>()) {
        if (button->confirmation())
            return button->confirmation();
    }
    return nullptr;
}

} // namespace tessary
