#pragma once

#include "ChatMessage.h"

namespace tessary {

// The byte length of a message list encoded as one compact JSON array, kept up to date one
// message at a time: "[" + the messages joined by "," + "]". Equal to encoding the whole
// list, without encoding any message twice.
class TranscriptSize {
public:
    // Adds one message; throws JsonCodingError when it cannot be encoded.
    void append(const ChatMessage &message);

    qint64 bytes() const { return m_messageBytes + (m_count > 0 ? m_count - 1 : 0) + 2; }
    qint64 count() const { return m_count; }

private:
    qint64 m_messageBytes = 0;
    qint64 m_count = 0;
};

// Throws ToolOrchestrationError::transcriptTooLarge unless `messages`, encoded as a JSON
// array, fit in `limit` bytes (a size equal to the limit fits) and can be encoded at all.
void ensureTranscriptFits(const QList<ChatMessage> &messages, qint64 limit);

} // namespace tessary
