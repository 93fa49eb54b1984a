#include "DictationAudio.h"

#include "DictationError.h"
#include "SinkAudioPlayer.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QFile>
#include <QMediaDevices>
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

MicrophoneAudioSource::~MicrophoneAudioSource()
{
    stop();
}

void MicrophoneAudioSource::start()
{
    stop();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw DictationError(QStringLiteral("There is no audio input device."));
    QAudioFormat format = dictationFormat();
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();
    if (format.sampleRate() <= 0 || format.channelCount() <= 0)
        throw DictationError(QStringLiteral("The audio input reports no usable format."));
    m_converter = std::make_unique<DictationPCMConverter>(format);
    m_source = std::make_unique<QAudioSource>(device, format);
    m_device = m_source->start();
    if (!m_device || m_source->error() != QAudio::NoError) {
        m_source.reset();
        m_device = nullptr;
        throw DictationError(QStringLiteral("The audio input could not be opened."));
    }
    connect(m_device, &QIODevice::readyRead, this, [this] {
        if (m_device && m_converter) {
            const QByteArray converted = m_converter->convert(m_device->readAll());
            if (!converted.isEmpty())
                Q_EMIT chunk(converted);
        }
    });
    connect(m_source.get(), &QAudioSource::stateChanged, this, [this](QAudio::State) {
        if (m_source && m_source->error() != QAudio::NoError)
            Q_EMIT failed();
    });
    auto *devices = new QMediaDevices(m_source.get());
    m_devicesChanged = connect(devices, &QMediaDevices::audioInputsChanged, this, &DictationAudioSource::failed);
}

void MicrophoneAudioSource::stop()
{
    disconnect(m_devicesChanged);
    if (m_source) {
        m_source->disconnect(this);
        m_source->stop();
    }
    m_source.reset();
    m_device = nullptr;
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
