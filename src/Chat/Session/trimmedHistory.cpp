#include "trimmedHistory.h"

#include "JsonCoding.h"

#include <limits>

namespace tessary {

namespace {

constexpr qint64 unencodable = std::numeric_limits<qint64>::max();

qint64 encodedMessageBytes(const ChatMessage &message)
{
    try {
        json::JsonWriter writer;
        json::JsonCoding<ChatMessage>::write(writer, message);
        return writer.size();
    } catch (...) {
        return unencodable;
    }
}

// The size of a JSON array whose elements take `elementBytes` in all.
qint64 arrayBytes(qint64 elementBytes, qsizetype count)
{
    return count == 0 ? 2 : 2 + elementBytes + (count - 1);
}

} // namespace

qint64 encodedHistoryBytes(const QList<ChatMessage> &messages)
{
    try {
        return json::encode(messages).size();
    } catch (...) {
        return unencodable;
    }
}

QList<ChatMessage> trimmedHistory(QList<ChatMessage> messages, qint64 byteLimit, qsizetype messageLimit)
{
    if (messageLimit < 1 || byteLimit < 1 || messages.isEmpty())
        return {};

    // Only the newest message keeps its images; older ones are never measured with them.
    for (qsizetype i = 0; i + 1 < messages.size(); ++i) {
        if (!messages[i].attachments.isEmpty())
            messages[i].attachments.clear();
    }

    std::optional<ChatMessage> system;
    qint64 systemBytes = 0;
    if (messages.first().role == ChatMessage::Role::system) {
        ChatMessage first = messages.takeFirst();
        const qint64 bytes = encodedMessageBytes(first);
        if (bytes != unencodable && arrayBytes(bytes, 1) <= byteLimit) {
            system = std::move(first);
            systemBytes = bytes;
        }
    }

    // Newest first: indexes of the kept messages and the bytes of their elements.
    QList<qsizetype> kept;
    qint64 keptBytes = system ? systemBytes : 0;
    qsizetype keptCount = system ? 1 : 0;
    for (qsizetype i = messages.size() - 1; i >= 0 && kept.size() < messageLimit; --i) {
        const qint64 bytes = encodedMessageBytes(messages[i]);
        const bool fits =
            bytes != unencodable && bytes <= byteLimit && arrayBytes(keptBytes + bytes, keptCount + 1) <= byteLimit;
        if (fits) {
            kept.append(i);
            keptBytes += bytes;
            ++keptCount;
        } else if (kept.isEmpty()) {
            return {};
        }
    }

    QList<ChatMessage> result;
    result.reserve(kept.size() + 1);
    qsizetype first = kept.size() - 1;
    while (first >= 0 && messages[kept[first]].role == ChatMessage::Role::tool)
        --first;
    // A system message was measured with every candidate, and dropping tool messages only
    // shrinks the list, so it still fits.
    if (system)
        result.append(std::move(*system));
    for (qsizetype k = first; k >= 0; --k)
        result.append(std::move(messages[kept[k]]));
    return result;
}

} // namespace tessary
