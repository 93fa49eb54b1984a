/*
 * Checks a list of WAV clips and joins their samples into one newly written WAV. Each clip's
 * chunks are walked to find its format and samples, and all clips must share the same format
 * bytes. Chunks other than "fmt " and "data" are skipped and do not reach the result. Every failed
 * check, including an empty list, throws the invalidAudio error.
 */
#include "validateSpeechWAV.h"

#include "SpeechError.h"

#include <QtEndian>

namespace tessary {

namespace {

[[noreturn]] void invalid()
{
    throw SpeechError(SpeechError::Case::invalidAudio);
}

quint32 littleEndian32(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

void appendLittleEndian32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QByteArray validateSpeechWAV(const QList<QByteArray> &clips)
{
    if (clips.isEmpty())
        invalid();
    QByteArray format;
    QByteArray samples;
    for (qsizetype index = 0; index < clips.size(); ++index) {
        const QByteArray &clip = clips[index];
        const qsizetype size = clip.size();
        // The lower bound makes the fixed header reads below valid.
        if (size < 12 || size > maximumSpeechClipBytes)
            invalid();
        if (clip.first(4) != "RIFF" || clip.sliced(8, 4) != "WAVE")
            invalid();
        // The stated size leaves out the first 8 bytes, so a 44-byte clip must say 36. Widening to
        // 64 bits keeps the addition from wrapping.
        if (qint64(littleEndian32(clip, 4)) + 8 != size)
            invalid();

        QByteArrayView clipFormat;
        QByteArrayView clipSamples;
        bool hasFormat = false;
        qsizetype position = 12;
        while (size - position >= 8) {
            const QByteArrayView identifier(clip.constData() + position, 4);
            const qint64 chunkSize = littleEndian32(clip, position + 4);
            const qsizetype payload = position + 8;
            if (chunkSize > size - payload)
                invalid();
            const QByteArrayView content(clip.constData() + payload, qsizetype(chunkSize));
            if (identifier == "fmt ") {
                clipFormat = content;
                hasFormat = true;
            } else if (identifier == "data") {
                clipSamples = content;
            }
            // Chunks are padded to even length: a size of 5 advances by 6. A missing final pad
            // byte puts position past size, and the check after the loop rejects it.
            position = payload + qsizetype(chunkSize) + (chunkSize % 2);
        }
        if (position != size)
            invalid();
        if (!hasFormat || clipFormat.size() < 16 || clipSamples.isEmpty())
            invalid();
        if (index > 0 && clipFormat != QByteArrayView(format))
            invalid();
        if (samples.size() + clipSamples.size() > maximumSpeechSampleBytes)
            invalid();
        const quint16 blockAlign = qFromLittleEndian<quint16>(clipFormat.data() + 12);
        // Zero is tested first to avoid a remainder by zero. Whole blocks per clip keep the next
        // clip's samples aligned.
        if (blockAlign == 0 || clipSamples.size() % blockAlign != 0)
            invalid();
        format = clipFormat.toByteArray();
        samples.append(clipSamples.data(), clipSamples.size());
    }

    const qsizetype formatPad = format.size() % 2;
    const qsizetype samplePad = samples.size() % 2;
    QByteArray out;
    out.reserve(12 + 8 + format.size() + formatPad + 8 + samples.size() + samplePad);
    out.append("RIFF");
    // With a 16-byte format and 100 sample bytes this is 4 + 8 + 16 + 8 + 100 = 136, in a result
    // of 144 bytes.
    appendLittleEndian32(out, quint32(4 + 8 + format.size() + formatPad + 8 + samples.size() + samplePad));
    out.append("WAVE");
    out.append("fmt ");
    appendLittleEndian32(out, quint32(format.size()));
    out.append(format);
    if (formatPad)
        out.append('\0');
    out.append("data");
    // The chunk's size excludes the pad byte, while the RIFF size above includes it.
    appendLittleEndian32(out, quint32(samples.size()));
    out.append(samples);
    if (samplePad)
        out.append('\0');
    return out;
}

} // namespace tessary
