#pragma once

#include "InferenceEvent.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>

#include <exception>
#include <memory>

namespace tessary {

class ToolStreamDecoder;

// One line of the bridge's chat reply as the chat reads it.
struct DecodedReplyLine {
    bool isData = false;
    QList<InferenceEvent> events;
    // What reading the line threw; nothing after it was read.
    std::exception_ptr failure;
};

// The lines read one after the other by `decoder`: a line that cannot belong to an event
// stream fails with InferenceError::invalidResponse, a data line gives its events. Reading
// stops after the first line that fails or completes the reply, as the reply ends there.
QList<DecodedReplyLine> decodeReplyLines(const QList<QByteArray> &lines, ToolStreamDecoder &decoder);

// The same, on a worker thread when the lines hold a backlog (at least `backlogBytes`), so
// that the interface thread only hands the events on; fewer bytes (a paced token) are read in
// place, without a thread hop. Either way the results are the same. The decoder is used by
// one batch at a time: the caller awaits each batch before it reads the next.
QCoro::Task<QList<DecodedReplyLine>> decodeReplyLinesAside(QList<QByteArray> lines,
                                                           std::shared_ptr<ToolStreamDecoder> decoder);

constexpr qsizetype backlogBytes = 8'192;

} // namespace tessary
