// Qt Multimedia behind the AudioDevices interface; the app loads this module at the first use
// of a microphone or a loudspeaker.
#include "AudioDevices.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QBuffer>
#include <QMediaDevices>

namespace tessary {

namespace {

class SourceCapture final : public AudioCapture {
public:
    SourceCapture(std::unique_ptr<QAudioSource> source, QIODevice *device, QMediaDevices *devices)
        : m_source(std::move(source))
        , m_device(device)
        , m_devices(devices)
    {}

    ~SourceCapture() override
    {
        m_source->disconnect();
        m_device->disconnect();
        m_devices->disconnect();
        m_source->stop();
    }

    QAudioFormat format() const override { return m_source->format(); }
    QByteArray readAll() override { return m_device->readAll(); }

private:
    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_device;      // owned by the source
    QMediaDevices *m_devices; // a child of the source
};

class SinkOutput final : public AudioPlaying {
public:
    SinkOutput(const QAudioDevice &device, const QAudioFormat &format, const QByteArray &samples)
        : m_samples(samples)
        , m_sink(device, format)
    {
        m_buffer.setData(m_samples);
    }

    ~SinkOutput() override { m_sink.stop(); }

    bool play() override
    {
        if (m_paused && m_sink.state() == QAudio::SuspendedState) {
            m_paused = false;
            m_sink.resume();
            return m_sink.error() == QAudio::NoError;
        }
        m_paused = false;
        if (m_sink.state() == QAudio::ActiveState)
            return true;
        m_sink.stop();
        m_buffer.close();
        if (!m_buffer.open(QIODevice::ReadOnly))
            return false;
        m_sink.start(&m_buffer);
        return m_sink.error() == QAudio::NoError && m_sink.state() != QAudio::StoppedState;
    }

    void pause() override
    {
        if (m_sink.state() != QAudio::ActiveState)
            return;
        m_sink.suspend();
        m_paused = true;
    }

    void stop() override
    {
        m_paused = false;
        m_sink.stop();
        m_buffer.close();
    }

    // The sink goes idle once the buffer is drained: the audio has finished.
    bool isPlaying() const override { return !m_paused && m_sink.state() == QAudio::ActiveState; }

private:
    QByteArray m_samples;
    QBuffer m_buffer;
    QAudioSink m_sink;
    bool m_paused = false;
};

class MultimediaDevices final : public AudioDevices {
public:
    bool hasDefaultInput() const override { return !QMediaDevices::defaultAudioInput().isNull(); }
    bool hasDefaultOutput() const override { return !QMediaDevices::defaultAudioOutput().isNull(); }

    std::unique_ptr<AudioCapture> openInput(const QAudioFormat &preferred, InputHandlers handlers,
                                            InputError &error) override
    {
        error = InputError::none;
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            error = InputError::noDevice;
            return nullptr;
        }
        QAudioFormat format = preferred;
        if (!device.isFormatSupported(format))
            format = device.preferredFormat();
        if (format.sampleRate() <= 0 || format.channelCount() <= 0) {
            error = InputError::noFormat;
            return nullptr;
        }
        auto source = std::make_unique<QAudioSource>(device, format);
        QIODevice *samples = source->start();
        if (!samples || source->error() != QAudio::NoError) {
            error = InputError::cannotOpen;
            return nullptr;
        }
        QAudioSource *raw = source.get();
        QObject::connect(samples, &QIODevice::readyRead, raw, [ready = std::move(handlers.readyRead)] {
            if (ready)
                ready();
        });
        const auto failed = std::make_shared<std::function<void()>>(std::move(handlers.failed));
        QObject::connect(raw, &QAudioSource::stateChanged, raw, [raw, failed](QAudio::State) {
            if (raw->error() != QAudio::NoError && *failed)
                (*failed)();
        });
        auto *devices = new QMediaDevices(raw);
        QObject::connect(devices, &QMediaDevices::audioInputsChanged, raw, [failed] {
            if (*failed)
                (*failed)();
        });
        return std::make_unique<SourceCapture>(std::move(source), samples, devices);
    }

    std::unique_ptr<AudioPlaying> openOutput(const QAudioFormat &format, const QByteArray &samples) override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull() || !device.isFormatSupported(format))
            return nullptr;
        return std::make_unique<SinkOutput>(device, format, samples);
    }
};

} // namespace

} // namespace tessary

extern "C" Q_DECL_EXPORT tessary::AudioDevices *tessaryAudioDevices()
{
    static tessary::MultimediaDevices devices;
    return &devices;
}
