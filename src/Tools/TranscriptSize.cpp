#include "TranscriptSize.h"

#include "ToolOrchestrationError.h"

namespace tessary {

void TranscriptSize::append(const ChatMessage &message)
{
    json::JsonWriter writer;
    json::JsonCoding<ChatMessage>::write(writer, message);
    m_messageBytes += writer.size();
    ++m_count;
}

void ensureTranscriptFits(const QList<ChatMessage> &messages, qint64 limit)
{
    qint64 size = 0;
    try {
        size = json::encode(messages).size();
    } catch (const json::JsonCodingError &) {
        throw ToolOrchestrationError::transcriptTooLarge();
    }
    if (size > limit)
        throw ToolOrchestrationError::transcriptTooLarge();
}

} // namespace tessary
