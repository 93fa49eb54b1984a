#pragma once

#include "ChatConversation.h"

#include <QByteArrayView>

#include <optional>

namespace tessary {

// One conversation of the stored manifest, decoded whole; throws `json::JsonCodingError` when
// the text is not valid JSON or not a conversation.
ChatConversation decodeStoredConversation(QByteArrayView text);

// A conversation's list fields (id, title, dates, custom title), read without decoding its
// messages, research data or plans: the top-level members are found by their quotes and
// brackets, and the list fields alone are decoded, by the same coder as the whole
// conversation. Nothing when the text is not an object whose member names are plain (an
// escaped name may spell a list field) or the list fields do not decode. The rest of the text
// is not checked: when the whole conversation decodes, its list fields are these.
std::optional<ChatConversation> conversationOutline(QByteArrayView text);

} // namespace tessary
