#include "SinkAudioPlayer.h"

#include "AudioDevices.h"
#include "AudioPlaybackError.h"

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
    AudioDevices *devices = AudioDevices::shared();
    if (!devices)
        return nullptr;
    // Without a sound server or a device there is nowhere to play to; saying so beats a
    // bare "could not be played".
    if (!devices->hasDefaultOutput())
        throw AudioPlaybackError(QStringLiteral("There is no sound output device."));
    return devices->openOutput(samples->format, wav.mid(samples->offset, samples->size));
}

} // namespace tessary
