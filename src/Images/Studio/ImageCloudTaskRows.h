#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include <QPointer>
#include <QUuid>
#include <QWidget>

class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace tessary {

class ImageEndedSessionTrackingButton;
class ImageGenerationViewModel;

// The cloud image jobs the workspace waits for or still tracks, in the pinned lower part of
// the controls column: a running row with "Stop Waiting" per job whose wait runs, a tracked
// row with "Check Result" and the job's `ImageAbandonTaskButton` per job that was sent or ended
// without a wait, then the `ImageEndedSessionTrackingButton`. Every giving-up asks first.
class ImageCloudTaskRows final : public QWidget {
    Q_OBJECT

public:
    explicit ImageCloudTaskRows(ImageGenerationViewModel &model, QWidget *parent = nullptr);

    void refresh();
    // The confirmation that is open, for tests.
    QMessageBox *confirmation() const;

private:
    QWidget *runningRow(const QUuid &jobID, const QString &status);
    QWidget *trackedRow(const QUuid &jobID, const QString &status, bool localRecord);

    ImageGenerationViewModel &m_model;
    QVBoxLayout *m_rows = nullptr;
    ImageEndedSessionTrackingButton *m_endedTracking = nullptr;
    QString m_signature;
};

} // namespace tessary
