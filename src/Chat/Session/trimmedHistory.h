#pragma once

#include "ChatMessage.h"

#include <QList>

namespace tessary {

// The byte length of the list's compact JSON form, the size measure of a history; the
// largest 64-bit value when the list cannot be encoded.
qint64 encodedHistoryBytes(const QList<ChatMessage> &messages);

// The newest messages that fit both limits, as the model is sent them: only the newest
// message keeps its images, a leading system message is kept when it fits, a message too
// large to fit is skipped while older ones may still be sent, and the result never starts
// with a tool message. Empty when the newest message alone does not fit.
//
// Each message is encoded once: the size of a list is 2 + the sum of its elements' sizes +
// one comma between each two, so no candidate list is ever encoded as a whole.
QList<ChatMessage> trimmedHistory(QList<ChatMessage> messages, qint64 byteLimit, qsizetype messageLimit);

} // namespace tessary
