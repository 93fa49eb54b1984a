#pragma once

#include "AudioPlaying.h"
#include "PrivateModeParticipant.h"
#include "TaskHandle.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class SpeechGenerating;
class UserDefaults;

// Text to speech for the whole app: the speech workspace's draft, voice and speed; a text cut
// into clips, each spoken by the backend in turn and joined into one WAV file held in memory;
// playing it and saving it on request. A stop the backend cannot confirm blocks new speech
// until a retried stop succeeds. One instance serves the speech workspace, chat replies and
// story scenes, so at most one generation runs. Lives on the main thread.
class SpeechViewModel final : public QObject, public PrivateModeParticipant {
    Q_OBJECT

public:
    static constexpr qsizetype maximumTextScalars = 20'000;
    static constexpr qsizetype maximumClipScalars = 1'200;
    static constexpr qsizetype minimumSoftCutScalars = 600;
    static constexpr qint64 maximumAudioBytes = 67'108'864;

    // Asks where to save; empty when the user cancelled.
    using SaveLocationChooser = std::function<QString()>;

    explicit SpeechViewModel(std::shared_ptr<SpeechGenerating> backend,
                             AudioPlayerFactory players = defaultPlayerFactory(),
                             SaveLocationChooser chooseSaveLocation = defaultSaveLocationChooser(),
                             QObject *parent = nullptr);
    ~SpeechViewModel() override;

    static AudioPlayerFactory defaultPlayerFactory();
    // A modal file dialog for WAV files suggesting "Speech.wav".
    static SaveLocationChooser defaultSaveLocationChooser();

    // Checks a text (not blank, at most 20,000 Unicode scalars, no character over 1,200) and
    // cuts it into clips of at most 1,200 scalars, after a whitespace character where one
    // leaves at least 600 scalars before it. Throws SpeechError::invalidText.
    static QStringList splitIntoClips(const QString &text);

    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);
    const QString &voice() const { return m_voice; }
    void setVoice(const QString &voice);
    // Where the chosen voice is kept across starts; the kept one is chosen at once.
    void setDefaults(UserDefaults *defaults);
    static QString voiceKey() { return QStringLiteral("speechVoice"); }
    double speed() const { return m_speed; }
    void setSpeed(double speed);
    const QStringList &voices() const { return m_voices; }
    bool isGenerating() const { return m_isGenerating; }
    bool isStopping() const { return m_isStopping; }
    bool requiresStopRetry() const { return m_requiresStopRetry; }
    const QString &progress() const { return m_progress; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // The error says the draft cannot be spoken (blank, too long); the next edit clears it.
    bool textRefused() const { return m_textRefused; }
    const std::optional<QByteArray> &audio() const { return m_audio; }
    const QString &sourceLabel() const { return m_sourceLabel; }
    double elapsed() const { return m_elapsed; }
    // The player of `audio`, made by the first play; not observed.
    AudioPlaying *player() const { return m_player.get(); }
    // Stops the player and drops it, so that the next play starts from the beginning.
    void dropPlayer();

    QCoro::Task<> loadVoices();
    // Speaks `text`, or the draft when none is given. Returns at once.
    void generate(std::optional<QString> text, const QString &sourceLabel, bool autoplay);
    void stop();
    void retryStop();
    void stopAll();
    void play();
    void save();
    // Writes the audio to `path` atomically; false (and the error message) when that fails.
    bool saveAudio(const QString &path);

    // Stops any read-aloud before dictation; true once nothing is being spoken or stopped.
    bool stopForDictation();

    void enterPrivateMode() override;
    void leavePrivateMode() override;
    std::optional<QString> privateModeDiscardDescription() const override;

Q_SIGNALS:
    // Any observed property changed.
    void changed();

private:
    struct SavedSession {
        QString draft;
        std::optional<QByteArray> audio;
        QString source;
        double elapsed = 0;
    };

    static QCoro::Task<> runGeneration(QPointer<SpeechViewModel> self, std::shared_ptr<SpeechGenerating> backend,
                                       QStringList clips, QUuid operation, QString voice, double speed,
                                       QString sourceLabel, bool autoplay, CancellationToken cancellation);
    void finishGeneration(const QUuid &operation, QByteArray audio, const QString &sourceLabel, double elapsed,
                          bool autoplay);
    void failGeneration(const QUuid &operation, const std::exception_ptr &error, bool cancelled);
    void setError(std::optional<QString> message);

    std::shared_ptr<SpeechGenerating> m_backend;
    AudioPlayerFactory m_players;
    SaveLocationChooser m_chooseSaveLocation;
    UserDefaults *m_defaults = nullptr;

    QString m_draft;
    // espeak-ng's default English voice: the speech engine on this platform.
    QString m_voice = QStringLiteral("en-us");
    double m_speed = 1.0;
    QStringList m_voices{QStringLiteral("en-us")};
    bool m_isGenerating = false;
    bool m_isStopping = false;
    bool m_requiresStopRetry = false;
    QString m_progress;
    std::optional<QString> m_errorMessage;
    bool m_textRefused = false;
    std::optional<QByteArray> m_audio;
    QString m_sourceLabel = QStringLiteral("Speech test");
    double m_elapsed = 0;

    std::optional<TaskHandle> m_task;
    std::optional<TaskHandle> m_stopTask;
    std::unique_ptr<AudioPlaying> m_player;
    QUuid m_operation = QUuid::createUuid();
    std::optional<SavedSession> m_savedSession;
};

} // namespace tessary
