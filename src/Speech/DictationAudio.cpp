#include "DictationAudio.h"

#include "AudioDevices.h"
#include "DictationError.h"
#include "SinkAudioPlayer.h"

#include <QFile>
#include <QtEndian>

#include <cmath>

namespace tessary {

namespace {

constexpr qint64 maximumFileBytes = 256 * 1024 * 1024;
constexpr qsizetype chunkBytes = dictationSampleRate / 10 * 2;

float sampleAt(const char *data, QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return (float(quint8(*data)) - 128.0f) / 128.0f;
    case QAudioFormat::Int16:
        return float(qFromLittleEndian<qint16>(data)) / 32768.0f;
    case QAudioFormat::Int32:
        return float(double(qFromLittleEndian<qint32>(data)) / 2147483648.0);
    case QAudioFormat::Float:
        return qFromLittleEndian<float>(data);
    default:
        return 0;
    }
}

QAudioFormat dictationFormat()
{
    QAudioFormat format;
    format.setSampleRate(dictationSampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace

DictationPCMConverter::DictationPCMConverter(const QAudioFormat &input)
    : m_input(input)
{}

QByteArray DictationPCMConverter::convert(const QByteArray &bytes)
{
    const int channels = std::max(1, m_input.channelCount());
    const int sampleBytes = std::max(1, m_input.bytesPerSample());
    const int frameBytes = channels * sampleBytes;
    const bool unchanged =
        m_input.sampleFormat() == QAudioFormat::Int16 && channels == 1 && m_input.sampleRate() == dictationSampleRate;

    QByteArray data = m_partialFrame + bytes;
    const qsizetype whole = data.size() / frameBytes * frameBytes;
    m_partialFrame = data.mid(whole);
    data.truncate(whole);
    if (unchanged)
        return data;

    for (qsizetype at = 0; at < data.size(); at += frameBytes) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel)
            sum += sampleAt(data.constData() + at + channel * sampleBytes, m_input.sampleFormat());
        m_pending.append(sum / float(channels));
    }

    const double step = double(m_input.sampleRate()) / dictationSampleRate;
    QByteArray out;
    while (m_position + 1 < double(m_pending.size())) {
        const qsizetype index = qsizetype(m_position);
        const double fraction = m_position - double(index);
        const double value = m_pending.at(index) * (1 - fraction) + m_pending.at(index + 1) * fraction;
        const auto sample = qint16(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
        char little[2];
        qToLittleEndian(sample, little);
        out.append(little, 2);
        m_position += step;
    }
    const qsizetype used = std::min(qsizetype(m_position), m_pending.size());
    m_pending.remove(0, used);
    m_position -= double(used);
    return out;
}

MicrophoneAudioSource::MicrophoneAudioSource(QObject *parent)
    : DictationAudioSource(parent)
{}

MicrophoneAudioSource::~MicrophoneAudioSource()
{
    stop();
}

void MicrophoneAudioSource::start()
{
    stop();
    AudioDevices *devices = AudioDevices::shared();
    if (!devices)
        throw DictationError(QStringLiteral("There is no audio input device."));
    AudioDevices::InputHandlers handlers;
    handlers.readyRead = [this] {
        if (m_capture && m_converter) {
            const QByteArray converted = m_converter->convert(m_capture->readAll());
            if (!converted.isEmpty())
                Q_EMIT chunk(converted);
        }
    };
    handlers.failed = [this] { Q_EMIT failed(); };
    AudioDevices::InputError error = AudioDevices::InputError::none;
    std::unique_ptr<AudioCapture> capture = devices->openInput(dictationFormat(), std::move(handlers), error);
    switch (error) {
    case AudioDevices::InputError::none:
        break;
    case AudioDevices::InputError::noDevice:
        throw DictationError(QStringLiteral("There is no audio input device."));
    case AudioDevices::InputError::noFormat:
        throw DictationError(QStringLiteral("The audio input reports no usable format."));
    case AudioDevices::InputError::cannotOpen:
        throw DictationError(QStringLiteral("The audio input could not be opened."));
    }
    if (!capture)
        throw DictationError(QStringLiteral("The audio input could not be opened."));
    m_converter = std::make_unique<DictationPCMConverter>(capture->format());
    m_capture = std::move(capture);
}

void MicrophoneAudioSource::stop()
{
    m_capture.reset();
    m_converter.reset();
}

FileAudioSource::FileAudioSource(QString path, int intervalMilliseconds, QObject *parent)
    : DictationAudioSource(parent)
    , m_path(std::move(path))
{
    m_timer.setInterval(std::max(0, intervalMilliseconds));
    connect(&m_timer, &QTimer::timeout, this, &FileAudioSource::emitNext);
}

QByteArray FileAudioSource::readSamples(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumFileBytes)
        throw DictationError(QStringLiteral("The dictation input file cannot be read."));
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("RIFF"))
        return bytes.left(bytes.size() / 2 * 2);
    const std::optional<SinkAudioPlayer::Samples> samples = SinkAudioPlayer::readSamples(bytes);
    if (!samples)
        throw DictationError(QStringLiteral("The dictation input file is not PCM WAV audio."));
    DictationPCMConverter converter(samples->format);
    return converter.convert(bytes.mid(samples->offset, samples->size));
}

void FileAudioSource::start()
{
    stop();
    m_samples = readSamples(m_path);
    m_offset = 0;
    m_timer.start();
}

void FileAudioSource::stop()
{
    m_timer.stop();
    m_samples.clear();
    m_offset = 0;
}

void FileAudioSource::emitNext()
{
    if (m_offset >= m_samples.size()) {
        stop();
        Q_EMIT ended();
        return;
    }
    const QByteArray next = m_samples.mid(m_offset, chunkBytes);
    m_offset += next.size();
    Q_EMIT chunk(next);
}

} // namespace tessary
