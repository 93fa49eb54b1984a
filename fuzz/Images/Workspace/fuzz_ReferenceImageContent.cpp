// Arbitrary bytes through the content check of a reference picture. A type that comes out
// matches the bytes' own signature, and the decoder can then read the picture's header.
#include "ReferenceImageContent.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QString> type = referenceImageMIMEType(bytes);
    if (!type)
        return 0;
    const bool signatureMatches =
        (*type == QLatin1StringView("image/png") && bytes.startsWith("\x89PNG\r\n\x1a\n"))
        || (*type == QLatin1StringView("image/jpeg") && bytes.startsWith("\xff\xd8\xff"))
        || (*type == QLatin1StringView("image/webp") && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP");
    if (!signatureMatches)
        std::abort();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.size().isValid())
        std::abort();
    return 0;
}
