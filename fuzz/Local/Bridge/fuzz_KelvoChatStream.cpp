// Feeds arbitrary bytes to the chat client's reading of a bridge reply: the line splitter,
// in pieces whose size the first byte picks, then the event-stream check and the decoder of
// each line. The pieces must
// give the same lines as the whole, no line may pass its limit, and every completed tool call
// must have an id, a name and arguments that are a JSON object. Refusals are the documented
// errors only. A line reads as its UTF-8 text does: as the bytes of that text, and as the text
// trimmed of its Unicode spaces around the field and its value. Read as one batch, as a
// backlog is, the lines give the same events up to the same line.
#include "InferenceError.h"
#include "JsonCodingError.h"
#include "KelvoReplyDecoding.h"
#include "KelvoReplyLines.h"
#include "ToolStreamDecoder.h"

#include <QJsonDocument>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace tessary;

namespace {

constexpr qsizetype fuzzLineLimit = 512;
constexpr qint64 fuzzReplyLimit = 8'192;

// The lines of the reply, or none when the splitter refused it.
std::optional<QList<QByteArray>> split(QByteArrayView reply, qsizetype piece)
{
    KelvoReplyLines lines(fuzzLineLimit, fuzzReplyLimit);
    QList<QByteArray> all;
    try {
        for (qsizetype at = 0; at < reply.size(); at += piece)
            all += lines.append(reply.sliced(at, std::min(piece, reply.size() - at)));
        all += lines.finish();
    } catch (const InferenceError &) {
        return std::nullopt;
    }
    for (const QByteArray &line : all) {
        if (line.size() > fuzzLineLimit || line.contains('\n') || line.contains('\r'))
            std::abort();
    }
    return all;
}

void checkEvents(const QList<InferenceEvent> &events)
{
    for (const InferenceEvent &event : events) {
        if (event.kind() != InferenceEvent::Kind::toolCallCompleted)
            continue;
        const ToolCall &call = event.toolCall();
        if (call.id.isEmpty() || call.name.isEmpty())
            std::abort();
        if (!QJsonDocument::fromJson(call.arguments.toUtf8()).isObject())
            std::abort();
    }
}

// One line's events, or what it threw.
struct Outcome {
    QList<InferenceEvent> events;
    QString failure;
    bool operator==(const Outcome &) const = default;
};

template <class Read>
Outcome outcome(Read read)
{
    try {
        return {read(), {}};
    } catch (const json::JsonCodingError &error) {
        return {{}, QStringLiteral("decoding:%1:%2").arg(error.path(), error.description())};
    } catch (const InferenceError &error) {
        return {{}, QStringLiteral("inference:") + error.message()};
    }
}

Outcome read(QByteArrayView line, ToolStreamDecoder &decoder)
{
    return outcome([&] { return parseStreamLine(line, decoder); });
}

Outcome outcomeOf(const DecodedReplyLine &line)
{
    return outcome([&] {
        if (line.failure)
            std::rethrow_exception(line.failure);
        return line.events;
    });
}

// The line as the text it decodes to, and that text with the spaces around the field's name
// and value taken away: every form must read the same.
QList<QByteArray> textForms(const QByteArray &line)
{
    const QString text = QString::fromUtf8(line);
    const QString trimmed = text.trimmed();
    QList<QByteArray> forms{text.toUtf8(), trimmed.toUtf8()};
    if (trimmed.startsWith(QLatin1StringView("data:")))
        forms.append("data:" + QStringView(trimmed).sliced(5).trimmed().toUtf8());
    return forms;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArrayView reply(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    const std::optional<QList<QByteArray>> whole = split(reply, qMax<qsizetype>(reply.size(), 1));
    const std::optional<QList<QByteArray>> pieces = split(reply, piece);
    if (whole.has_value() != pieces.has_value() || (whole && *whole != *pieces))
        std::abort();
    if (!whole)
        return 0;

    // Read as one batch, as a backlog is, the lines give the same events and fail at the same
    // line, and the batch ends at the line that fails or completes the reply.
    ToolStreamDecoder batchDecoder;
    const QList<DecodedReplyLine> batch = decodeReplyLines(*whole, batchDecoder);
    bool batchEnded = false;
    const auto endsTheBatch = [&](qsizetype i) {
        if (batch.size() != i + 1)
            std::abort();
        batchEnded = true;
    };

    ToolStreamDecoder decoder;
    for (qsizetype i = 0; i < whole->size(); ++i) {
        const QByteArray &line = whole->at(i);
        {
            ToolStreamDecoder probe = decoder;
            const Outcome expected = read(line, probe);
            for (const QByteArray &form : textForms(line)) {
                ToolStreamDecoder formProbe = decoder;
                if (read(form, formProbe) != expected)
                    std::abort();
            }
        }
        if (!batchEnded && i >= batch.size())
            std::abort();
        // A line the client refuses as no event stream is never one it reads as data.
        if (!isEventStreamLine(line.trimmed())) {
            if (line.trimmed().startsWith("data:"))
                std::abort();
            if (!batchEnded && (outcomeOf(batch[i]).failure.isEmpty() || batch[i].isData))
                std::abort();
            if (!batchEnded)
                endsTheBatch(i);
            return 0;
        }
        const Outcome got = read(line, decoder);
        if (!batchEnded) {
            if (outcomeOf(batch[i]) != got || batch[i].isData != line.trimmed().startsWith("data:"))
                std::abort();
            const bool completes = std::any_of(got.events.cbegin(), got.events.cend(), [](const InferenceEvent &e) {
                return e.kind() == InferenceEvent::Kind::completed;
            });
            if (completes || !got.failure.isEmpty())
                endsTheBatch(i);
        }
        if (!got.failure.isEmpty())
            return 0;
        checkEvents(got.events);
    }
    if (!batchEnded && batch.size() != whole->size())
        std::abort();
    checkEvents(decoder.completedCalls());
    if (!decoder.isEmpty())
        std::abort();
    return 0;
}
