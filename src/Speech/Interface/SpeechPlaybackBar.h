#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessary {

class SpeechViewModel;

// The foot of the speech page: the progress of a generation with Cancel Speech, Retry Stop
// after an unconfirmed stop, the error line (announced when it changes), and the playback
// row of the latest audio, whose Play or Pause follows the player every half second.
class SpeechPlaybackBar : public QWidget {
    Q_OBJECT

public:
    explicit SpeechPlaybackBar(SpeechViewModel &model, QWidget *parent = nullptr);

    // "Generated in 3.4s", one fraction digit in the locale.
    static QString generatedText(double elapsed, const QLocale &locale = QLocale());
    // "Speech ready: Speech test. Generated in 3.4s.", said as a clip becomes ready.
    static QString readyAnnouncement(const QString &source, double elapsed, const QLocale &locale = QLocale());
    // Which clips this bar offers, by their source label; unset, every clip. Another
    // workspace's clip is not this one's to play.
    void setShownSources(std::function<bool(const QString &source)> shows);

    QWidget *progressRow() const { return m_progressRow; }
    QLabel *progressLabel() const { return m_progress; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *retryStopButton() const { return m_retryStop; }
    QWidget *errorRow() const { return m_errorRow; }
    QLabel *errorLabel() const { return m_error; }
    QWidget *playbackRow() const { return m_playbackRow; }
    QLabel *sourceLabel() const { return m_source; }
    QLabel *generatedLabel() const { return m_generated; }
    QPushButton *playButton() const { return m_play; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *saveButton() const { return m_save; }

private:
    void refresh();
    void refreshPlayButton();
    void pressPlay();

    SpeechViewModel &m_model;
    std::optional<QString> m_shownError;
    std::function<bool(const QString &)> m_showsSource;
    // The data of the clip last said ready, by identity: a new clip is new data.
    const char *m_announcedAudio = nullptr;
    QTimer m_tick;
    QWidget *m_progressRow = nullptr;
    QProgressBar *m_spinner = nullptr;
    QLabel *m_progress = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_retryStop = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_playbackRow = nullptr;
    QLabel *m_source = nullptr;
    QLabel *m_generated = nullptr;
    QPushButton *m_play = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace tessary
