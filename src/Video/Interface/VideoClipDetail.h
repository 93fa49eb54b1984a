#pragma once

#include "PrivateImageIdentity.h"
#include "VideoLibrary.h"
#include "VideoMedia.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;

namespace tessary {

class MemoryVideoPlayerView;
class VideoPlaybackControls;
class PrivateImageReveals;

// One finished clip in a sheet: played from the bytes in memory (read from the library's file
// when the sheet opens), with a seek bar, the times and the volume, its shot name, motion text
// and recipe, "Save Video…" and "Delete…". A clip that cannot be played says why in place of
// the picture. The sheet neither saves nor deletes itself: it runs the actions it is given.
// Its player is made when it is shown and released when it is hidden, so a reopened sheet
// plays from the start and a closed one holds no clip.
class VideoClipDetail final : public QDialog {
    Q_OBJECT

public:
    VideoClipDetail(VideoClip clip, std::function<void()> save, std::function<void()> remove,
                    PrivateImageReveals *reveals, QWidget *parent = nullptr);
    ~VideoClipDetail() override;

    const VideoClip &clip() const { return m_clip; }
    void setMasked(bool masked);
    // The identity the player area is masked under: the clip's id and its starting image.
    static PrivateImageIdentity maskIdentity(const VideoClip &clip);
    static QString motionText(const VideoShot &shot) { return shot.sentPrompt(); }

    VideoMedia::Playback *playback() const { return m_playback.get(); }
    bool isPlayerMasked() const;
    QPushButton *playButton() const;
    VideoPlaybackControls *controls() const { return m_controls; }
    MemoryVideoPlayerView *videoView() const { return m_video; }
    // Why the clip cannot be played, while the sheet says so; empty otherwise.
    const QString &playbackFailure() const { return m_failure; }
    QPushButton *deleteButton() const { return m_delete; }
    QPointer<QMessageBox> deletionConfirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void preparePlayback();
    void openPlayback(const QByteArray &clip);
    void showFailure(const QString &message);
    void releasePlayback();
    void confirmDeletion();
    void refreshPlayer();

    VideoClip m_clip;
    std::function<void()> m_save;
    std::function<void()> m_remove;
    QPointer<PrivateImageReveals> m_reveals;
    bool m_masked = false;
    std::unique_ptr<VideoMedia::Playback> m_playback;
    // Counts openings, so a read of the clip that ends after the sheet was hidden is dropped.
    quint64 m_playbackRequest = 0;
    QString m_failure;
    QStackedWidget *m_playerArea;
    MemoryVideoPlayerView *m_video;
    QLabel *m_failureText;
    QPushButton *m_close;
    VideoPlaybackControls *m_controls;
    QPushButton *m_delete;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tessary
