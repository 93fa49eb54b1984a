// Reads arbitrary bytes as OpenRouter's reply to a request of two pictures.
#include "ImageReplyFuzzCheck.h"
#include "OpenRouterImageAdapter.h"

#include <cstdint>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString key = QStringLiteral("sk-or-fuzz-key");
    const QByteArrayView bytes(data, qsizetype(size));
    fuzz::checkImageReply([&] { return OpenRouterImageAdapter::parseResponse(bytes, 2, key); }, 2, key);
    return 0;
}
