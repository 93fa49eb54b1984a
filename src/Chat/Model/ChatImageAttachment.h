#pragma once

#include "JsonCoding.h"

#include <QByteArray>
#include <QUuid>

namespace tessary {

// One image sent with a message. The id also names the image's file in the conversation
// store. A new attachment gets a fresh id.
struct ChatImageAttachment {
    QUuid id = QUuid::createUuid();
    QString mimeType;
    QByteArray data;

    friend bool operator==(const ChatImageAttachment &, const ChatImageAttachment &) = default;
};

} // namespace tessary

namespace tessary::json {
template <>
struct JsonCoding<ChatImageAttachment> {
    static void write(JsonWriter &w, const ChatImageAttachment &v);
    static ChatImageAttachment read(const JsonNode &n);
};
} // namespace tessary::json
