// Feeds arbitrary bytes to the provider error-body reader with a fixed list of known
// secrets, and checks the two promises it makes: the message stays within its byte cap and
// never shows a known secret.
#include "SafeProviderErrorBody.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One secret contains another, so the longest-first order matters.
    static const QStringList secrets{
        QStringLiteral("Zq7fuzzSecretValue42"),
        QStringLiteral("Zq7fuzzSecretValue42XL"),
        QStringLiteral("k3y"),
    };

    const QByteArrayView body(reinterpret_cast<const char *>(data), qsizetype(size));
    const RedactedProviderMessage message = SafeProviderErrorBody::redactedBody(body, 512, secrets);
    const QString &text = message.description();

    if (text.toUtf8().size() > RedactedProviderMessage::maximumBytes)
        std::abort();
    for (const QString &secret : secrets) {
        if (text.contains(secret))
            std::abort();
    }
    return 0;
}
