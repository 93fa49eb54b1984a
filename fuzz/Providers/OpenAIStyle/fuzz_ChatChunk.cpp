// Decodes arbitrary bytes as the chunk and model-list formats of both OpenAI-style readers,
// and runs them through the stream loops as one event. Whatever the strict reader accepts must
// also be JSON to an independent parser.
#include "IndexedToolCallAccumulator.h"
#include "JsonCodingError.h"
#include "OpenAIChatStreamReader.h"
#include "OpenAIModelsResponse.h"
#include "OpenAIStreamResponse.h"
#include "OpenAIStyleStreamReader.h"
#include "ProviderChatChunk.h"
#include "ProviderModelList.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

template <class F>
bool accepts(F decode)
{
    try {
        decode();
        return true;
    } catch (const json::JsonCodingError &) {
        return false;
    }
}

void mustBeJson(QByteArrayView input)
{
    QJsonParseError error{};
    QJsonDocument::fromJson(input.toByteArray(), &error);
    // Qt also refuses numbers beyond the range of a double, which JSON itself allows.
    if (error.error != QJsonParseError::NoError && error.error != QJsonParseError::IllegalNumber)
        std::abort();
}

template <class Reader>
void runThroughLoop(Reader reader, const QByteArray &event)
{
    const auto sink = [](InferenceEvent &&) {};
    try {
        if (!reader.append(event, sink)) {
            if constexpr (std::is_same_v<Reader, OpenAIStyleStreamReader>)
                reader.endOfBody(sink);
        }
    } catch (const std::exception &) {
        // Every failure of a reply is an exception the stream ends with.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));

    const bool engineChunk = accepts([&] { ProviderChatChunk::decode(input); });
    const bool openAIChunk = accepts([&] { OpenAIStreamResponse::decode(input); });
    const bool engineList = accepts([&] { ProviderModelList::decode(input); });
    const bool openAIList = accepts([&] { OpenAIModelsResponse::decode(input); });
    if (engineChunk || openAIChunk || engineList || openAIList)
        mustBeJson(input);

    // As one event of a stream (newlines would split the event, so they become blanks).
    QByteArray line = input.toByteArray();
    line.replace('\n', ' ').replace('\r', ' ');
    const QByteArray event = "data: " + line + "\n\n";
    runThroughLoop(OpenAIStyleStreamReader({ProviderID::perplexity, true, true, QStringLiteral("key")}), event);
    runThroughLoop(OpenAIChatStreamReader(QStringLiteral("key")), event);
    return 0;
}
