// Feeds arbitrary bytes to the provider error-body reader with a fixed list of known
// secrets, and checks the two promises it makes: the message stays within its byte cap and
// never shows a known secret, as it is, percent-encoded or in Base64.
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
    static const QStringList forms = [] {
        QStringList all;
        for (const QString &secret : secrets) {
            all.append(secret);
            QString everyByte;
            for (const char byte : secret.toUtf8())
                everyByte += QStringLiteral("%%1").arg(int(uchar(byte)), 2, 16, QLatin1Char('0'));
            all.append(everyByte);
            all.append(everyByte.toUpper());
            // The characters that depend on the secret alone (none of the padding).
            const QByteArray base64 = secret.toUtf8().toBase64(QByteArray::OmitTrailingEquals);
            if (base64.size() > 6)
                all.append(QString::fromLatin1(base64.left(base64.size() - 1)));
        }
        return all;
    }();
    for (const QString &form : forms) {
        if (text.contains(form))
            std::abort();
    }
    return 0;
}
