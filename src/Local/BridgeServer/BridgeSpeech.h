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

class QProcess;

namespace tessary {

class HTTPExchange;

// The bridge's speech: voices and one clip at a time through espeak-ng, each clip a WAV file
// in the output folder's ".ephemeral" folder, named after the client's request identifier.
// The text goes to the synthesiser on its standard input, never on a command line, and the
// bridge writes nowhere else. A stop kills the synthesiser and is answered once it has exited.
class BridgeSpeech : public QObject {
    Q_OBJECT

public:
    static constexpr int maximumTextScalars = 2'000;
    static constexpr qint64 maximumClipBytes = 16'777'216;
    // Clips older than this are removed when the next one is made.
    static constexpr int keptClipMinutes = 15;
    static constexpr int maximumKeptClips = 64;

    explicit BridgeSpeech(const BridgeConfiguration &configuration, QObject *parent = nullptr);
    ~BridgeSpeech() override;

    // The synthesiser was found.
    bool isAvailable() const { return !m_program.isEmpty(); }
    QString ephemeralFolder() const;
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

private:
    struct Run;

    void withVoices(std::function<void(bool available)> then);
    void startRun(HTTPExchange *exchange, const QString &requestID, const QString &text, const QString &voice,
                  double speed);
    void runEnded(int exitCode, bool crashed);
    // Creates the ephemeral folder when needed; false when it cannot be used safely.
    bool prepareFolder(QString &folder) const;
    void removeOldClips(const QString &folder) const;

    const BridgeConfiguration &m_configuration;
    QString m_program;
    std::optional<QStringList> m_voices;
    QProcess *m_voiceProcess = nullptr;
    QList<std::function<void(bool)>> m_voiceWaiters;
    std::unique_ptr<Run> m_run;
    QStringList m_stoppedBeforeSeen;
};

} // namespace tessary
