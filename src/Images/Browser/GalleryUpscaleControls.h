#pragma once

// QCoro first: moc cannot parse <coroutine> when a project header is the first to pull it in.
#include <QCoro/QCoroTask>

#include "ImageUpscaleController.h"

#include <QSet>
#include <QUuid>
#include <QWidget>

#include <chrono>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tessary {

// The selection bar's upscaling: the "Upscale Selected" menu (2× or 4×), and while a batch runs
// its progress and Cancel Upscaling, while a stop waits Retry Stop Upscaling, and the last
// error under them. Follows the controller.
class GalleryUpscaleControls final : public QWidget {
    Q_OBJECT

public:
    explicit GalleryUpscaleControls(GalleryUpscaleActions actions, QWidget *parent = nullptr);

    void setSelected(const QSet<QUuid> &selected);
    const QSet<QUuid> &selected() const { return m_selected; }

    QToolButton *menuButton() const { return m_menuButton; }
    QAction *scaleAction(int scale) const { return scale == 4 ? m_four : m_two; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *retryStopButton() const { return m_retryStop; }
    QLabel *errorLabel() const { return m_error; }

    void refresh();

    // What a batch came to, for screen readers: the copies made, the stop or the error, said
    // this long after it came.
    static QString outcomeAnnouncement(int completed, const std::optional<QString> &error);
    static constexpr std::chrono::milliseconds announcementDelay{800};

private:
    void start(int scale);

    GalleryUpscaleActions m_actions;
    QSet<QUuid> m_selected;
    QToolButton *m_menuButton;
    QMenu *m_menu;
    QAction *m_two;
    QAction *m_four;
    QProgressBar *m_progress;
    QPushButton *m_cancel;
    QPushButton *m_retryStop;
    QLabel *m_error;
    // The menu keeps the focus while a batch runs, so its end is announced, once.
    bool m_wasRunning = false;
    std::optional<QString> m_announcedError;
};

} // namespace tessary
