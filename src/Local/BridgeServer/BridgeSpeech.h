#pragma once

#include "BridgeConfiguration.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QProcess;

namespace tessary {

class HTTPExchange;

// The bridge's speech: voices and one clip at a time through espeak-ng. A clip never touches
// the disk: the synthesiser writes it to a pipe, and the bridge keeps it in memory under the
// client's request identifier until the client fetches it, once (or until it expires), so
// private mode leaves nothing behind. Clips an older bridge left in the output folder's
// ".ephemeral" folder are removed at start. The text goes to the synthesiser on its
// standard input, never on a command line. A stop kills the synthesiser and is answered once
// it has exited.
class BridgeSpeech : public QObject {
    Q_OBJECT

public:
    static constexpr int maximumTextScalars = 2'000;
    static constexpr qint64 maximumClipBytes = 16'777'216;
    // A clip nobody fetches is dropped after this long, and the oldest beyond this many.
    static constexpr int keptClipMinutes = 15;
    static constexpr int maximumKeptClips = 4;

    explicit BridgeSpeech(const BridgeConfiguration &configuration, QObject *parent = nullptr);
    ~BridgeSpeech() override;

    // The synthesiser was found.
    bool isAvailable() const { return !m_program.isEmpty(); }
    // Clips made and not yet fetched.
    int keptClipCount() const { return int(m_clips.size()); }
    // A clip is being made.
    bool isSpeaking() const { return bool(m_run); }

    // GET api/voices
    void voices(HTTPExchange *exchange, const std::optional<QJsonObject> &scripted);
    // POST api/tts
    void speak(HTTPExchange *exchange, const std::optional<QJsonObject> &scripted);
    // POST api/tts/cancel/<id>
    void cancel(HTTPExchange *exchange, const QString &requestID, const std::optional<QJsonObject> &scripted);
    // GET out/.ephemeral/<file>
    void audio(HTTPExchange *exchange, const QString &fileName, const std::optional<QJsonObject> &scripted);
    // Kills a running synthesiser and waits for it.
    void stopAll();

    // Voice names of `espeak-ng --voices` output that a client may use.
    static QStringList parseVoiceList(const QByteArray &output);
    // A WAV clip written to a pipe, whose writer could not go back to fill in its sizes, with
    // the RIFF and data sizes set from what arrived; absent when it is no WAV clip.
    static std::optional<QByteArray> sizedWAV(QByteArray clip);

private:
    struct Run;

    void withVoices(std::function<void(bool available)> then);
    void startRun(HTTPExchange *exchange, const QString &requestID, const QString &text, const QString &voice,
                  double speed);
    void runEnded(int exitCode, bool crashed);
    void keepClip(const QString &requestID, QByteArray clip);
    // Removes the clips and partial files an older bridge wrote into the output folder.
    void removeLeftoverFiles() const;

    const BridgeConfiguration &m_configuration;
    QString m_program;
    std::optional<QStringList> m_voices;
    QProcess *m_voiceProcess = nullptr;
    QList<std::function<void(bool)>> m_voiceWaiters;
    std::unique_ptr<Run> m_run;
    // Finished clips by request identifier, oldest first.
    QList<std::pair<QString, QByteArray>> m_clips;
    QStringList m_stoppedBeforeSeen;
};

} // namespace tessary
