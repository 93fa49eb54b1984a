#include "ImageCloudTaskRows.h"

#include "DetachedTask.h"
#include "FittingRowLayout.h"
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
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, TextStyle::caption);
    return label;
}

QMessageBox *abandonBox(const QString &message, const QString &keep, QWidget *parent, QPushButton *&abandon)
{
    auto *box = new QMessageBox(QMessageBox::Warning, u"Abandon Tracking?"_s, u"Abandon Tracking?"_s,
                                QMessageBox::NoButton, parent);
    box->setObjectName(u"image-abandon-tracking-confirmation"_s);
    box->setInformativeText(message);
    abandon = box->addButton(u"Abandon"_s, QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(keep, QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    return box;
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
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(4);
    layout->addLayout(m_rows);
    m_endedTracking = new QPushButton(this);
    m_endedTracking->setObjectName(u"image-ended-private-tracking"_s);
    connect(m_endedTracking, &QPushButton::clicked, this, &ImageCloudTaskRows::confirmEndedTracking);
    auto *endedRow = new QHBoxLayout;
    endedRow->setContentsMargins(20, 0, 20, 0);
    endedRow->addWidget(m_endedTracking);
    endedRow->addStretch(1);
    layout->addLayout(endedRow);
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, [this](ImageWorkspaceField field) {
        if (field == ImageWorkspaceField::queueJobs || field == ImageWorkspaceField::cloudMediaTasks
            || field == ImageWorkspaceField::detachedPrivateTasks)
            refresh();
    });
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
    stop->setAccessibleName(u"Stop Waiting, "_s + status);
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
    auto *abandon = new WrappingPushButton(row);
    abandon->setText(u"Abandon…"_s);
    abandon->setObjectName(u"image-cloud-abandon"_s);
    abandon->setAccessibleName(u"Abandon, "_s + status);
    QPalette red = abandon->palette();
    red.setColor(QPalette::ButtonText, QColor(0xd7, 0x26, 0x1e));
    abandon->setPalette(red);
    connect(abandon, &QPushButton::clicked, this, [this, jobID, localRecord] { confirmAbandon(jobID, localRecord); });
    // Side by side while both fit; one above the other rather than cut at large text sizes.
    auto *buttons = new QWidget(row);
    new FittingRowLayout(check, abandon, 8, 4, buttons);
    column->addWidget(buttons);
    return row;
}

void ImageCloudTaskRows::refresh()
{
    const QList<MediaImageJob> running = m_model.runningCloudJobs();
    const QList<MediaImageJob> tracked = ImageStudio::trackedRowsWithoutRunning(m_model.trackedCloudJobs(), running);
    QStringList signature;
    for (const MediaImageJob &job : running)
        signature << u"r "_s + job.id.toString() + ImageStudio::cloudTaskStatus(job);
    for (const MediaImageJob &job : tracked)
        signature << u"t "_s + job.id.toString() + ImageStudio::cloudTaskStatus(job);
    const QString key = signature.join(u'\n');
    if (key != m_signature) {
        m_signature = key;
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
    const qsizetype ended = m_model.detachedPrivateTasks().size();
    m_endedTracking->setVisible(ended > 0);
    m_endedTracking->setText(u"Abandon Ended Private Tracking ("_s + QString::number(ended) + u")…"_s);
    setVisible(!running.isEmpty() || !tracked.isEmpty() || ended > 0);
}

void ImageCloudTaskRows::confirmAbandon(const QUuid &jobID, bool localRecord)
{
    if (m_confirmation)
        return;
    // An interrupted local render holds no cloud place: abandoning it removes its record, so
    // the user confirms that the render really stopped.
    const QString message =
        localRecord
            ? u"This removes the record of an interrupted local render. Confirm that the local bridge is running "
              u"and that its render stopped; the record cannot be recovered afterwards."_s
            : u"This releases its cloud slot and removes recovery. The provider may still finish this task and "
              u"charge for it. This does not cancel remote work."_s;
    QPushButton *abandon = nullptr;
    QMessageBox *box = abandonBox(message, u"Keep Tracking"_s, this, abandon);
    connect(abandon, &QPushButton::clicked, this, [this, jobID] { m_model.abandonCloudTracking(jobID); });
    m_confirmation = box;
    box->open();
}

void ImageCloudTaskRows::confirmEndedTracking()
{
    if (m_confirmation)
        return;
    QPushButton *abandon = nullptr;
    QMessageBox *box = abandonBox(u"Ended Private tasks still hold cloud slots. The provider may finish and charge "
                                  u"even after tracking is abandoned."_s,
                                  u"Keep"_s, this, abandon);
    connect(abandon, &QPushButton::clicked, this, [this] {
        const QSet<QUuid> ids = m_model.detachedPrivateTasks();
        m_model.setDetachedPrivateTasks({});
        startDetached(m_model.releaseCloudSlots(ids));
    });
    m_confirmation = box;
    box->open();
}

} // namespace tessary
