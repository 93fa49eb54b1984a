// Feeds arbitrary bytes to the line framer and to the chat reply reader, whole and cut into
// chunks whose sizes come from the input. The reader must give the same events and the same
// ending however the body was cut; the framer must stay within its limits and hand over only
// lines that are UTF-8 JSON objects or arrays. Seed files start with one byte that picks the
// chunk sizes; the rest is the body.
#include "JsonCodingError.h"
#include "NDJSONLineBuffer.h"
#include "OllamaChatStreamReader.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace tessary;

namespace {

struct ReaderRun {
    QList<QString> events;
    QString ending;
};

QString describeOllamaEvent(const InferenceEvent &event)
{
    switch (event.kind()) {
    case InferenceEvent::Kind::token:
        return QStringLiteral("token:") + event.text();
    case InferenceEvent::Kind::thinkingDelta:
        return QStringLiteral("thinking:") + event.text();
    case InferenceEvent::Kind::toolCallDelta:
        return QStringLiteral("delta:%1").arg(event.toolCallDeltaPayload().index);
    case InferenceEvent::Kind::toolCallCompleted:
        return QStringLiteral("call:") + event.toolCall().id + u'|' + event.toolCall().arguments;
    case InferenceEvent::Kind::usage:
        return QStringLiteral("usage:%1").arg(event.usagePayload().totalTokens);
    case InferenceEvent::Kind::completed:
        return QStringLiteral("completed");
    default:
        std::abort(); // the reader makes no other event
    }
}

ReaderRun readReply(QByteArrayView body, const QList<qsizetype> &cuts)
{
    ReaderRun run;
    OllamaChatStreamReader reader(QStringLiteral("fuzz-key"));
    const OllamaChatStreamReader::EventSink sink = [&run](InferenceEvent &&event) {
        if (!run.events.isEmpty() && run.events.last() == QStringLiteral("completed"))
            std::abort(); // nothing after the end
        run.events.append(describeOllamaEvent(event));
    };
    try {
        qsizetype at = 0;
        bool done = false;
        for (qsizetype cut : cuts) {
            if ((done = reader.append(body.sliced(at, cut - at), sink, {})))
                break;
            at = cut;
        }
        if (!done)
            done = reader.append(body.sliced(at), sink, {});
        if (!done)
            reader.endOfBody(sink);
        run.ending = QStringLiteral("completed");
    } catch (const ProviderError &error) {
        if (error.errorCase() != ProviderError::Case::providerMessage || error.message().contains(u"fuzz-key"))
            std::abort();
        run.ending = QStringLiteral("error line");
    } catch (const ProviderTransportError &error) {
        run.ending = QStringLiteral("transport %1").arg(int(error.errorCase()));
    } catch (const json::JsonCodingError &) {
        run.ending = QStringLiteral("decoding");
    }
    if ((run.ending == QStringLiteral("completed")) != (!run.events.isEmpty() && run.events.last() == u"completed"))
        std::abort();
    return run;
}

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
        buffer.finish();
    } catch (const ProviderTransportError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned seed = data[0];
    const QByteArrayView body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    QList<qsizetype> cuts;
    unsigned state = seed * 2654435761u + 1;
    for (qsizetype at = 0;;) {
        state = state * 1103515245u + 12345u;
        at += 1 + qsizetype((state >> 16) % 13);
        if (at >= body.size())
            break;
        cuts.append(at);
    }

    frameWithSmallLimits(body, cuts);

    // Far below the reader's limits, so how the body was cut cannot change anything.
    if (body.size() < NDJSONLineBuffer::defaultMaximumLineBytes) {
        const ReaderRun whole = readReply(body, {});
        const ReaderRun chunked = readReply(body, cuts);
        if (whole.events != chunked.events || whole.ending != chunked.ending)
            std::abort();
    }
    return 0;
}
