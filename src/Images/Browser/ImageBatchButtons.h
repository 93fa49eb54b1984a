#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUuid>

#include <cstdint>

namespace tessary {

class ImageGenerationViewModel;

namespace ImageBatchButtonTexts {
// "Cancel Current Batch", "Stopping Current Batch…" or "Retry Stop Current Batch".
QString cancelTitle(bool isStoppingBatch, bool cancellationTaskRunning);
// Disabled only while a recorded stop waits for its confirmation.
bool cancelEnabled(bool isStoppingBatch, bool cancellationTaskRunning);
QString endedPrivateTrackingTitle(qsizetype count);
QString cancelHelp();
// The workspace waits for the confirmation of a recorded stop.
bool isConfirmingStop(const ImageGenerationViewModel &model);
} // namespace ImageBatchButtonTexts

// Stops the running batch (Ctrl+.): Cancel Current Batch, Stopping Current Batch… (disabled)
// while the stop waits for its confirmation, Retry Stop Current Batch once that wait ended
// unconfirmed. Follows the workspace.
class ImageGenerationCancelButton final : public QPushButton {
    Q_OBJECT

public:
    ImageGenerationCancelButton(ImageGenerationViewModel &model, bool prominent, QWidget *parent = nullptr);
    void refresh();

private:
    ImageGenerationViewModel &m_model;
};

// Gives up tracking one cloud job after a confirmation: its place is released, the remote
// work is not cancelled. The record of an interrupted local render holds no cloud place, so
// its question says that the record goes instead.
class ImageAbandonTaskButton final : public QPushButton {
    Q_OBJECT

public:
    ImageAbandonTaskButton(ImageGenerationViewModel &model, const QUuid &jobID, bool localRecord = false,
                           QWidget *parent = nullptr);
    QMessageBox *confirmation() const { return m_confirmation; }
    static QString question(bool localRecord);

private:
    void ask();
    ImageGenerationViewModel &m_model;
    QUuid m_jobID;
    bool m_localRecord;
    QPointer<QMessageBox> m_confirmation;
};

// Gives up the cloud tasks an ended private session left behind, after a confirmation; shown
// only while there are any.
class ImageEndedSessionTrackingButton final : public QPushButton {
    Q_OBJECT

public:
    explicit ImageEndedSessionTrackingButton(ImageGenerationViewModel &model, QWidget *parent = nullptr);
    void refresh();
    QMessageBox *confirmation() const { return m_confirmation; }

private:
    void ask();
    void abandon();
    ImageGenerationViewModel &m_model;
    QPointer<QMessageBox> m_confirmation;
};

// Asks whether to clear every generated image of the workspace and saves the emptied history
// when confirmed.
QMessageBox *askToClearGeneratedImages(QWidget *parent, ImageGenerationViewModel &model);

} // namespace tessary
