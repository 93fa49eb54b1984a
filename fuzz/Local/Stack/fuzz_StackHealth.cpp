// Reads arbitrary bytes as a health reply of the bridge and as Ollama's model lists, the way
// the health check does. Whatever arrives, a folder it keeps is an absolute path without NUL,
// and an API version is never negative.
#include "StackHealth.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

void requireFolder(const std::optional<QUrl> &folder)
{
    if (!folder)
        return;
    const QString path = folder->toLocalFile();
    if (!path.startsWith(u'/') || path.contains(QChar(u'\0')))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView body(reinterpret_cast<const char *>(data), qsizetype(size));
    StackHealth health;
    StackHealthReading::readBridgeReply(body, health);
    requireFolder(health.bridgeImageModelRoot);
    requireFolder(health.bridgeImageHubCache);
    if (health.bridgeAPIVersion && *health.bridgeAPIVersion < 0)
        std::abort();
    StackHealthReading::ollamaModelNames(body);
    StackHealthReading::apiVersion(body);
    return 0;
}
