#pragma once

#include "VideoMedia.h"

#include <QWidget>

class QKeyEvent;
class QLabel;
class QPushButton;
class QSlider;

namespace tessary {

// The clip sheet's player controls: Play or Pause, the time played, the seek bar, the clip's
// length and the volume. They drive the playback attached to them and show what it reports;
// with none attached they are disabled. Space plays or pauses and Left and Right move a
// second back or on, from the player's picture or the seek bar (`handleKey`). The seek bar is
// read as time, and said when the user moves it, never as the clip plays; without a sound
// device the volume keeps its Tab stop and says why it does nothing.
class VideoPlaybackControls final : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 keyStepMilliseconds = 1000;

    explicit VideoPlaybackControls(QWidget *parent = nullptr);

    // What the controls drive; none disables them and shows the start.
    void attach(VideoMedia::Playback *playback);
    // The handlers the playback reports through, bound to these controls.
    VideoMedia::PlaybackHandlers handlers(std::function<void(const QImage &, qint64)> frame,
                                          std::function<void(const QString &)> failed);

    // Space, Left or Right: acts and returns true; any other key is left alone.
    bool handleKey(const QKeyEvent &event);
    void togglePlaying();
    void step(qint64 milliseconds);

    // "0:07", and "1:02:03" past an hour.
    static QString timeText(qint64 milliseconds);
    // What the seek bar says after its name: "3 of 5 seconds", and past a minute "1 minute 5
    // seconds of 2 minutes".
    static QString positionText(qint64 position, qint64 duration);
    // What the volume says after its name: "40 percent", or "unavailable" (its description, the
    // tooltip, says why).
    static QString volumeReading(int percent, bool audible);

    QPushButton *playButton() const { return m_play; }
    QSlider *seekBar() const { return m_seek; }
    QSlider *volumeSlider() const { return m_volume; }
    QLabel *elapsedLabel() const { return m_elapsed; }
    QLabel *durationLabel() const { return m_duration; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setPlaying(bool playing);
    void setPosition(qint64 milliseconds);
    void setDuration(qint64 milliseconds);
    void refreshVolume();
    // A move the user made (a key, a drag): read again and said.
    void userMoved(qint64 milliseconds);
    bool isAudible() const;

    VideoMedia::Playback *m_playback = nullptr;
    qint64 m_position = 0;
    qint64 m_length = 0;
    bool m_playing = false;
    bool m_audible = false;
    QPushButton *m_play;
    QLabel *m_elapsed;
    QSlider *m_seek;
    QLabel *m_duration;
    QLabel *m_volumeIcon;
    QSlider *m_volume;
};

} // namespace tessary
