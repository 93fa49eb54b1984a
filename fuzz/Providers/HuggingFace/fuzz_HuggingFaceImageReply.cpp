// Reads arbitrary bytes as an HF Inference reply: the first line is its Content-Type, the
// rest its body.
#include "HuggingFaceImageAdapter.h"
#include "ImageReplyFuzzCheck.h"

#include <cstdint>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString key = QStringLiteral("hf_fuzz_key");
    const QByteArrayView bytes(data, qsizetype(size));
    const qsizetype newline = bytes.indexOf('\n');
    ProviderHTTPResponse response;
    response.statusCode = 200;
    if (newline >= 0)
        response.headers = {{"Content-Type", bytes.first(newline).toByteArray()}};
    const QByteArrayView body = newline >= 0 ? bytes.sliced(newline + 1) : bytes;
    fuzz::checkImageReply([&] { return HuggingFaceImageAdapter::parseResponse(body, response, key); }, 1, key);
    return 0;
}
