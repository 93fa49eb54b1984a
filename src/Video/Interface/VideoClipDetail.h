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
class PrivateImageReveals;

// One finished clip in a sheet: played from the bytes in memory, with its shot name, motion
// text and recipe, "Save Video…" and "Delete…". The sheet neither saves nor deletes itself: it
// runs the actions it is given. Its player is made when it is shown and released when it is
// hidden, so a reopened sheet plays from the start and a closed one holds no clip.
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
    QPushButton *playButton() const { return m_play; }
    QPushButton *deleteButton() const { return m_delete; }
    QPointer<QMessageBox> deletionConfirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void preparePlayback();
    void releasePlayback();
    void confirmDeletion();
    void refreshPlayer();

    VideoClip m_clip;
    std::function<void()> m_save;
    std::function<void()> m_remove;
    QPointer<PrivateImageReveals> m_reveals;
    bool m_masked = false;
    std::unique_ptr<VideoMedia::Playback> m_playback;
    QStackedWidget *m_playerArea;
    MemoryVideoPlayerView *m_video;
    QPushButton *m_play;
    QPushButton *m_delete;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tessary
