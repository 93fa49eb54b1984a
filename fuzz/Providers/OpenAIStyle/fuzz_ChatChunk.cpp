// Decodes arbitrary bytes as the chunk and model-list formats of both OpenAI-style readers,
// and runs them through the stream loops as an event sent twice. Whatever the strict reader
// accepts must also be JSON to an independent parser, and every text the loops hand out must
// be well-formed UTF-16. The bytes are also read as UTF-16 units cut into deltas: joining them
// must give the same text however they are cut, with each unpaired surrogate as U+FFFD.
#include "IndexedToolCallAccumulator.h"
#include "JsonCodingError.h"
#include "OpenAIChatStreamReader.h"
#include "OpenAIModelsResponse.h"
#include "OpenAIStreamResponse.h"
#include "OpenAIStyleStreamReader.h"
#include "ProviderChatChunk.h"
#include "ProviderModelList.h"
#include "StreamedTextJoiner.h"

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

bool isWellFormed(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

QString withReplacementCharacters(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

void joinAsDeltas(QByteArrayView input)
{
    const QString units(reinterpret_cast<const QChar *>(input.data()), input.size() / 2);
    StreamedTextJoiner joiner;
    QString joined;
    for (qsizetype at = 0; at < units.size();) {
        const qsizetype size = qMin<qsizetype>(1 + units[at].unicode() % 4, units.size() - at);
        const QString shown = joiner.take(units.mid(at, size));
        if (!isWellFormed(shown))
            std::abort();
        joined += shown;
        at += size;
    }
    joined += joiner.finish();
    if (joined != withReplacementCharacters(units))
        std::abort();
}

template <class Reader>
void runThroughLoop(Reader reader, const QByteArray &event)
{
    const auto sink = [](InferenceEvent &&event) {
        const bool isText =
            event.kind() == InferenceEvent::Kind::token || event.kind() == InferenceEvent::Kind::thinkingDelta;
        if (isText && !isWellFormed(event.text()))
            std::abort();
    };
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
    const QByteArray event = ("data: " + line + "\n\n").repeated(2);
    runThroughLoop(OpenAIStyleStreamReader({ProviderID::perplexity, true, true, QStringLiteral("key")}), event);
    runThroughLoop(OpenAIChatStreamReader(QStringLiteral("key")), event);

    joinAsDeltas(input);
    return 0;
}
