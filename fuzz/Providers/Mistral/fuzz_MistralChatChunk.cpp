// Decodes arbitrary bytes as a Mistral chunk, whose delta content may be a list of typed
// chunks, and runs them through Mistral's stream settings as one event. Whatever the reader
// accepts must also be JSON to an independent parser.
#include "JsonCodingError.h"
#include "MistralAdapter.h"
#include "OpenAIStyleStreamReader.h"
#include "ProviderChatChunk.h"
#include "readMistralDeltaContent.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));

    bool accepted = true;
    try {
        ProviderChatChunk::decode(input, readMistralDeltaContent);
    } catch (const json::JsonCodingError &) {
        accepted = false;
    }
    if (accepted) {
        QJsonParseError error{};
        QJsonDocument::fromJson(input.toByteArray(), &error);
        // Qt also refuses numbers beyond the range of a double, which JSON itself allows.
        if (error.error != QJsonParseError::NoError && error.error != QJsonParseError::IllegalNumber)
            std::abort();
    }

    // As one event of a stream (newlines would split the event, so they become blanks).
    QByteArray line = input.toByteArray();
    line.replace('\n', ' ').replace('\r', ' ');
    const auto configuration = MistralAdapter::engineConfiguration(nullptr, {});
    OpenAIStyleStreamReader reader({ProviderID::mistral, false, configuration.completesOnTerminalFinishReasonAtEOF,
                                    QStringLiteral("key"), configuration.readDeltaContent});
    const auto sink = [](InferenceEvent &&) {};
    try {
        if (!reader.append("data: " + line + "\n\n", sink))
            reader.endOfBody(sink);
    } catch (const std::exception &) {
        // Every failure of a reply is an exception the stream ends with.
    }
    return 0;
}
