// Feeds arbitrary bytes to the line framer and to the chat reply reader, whole and cut into
// chunks whose sizes come from the input. The reader goes through the newline-delimited
// family's read loop (StreamFuzzDriver.h): the same events and the same ending however the
// body was cut. The framer must stay within its limits and hand over only lines that are
// UTF-8 JSON objects or arrays. Seed files start with one byte that picks the chunk sizes;
// the rest is the body.
#include "JsonCodingError.h"
#include "NDJSONLineBuffer.h"
#include "OllamaChatStreamReader.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"
#include "StreamFuzzDriver.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

void frameWithSmallLimits(QByteArrayView body, const QList<qsizetype> &cuts)
{
    NDJSONLineBuffer buffer(48, 160);
    const NDJSONLineBuffer::LineHandler check = [&buffer](QByteArrayView line) {
        if (line.isEmpty() || line.size() > buffer.maximumLineBytes() || !QUtf8StringView(line).isValidUtf8())
            std::abort();
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
        // Qt also refuses numbers beyond the range of a double, which JSON itself allows.
        if (error.error != QJsonParseError::NoError && error.error != QJsonParseError::IllegalNumber)
            std::abort();
        return true;
    };
    qsizetype at = 0;
    try {
        for (qsizetype cut : cuts) {
            buffer.read(body.sliced(at, cut - at), check);
            if (buffer.buffer().size() > buffer.maximumLineBytes() + 1)
                std::abort();
            at = cut;
        }
        buffer.read(body.sliced(at), check);
        buffer.finish(check);
    } catch (const ProviderTransportError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const std::optional<fuzz::CutBody> input = fuzz::cutBody(data, size, 13))
        frameWithSmallLimits(input->body, input->cuts);
    // Far below the reader's limits, so how the body was cut cannot change anything.
    fuzz::fuzzLineStreamReader(
        data, size, [] { return OllamaChatStreamReader(QStringLiteral("fuzz-key")); }, ProviderID::ollamaCloud,
        QStringLiteral("fuzz-key"), NDJSONLineBuffer::defaultMaximumLineBytes,
        [](const InferenceEvent &event) {
            switch (event.kind()) {
            case InferenceEvent::Kind::token:
            case InferenceEvent::Kind::thinkingDelta:
            case InferenceEvent::Kind::toolCallDelta:
            case InferenceEvent::Kind::toolCallCompleted:
            case InferenceEvent::Kind::usage:
            case InferenceEvent::Kind::completed:
                return;
            default:
                std::abort(); // the reader makes no other event
            }
        },
        [](const ProviderError &error) { return error.errorCase() == ProviderError::Case::providerMessage; });
    return 0;
}
