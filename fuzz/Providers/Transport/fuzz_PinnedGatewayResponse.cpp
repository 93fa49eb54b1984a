// Feeds arbitrary bytes, as a server's whole answer, to the pinned transport's response
// reader. Every input must give either invalidResponse or a response whose body is no
// larger than what came, for the request's URL.
#include "NetworkPinnedGatewayTransport.h"
#include "ToolExecutionError.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QUrl url(QStringLiteral("https://gateway.test/search"));
    try {
        const PinnedGatewayResponse response = NetworkPinnedGatewayTransport::parseGatewayResponse(bytes, url);
        if (response.url != url || response.body.size() > bytes.size())
            std::abort();
    } catch (const ToolExecutionError &error) {
        if (!(error == ToolExecutionError::invalidResponse()))
            std::abort();
    }
    try {
        if (NetworkPinnedGatewayTransport::decodeChunkedBody(bytes).size() > bytes.size())
            std::abort();
    } catch (const ToolExecutionError &error) {
        if (!(error == ToolExecutionError::invalidResponse()))
            std::abort();
    }
    return 0;
}
