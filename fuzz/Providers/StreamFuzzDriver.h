#pragma once

// The read loops the streamed-reply fuzz targets share, one per wire family. An input's first
// byte picks where its body is cut; the rest is the body. Each target reads the body with a
// fresh reader twice, whole and cut, and aborts on what must never happen: an event after
// `completed`, a reply that completes other than at its last event, an error other than the
// reader's own, a provider error of another provider or one that shows the key, and a reply
// that reads otherwise when cut where its family says cutting changes nothing.

#include "InferenceEvent.h"
#include "JsonCodingError.h"
#include "ProviderError.h"
#include "ProviderTransportError.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

namespace tessary::fuzz {

// The body of an input and where its first byte cuts it: pieces of 1 to `largestPiece` bytes.
struct CutBody {
    QByteArrayView body;
    QList<qsizetype> cuts;
};

inline std::optional<CutBody> cutBody(const uint8_t *data, size_t size, unsigned largestPiece)
{
    if (size < 1)
        return std::nullopt;
    CutBody input{QByteArrayView(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)), {}};
    unsigned state = data[0] * 2654435761u + 1;
    for (qsizetype at = 0;;) {
        state = state * 1103515245u + 12345u;
        at += 1 + qsizetype((state >> 16) % largestPiece);
        if (at >= input.body.size())
            break;
        input.cuts.append(at);
    }
    return input;
}

// How one read of a reply went.
struct ReplyRun {
    QList<InferenceEvent> events;
    // Empty when the reply completed; else what ended it, down to the failure's case.
    QString ending;
    bool done = false;
};

// A check of one event a target adds (a bound the family's events keep); aborts itself.
using EventCheck = std::function<void(const InferenceEvent &)>;
// Whether a provider error is one the reader may end with.
using ErrorCheck = std::function<bool(const ProviderError &)>;

// Reads `body` with `reader`, in pieces ending at `cuts`, then the end of the body.
template <class Reader>
ReplyRun readReply(Reader &reader, QByteArrayView body, const QList<qsizetype> &cuts, ProviderID provider,
                   const QString &key, const EventCheck &check = {}, const ErrorCheck &isOwnError = {})
{
    ReplyRun run;
    const auto sink = [&run, &check](InferenceEvent &&event) {
        if (!run.events.isEmpty() && run.events.last().kind() == InferenceEvent::Kind::completed)
            std::abort();
        if (check)
            check(event);
        run.events.append(std::move(event));
    };
    try {
        qsizetype at = 0;
        for (qsizetype cut : cuts) {
            if ((run.done = reader.append(body.sliced(at, cut - at), sink, {})))
                break;
            at = cut;
        }
        if (!run.done)
            run.done = reader.append(body.sliced(at), sink, {});
        if (!run.done) {
            reader.endOfBody(sink);
            run.done = true;
        }
    } catch (const ProviderTransportError &error) {
        run.ending = QStringLiteral("transport %1").arg(int(error.errorCase()));
    } catch (const ProviderError &error) {
        if (error.provider() != provider || (!key.isEmpty() && error.message().contains(key))
            || (isOwnError && !isOwnError(error)))
            std::abort();
        run.ending = QStringLiteral("provider %1").arg(int(error.errorCase()));
    } catch (const json::JsonCodingError &) {
        run.ending = QStringLiteral("decoding");
    }
    const bool completed = !run.events.isEmpty() && run.events.last().kind() == InferenceEvent::Kind::completed;
    if (completed != run.done)
        std::abort();
    return run;
}

// Server-sent events: a reply read whole reads the same when cut. Framing checks a whole
// chunk before any of its events is read, so only a cut body can reach the end event ahead
// of a fault that lies after it.
template <class MakeReader>
void fuzzEventStreamReader(const uint8_t *data, size_t size, MakeReader makeReader, ProviderID provider,
                           const QString &key, const EventCheck &check = {})
{
    const std::optional<CutBody> input = cutBody(data, size, 23);
    if (!input)
        return;
    auto wholeReader = makeReader();
    const ReplyRun whole = readReply(wholeReader, input->body, {}, provider, key, check);
    auto cutReader = makeReader();
    const ReplyRun cut = readReply(cutReader, input->body, input->cuts, provider, key, check);
    if (whole.done && (whole.events != cut.events || !cut.done))
        std::abort();
}

// Newline-delimited JSON: lines are read one by one, so wherever the body is cut the reply
// gives the same events and ends the same way, failures included (for bodies far below the
// line limit, which no cut can reach).
template <class MakeReader>
void fuzzLineStreamReader(const uint8_t *data, size_t size, MakeReader makeReader, ProviderID provider,
                          const QString &key, qsizetype lineLimit, const EventCheck &check = {},
                          const ErrorCheck &isOwnError = {})
{
    const std::optional<CutBody> input = cutBody(data, size, 13);
    if (!input || input->body.size() >= lineLimit)
        return;
    auto wholeReader = makeReader();
    const ReplyRun whole = readReply(wholeReader, input->body, {}, provider, key, check, isOwnError);
    auto cutReader = makeReader();
    const ReplyRun cut = readReply(cutReader, input->body, input->cuts, provider, key, check, isOwnError);
    if (whole.events != cut.events || whole.ending != cut.ending || whole.done != cut.done)
        std::abort();
}

} // namespace tessary::fuzz
