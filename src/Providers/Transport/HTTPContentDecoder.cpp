#include "HTTPContentDecoder.h"

#include "ProviderTransportError.h"

#include <QList>

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace tessary {

struct HTTPContentDecoder::Stream {
    z_stream z{};
    // Inside a compressed stream: some input taken and its end not yet reached.
    bool midStream = false;

    Stream()
    {
        // 15 + 32: a window of up to 32 KiB, with the gzip or zlib wrapper detected from the
        // header ("deflate" in HTTP means zlib-wrapped).
        if (inflateInit2(&z, 15 + 32) != Z_OK)
            throw std::bad_alloc();
    }
    ~Stream() { inflateEnd(&z); }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;
};

std::optional<HTTPContentDecoder> HTTPContentDecoder::forContentEncoding(QByteArrayView header)
{
    QList<QByteArray> codings;
    for (const QByteArray &part : header.toByteArray().split(',')) {
        const QByteArray coding = part.trimmed().toLower();
        if (!coding.isEmpty() && coding != "identity")
            codings.append(coding);
    }
    if (codings.isEmpty())
        return HTTPContentDecoder(nullptr);
    if (codings.size() == 1
        && (codings.front() == "gzip" || codings.front() == "x-gzip" || codings.front() == "deflate"))
        return HTTPContentDecoder(std::make_unique<Stream>());
    return std::nullopt;
}

HTTPContentDecoder::HTTPContentDecoder(std::unique_ptr<Stream> stream)
    : m_stream(std::move(stream))
{}

HTTPContentDecoder::HTTPContentDecoder(HTTPContentDecoder &&) noexcept = default;
HTTPContentDecoder &HTTPContentDecoder::operator=(HTTPContentDecoder &&) noexcept = default;
HTTPContentDecoder::~HTTPContentDecoder() = default;

bool HTTPContentDecoder::isComplete() const
{
    return !m_stream || !m_stream->midStream;
}

QByteArray HTTPContentDecoder::decode(QByteArrayView chunk, qint64 maximumBytes)
{
    if (!m_stream) {
        if (chunk.size() > maximumBytes)
            throw ProviderTransportError::responseTooLarge();
        return chunk.toByteArray();
    }

    z_stream &z = m_stream->z;
    QByteArray out;
    const auto *next = reinterpret_cast<const Bytef *>(chunk.data());
    qsizetype remaining = chunk.size();
    while (remaining > 0) {
        const auto input = uInt(std::min<qsizetype>(remaining, std::numeric_limits<uInt>::max()));
        z.next_in = const_cast<Bytef *>(next);
        z.avail_in = input;
        for (;;) {
            // One step past the limit at most: the check follows every step.
            const qsizetype before = out.size();
            out.resize(before + stepBytes);
            z.next_out = reinterpret_cast<Bytef *>(out.data() + before);
            z.avail_out = uInt(stepBytes);
            const int result = inflate(&z, Z_NO_FLUSH);
            const bool outputFull = z.avail_out == 0;
            out.resize(out.size() - qsizetype(z.avail_out));
            if (out.size() > maximumBytes)
                throw ProviderTransportError::responseTooLarge();

            if (result == Z_STREAM_END) {
                m_stream->midStream = false;
                if (z.avail_in == 0)
                    break;
                // Another gzip member follows; anything else fails as it is read.
                if (inflateReset(&z) != Z_OK)
                    throw ProviderTransportError::invalidResponse();
                continue;
            }
            // Z_BUF_ERROR only says no progress was possible: the input is used up.
            if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_in == 0))
                throw ProviderTransportError::invalidResponse();
            m_stream->midStream = true;
            if (z.avail_in == 0 && !outputFull)
                break;
        }
        next += input;
        remaining -= qsizetype(input);
    }
    out.squeeze();
    return out;
}

} // namespace tessary
