// Derives the research cards of an arbitrary reply as it streams and as a whole. The first byte
// sets how many characters each step adds (1 to 16), the rest is the text as UTF-16 units (so
// lone surrogates come in as they do from a peer). At every step the derivation that goes on
// where it left off gives what the text so far gives derived at once.
#include "GrowingMessageDerivation.h"

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype chunk = 1 + data[0] % 16;
    QString text;
    for (size_t i = 1; i + 1 < size; i += 2)
        text.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
    ChatMessage message(ChatMessage::Role::assistant, QString(),
                        QUuid(QStringLiteral("{8f0c6a52-0f39-4c8e-9d51-2e8a3f0c6b11}")), Timestamp{700000000.5});
    GrowingMessageDerivation growing;
    for (qsizetype end = 0; end < text.size() + chunk; end += chunk) {
        message.content = text.left(end);
        if (growing.derive(message) != ArtifactDeriver::deriveArtifacts(message))
            std::abort();
    }
    return 0;
}
