#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

namespace tessary {

// What recognition takes: 16 kHz, signed 16-bit, mono.
constexpr int dictationSampleRate = 16'000;

// Turns audio of any sample format, rate and channel count into 16 kHz 16-bit mono, chunk by
// chunk: channels are averaged and the rate changed by linear interpolation.
class DictationPCMConverter {
public:
    explicit DictationPCMConverter(const QAudioFormat &input);
    QByteArray convert(const QByteArray &bytes);

private:
    QAudioFormat m_input;
    QList<float> m_pending;
    double m_position = 0;
    QByteArray m_partialFrame;
};

// Where dictation audio comes from. Chunks are 16 kHz 16-bit mono PCM. Lives on the main
// thread.
class DictationAudioSource : public QObject {
    Q_OBJECT

public:
    // Throws TessaryError when capture cannot begin.
    virtual void start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void chunk(const QByteArray &pcm);
    // The input ran out (a recorded file); a microphone never ends by itself.
    void ended();
    // The device failed or the audio inputs changed.
    void failed();

protected:
    using QObject::QObject;
};

class AudioCapture;

// The default microphone.
class MicrophoneAudioSource final : public DictationAudioSource {
    Q_OBJECT

public:
    explicit MicrophoneAudioSource(QObject *parent = nullptr);
    ~MicrophoneAudioSource() override;
    void start() override;
    void stop() override;

private:
    std::unique_ptr<AudioCapture> m_capture;
    std::unique_ptr<DictationPCMConverter> m_converter;
};

// A recorded file played in as if spoken: a PCM WAV file of any rate, or raw 16 kHz 16-bit
// mono samples, in chunks of 100 ms every `interval` (100 ms: real time; 0: as fast as the
// event loop goes).
class FileAudioSource final : public DictationAudioSource {
    Q_OBJECT

public:
    explicit FileAudioSource(QString path, int intervalMilliseconds = 100, QObject *parent = nullptr);
    void start() override;
    void stop() override;

    // The file's samples as 16 kHz 16-bit mono; throws TessaryError when it cannot be read.
    static QByteArray readSamples(const QString &path);

private:
    void emitNext();

    QString m_path;
    QByteArray m_samples;
    qsizetype m_offset = 0;
    QTimer m_timer;
};

} // namespace tessary
