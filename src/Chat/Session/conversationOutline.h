#pragma once

#include "ChatConversation.h"

#include <QByteArrayView>
#include <QList>

#include <optional>

namespace tessary {

// One conversation of the stored manifest, decoded whole; throws `json::JsonCodingError` when
// the text is not valid JSON or not a conversation.
ChatConversation decodeStoredConversation(QByteArrayView text);

// A member at the top level of a stored conversation, as it stands in the text.
struct StoredMember {
    QByteArrayView name;
    QByteArrayView value;
};

// The top-level members of a conversation's text, in order, found by their quotes and
// brackets alone; the values are not checked. Nothing when the text is not one object or a
// member name is escaped (it may spell any name).
std::optional<QList<StoredMember>> storedConversationMembers(QByteArrayView text);

// A long conversation with its last `count` messages alone, when it has more: the window shows
// them while the rest is decoded. `members` are the text's. Throws as the whole decoding does
// when what it reads does not decode; nothing when the conversation is short or not laid out
// so: decode it whole.
std::optional<ChatConversation> storedConversationTail(QByteArrayView text, const QList<StoredMember> &members,
                                                       qsizetype count);

// A conversation's list fields (id, title, dates, custom title), read without decoding its
// messages, research data or plans: the top-level members are found by their quotes and
// brackets, and the list fields alone are decoded, by the same coder as the whole
// conversation. Nothing when the text is not an object whose member names are plain (an
// escaped name may spell a list field) or the list fields do not decode. The rest of the text
// is not checked: when the whole conversation decodes, its list fields are these.
std::optional<ChatConversation> conversationOutline(QByteArrayView text);
std::optional<ChatConversation> conversationOutline(const QList<StoredMember> &members);

} // namespace tessary
