#pragma once

#include "VideoInterfaceEnvironment.h"
#include "VideoPresentation.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tessary {

class PrivateMaskedImage;
class VideoGalleryView;
class VideoViewModel;

// The Video destination: one scrolling pane that prepares a shot from a starting image, shows
// its price estimate, plans it or sends it to Runware after confirmation; below, the waiting
// status with "Stop Waiting", the tracked Runware tasks, the shot plan and the gallery of
// finished clips. All lasting state is the view model's; the pane keeps only the send that
// awaits confirmation and the two abandon confirmations.
class VideoView final : public QWidget {
    Q_OBJECT

public:
    VideoView(VideoViewModel &model, VideoInterfaceEnvironment environment, std::function<void()> openProviders,
              QWidget *parent = nullptr);
    ~VideoView() override;

    static QString navigationTitle() { return QStringLiteral("Video"); }

    void setRunwareIsReady(bool ready);
    bool runwareIsReady() const { return m_runwareIsReady; }
    void setMasksImages(bool masks);

    // Asks for a starting image (the file chooser), then reads and prepares it.
    void chooseStartingImage();
    // Reads the file when its size allows and hands it to the preparation; the unreadable
    // message otherwise, with the draft unchanged.
    void loadStartingImage(const QString &path);

    const std::optional<VideoRenderConfirmation> &confirmation() const { return m_confirmation; }
    void requestConfirmation(VideoRenderConfirmation confirmation);
    QPointer<QMessageBox> confirmationBox() const { return m_confirmationBox; }
    QPointer<QMessageBox> abandonBox() const { return m_abandonBox; }

    VideoGalleryView *gallery() const { return m_gallery; }

private:
    void refresh();
    void refreshForm();
    void refreshNotes();
    // Says how the task that just ended ended: the status line, after its error when it failed.
    void announceOutcome();
    void rebuildTasks();
    void rebuildPlan();
    void editDraft(const std::function<void(VideoShot &)> &change);
    void confirmRender(const VideoRenderConfirmation &confirmation);
    void askToAbandon(const QUuid &task);
    void askToAbandonEndedSession();

    VideoViewModel &m_model;
    VideoInterfaceEnvironment m_environment;
    std::function<void()> m_openProviders;
    bool m_runwareIsReady = false;
    bool m_wasActive = false;
    bool m_masksImages = false;
    std::optional<VideoRenderConfirmation> m_confirmation;
    QPointer<QMessageBox> m_confirmationBox;
    QPointer<QMessageBox> m_abandonBox;

    QScrollArea *m_scroll;
    QLabel *m_runwareNote;
    QWidget *m_thumbnailPlaceholder;
    PrivateMaskedImage *m_thumbnail;
    QPushButton *m_chooseImage;
    QWidget *m_preparing;
    QGroupBox *m_direction;
    QLineEdit *m_name;
    QCheckBox *m_usesMotion;
    QPlainTextEdit *m_prompt;
    QLabel *m_counter;
    QWidget *m_defaultDirection;
    QDoubleSpinBox *m_duration;
    QLabel *m_durationLabel;
    QComboBox *m_resolution;
    QCheckBox *m_cameraFixed;
    QLabel *m_estimate;
    QPushButton *m_addShot;
    QPushButton *m_makeVideo;
    QProgressBar *m_statusBusy;
    QLabel *m_status;
    QPushButton *m_stopWaiting;
    QLabel *m_error;
    QLabel *m_storageNote;
    QPushButton *m_endedTracking;
    QGroupBox *m_tasksGroup;
    QVBoxLayout *m_taskRows;
    QGroupBox *m_planGroup;
    QVBoxLayout *m_planRows;
    QPushButton *m_generatePlan;
    VideoGalleryView *m_gallery;
};

} // namespace tessary
