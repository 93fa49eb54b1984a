#include "SinkAudioPlayer.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QtEndian>

namespace tessary {

namespace {

quint32 u32(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

quint16 u16(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint16>(data.constData() + at);
}

constexpr quint16 pcmFormat = 1;
constexpr quint16 floatFormat = 3;

} // namespace

SinkAudioPlayer::~SinkAudioPlayer()
{
    if (m_sink)
        m_sink->stop();
}

std::optional<SinkAudioPlayer::Samples> SinkAudioPlayer::readSamples(const QByteArray &wav)
{
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return std::nullopt;
    std::optional<QAudioFormat> format;
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const qint64 size = u32(wav, at + 4);
        const qsizetype body = at + 8;
        if (size > wav.size() - body)
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            const quint16 kind = u16(wav, body);
            const int channels = u16(wav, body + 2);
            const int rate = int(u32(wav, body + 4));
            const int bits = u16(wav, body + 14);
            QAudioFormat read;
            read.setChannelCount(channels);
            read.setSampleRate(rate);
            if (kind == pcmFormat && bits == 8)
                read.setSampleFormat(QAudioFormat::UInt8);
            else if (kind == pcmFormat && bits == 16)
                read.setSampleFormat(QAudioFormat::Int16);
            else if (kind == pcmFormat && bits == 32)
                read.setSampleFormat(QAudioFormat::Int32);
            else if (kind == floatFormat && bits == 32)
                read.setSampleFormat(QAudioFormat::Float);
            else
                return std::nullopt;
            if (channels < 1 || rate < 1)
                return std::nullopt;
            format = read;
        } else if (id == "data") {
            if (!format || size == 0)
                return std::nullopt;
            return Samples{*format, body, qsizetype(size)};
        }
        at = body + size + (size % 2);
    }
    return std::nullopt;
}

std::unique_ptr<AudioPlaying> SinkAudioPlayer::make(const QByteArray &wav)
{
    const std::optional<Samples> samples = readSamples(wav);
    if (!samples)
        return nullptr;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(samples->format))
        return nullptr;
    std::unique_ptr<SinkAudioPlayer> player(new SinkAudioPlayer);
    player->m_samples = wav.mid(samples->offset, samples->size);
    player->m_buffer.setData(player->m_samples);
    player->m_sink = std::make_unique<QAudioSink>(device, samples->format);
    return player;
}

bool SinkAudioPlayer::play()
{
    if (m_paused && m_sink->state() == QAudio::SuspendedState) {
        m_paused = false;
        m_sink->resume();
        return m_sink->error() == QAudio::NoError;
    }
    m_paused = false;
    if (m_sink->state() == QAudio::ActiveState)
        return true;
    m_sink->stop();
    m_buffer.close();
    if (!m_buffer.open(QIODevice::ReadOnly))
        return false;
    m_sink->start(&m_buffer);
    return m_sink->error() == QAudio::NoError && m_sink->state() != QAudio::StoppedState;
}

void SinkAudioPlayer::pause()
{
    if (m_sink->state() != QAudio::ActiveState)
        return;
    m_sink->suspend();
    m_paused = true;
}

void SinkAudioPlayer::stop()
{
    m_paused = false;
    m_sink->stop();
    m_buffer.close();
}

bool SinkAudioPlayer::isPlaying() const
{
    // The sink goes idle once the buffer is drained: the audio has finished.
    return !m_paused && m_sink->state() == QAudio::ActiveState;
}

} // namespace tessary
