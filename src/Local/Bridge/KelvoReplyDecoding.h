#pragma once

#include "InferenceEvent.h"

#include <QByteArray>
#include <QFuture>
#include <QList>

#include <exception>
#include <memory>

namespace tessary {

class ToolStreamDecoder;

// One line of the bridge's chat reply as the chat reads it.
struct DecodedReplyLine {
    bool isData = false;
    QList<InferenceEvent> events;
    // What reading the line threw; no line after it is read.
    std::exception_ptr failure;
};

// The lines read one after the other by `decoder`: a line that cannot belong to an event
// stream fails with InferenceError::invalidResponse, a data line gives its events. Reading
// stops after the first line that fails or completes the reply, as the reply ends there.
QList<DecodedReplyLine> decodeReplyLines(const QList<QByteArray> &lines, ToolStreamDecoder &decoder);

// Whether the lines hold a backlog (a piece that brought many at once): read on a worker
// thread, with decodeReplyLinesAside, they leave the interface thread free to show what came
// before; fewer (a paced token) are read in place, as a thread hop would cost more.
bool holdsBacklog(const QList<QByteArray> &lines);

// decodeReplyLines on a worker thread, with the same results. The decoder is used by one
// batch at a time: the caller awaits each before it reads the next line.
QFuture<QList<DecodedReplyLine>> decodeReplyLinesAside(QList<QByteArray> lines,
                                                       std::shared_ptr<ToolStreamDecoder> decoder);

} // namespace tessary
