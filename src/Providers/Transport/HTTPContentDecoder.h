#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>

namespace tessary {

// Undoes the Content-Encoding of a reply body as it arrives, chunk by chunk, so a byte limit
// holds for the decoded bytes while they are produced: a small compressed body can stand for
// gigabytes. Knows gzip and deflate (the encodings the transport asks for) and no encoding.
class HTTPContentDecoder {
public:
    // The encodings a request asks for.
    static constexpr char acceptedEncodings[] = "gzip, deflate";

    // A decoder for a Content-Encoding header's value (absent or "identity": the bytes as
    // they are); nothing for an encoding or a chain of encodings it cannot undo.
    static std::optional<HTTPContentDecoder> forContentEncoding(QByteArrayView header);

    HTTPContentDecoder(HTTPContentDecoder &&) noexcept;
    HTTPContentDecoder &operator=(HTTPContentDecoder &&) noexcept;
    ~HTTPContentDecoder();

    bool isIdentity() const { return !m_stream; }

    // The decoded bytes of the next chunk of the body. Throws ProviderTransportError:
    // responseTooLarge as soon as they would pass `maximumBytes`, invalidResponse for data
    // that is not of the encoding. Output is made in steps of `stepBytes`, so decoding never
    // holds much more than the limit.
    QByteArray decode(QByteArrayView chunk, qint64 maximumBytes);

    // Whether the body may end here: no compressed stream left unfinished.
    bool isComplete() const;

    static constexpr qsizetype stepBytes = 65'536;

private:
    struct Stream;
    explicit HTTPContentDecoder(std::unique_ptr<Stream> stream);

    std::unique_ptr<Stream> m_stream;
};

} // namespace tessary
