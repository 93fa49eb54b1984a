/*
 * One loop turns a batch of reply lines into events, run either in place by the caller or on the
 * background pool, and both ways share the caller's ToolStreamDecoder. Errors are returned as data
 * in the last entry, not thrown, so the events of the lines before a bad one still reach the
 * caller.
 */
#include "KelvoReplyDecoding.h"

#include "BackgroundWorkPool.h"
#include "InferenceError.h"
#include "ToolStreamDecoder.h"

#include <QtConcurrentRun>

#include <algorithm>
#include <numeric>

namespace tessary {

QList<DecodedReplyLine> decodeReplyLines(const QList<QByteArray> &lines, ToolStreamDecoder &decoder)
{
    QList<DecodedReplyLine> decoded;
    decoded.reserve(lines.size());
    for (const QByteArray &line : lines) {
        // The entry is added before the line is read, so a line that throws still has a place for
        // its failure.
        DecodedReplyLine &read = decoded.emplace_back();
        try {
            const QByteArrayView trimmed = QByteArrayView(line).trimmed();
            if (!isEventStreamLine(trimmed))
                throw InferenceError::invalidResponse();
            read.isData = trimmed.startsWith("data:");
            read.events = parseStreamLine(line, decoder);
        } catch (...) {
            read.failure = std::current_exception();
            break;
        }
        const bool completes = std::any_of(read.events.cbegin(), read.events.cend(), [](const InferenceEvent &event) {
            return event.kind() == InferenceEvent::Kind::completed;
        });
        if (completes)
            break;
    }
    return decoded;
}

bool holdsBacklog(const QList<QByteArray> &lines)
{
    // About four lines of a fast reply: their reading costs more than handing them over.
    constexpr qsizetype backlogBytes = 8'192;
    // Line endings were removed earlier and are not counted. Lines of 3,000, 3,000 and 2,192 bytes
    // sum to 8,192 and count as a backlog; one byte less does not.
    const qsizetype bytes = std::accumulate(lines.cbegin(), lines.cend(), qsizetype(0),
                                            [](qsizetype sum, const QByteArray &line) { return sum + line.size(); });
    return bytes >= backlogBytes;
}

QFuture<QList<DecodedReplyLine>> decodeReplyLinesAside(QList<QByteArray> lines,
                                                       std::shared_ptr<ToolStreamDecoder> decoder)
{
    // The worker owns what it reads: the lines are shared, the decoder held until it is done.
    return QtConcurrent::run(backgroundWorkPool(), [lines = std::move(lines), decoder = std::move(decoder)] {
        return decodeReplyLines(lines, *decoder);
    });
}

} // namespace tessary
