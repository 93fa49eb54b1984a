#pragma once

#include "ChatConversation.h"
#include "ChatMessage.h"
#include "ResearchArtifact.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tessary {

// One pinned item of a conversation as the model is told about it: built for one request,
// never stored.
struct PinnedReference {
    QUuid id;
    std::optional<QUuid> sourceMessageID;
    QString kind;
    QString provenance;
    QString status;
    QString title;
    // The http(s) links of the item's text, first occurrence order, no duplicates.
    QStringList sources;
    QString excerpt;

    friend bool operator==(const PinnedReference &, const PinnedReference &) = default;
};

// The most a pinned-references block may take, in UTF-8 bytes.
constexpr qint64 maximumPinnedReferenceBudget = 10000;

// The pinned, undismissed artifacts (oldest first), then the pinned, open plan steps.
QList<PinnedReference> pinnedReferences(const ChatConversation &conversation);
PinnedReference pinnedReference(const ResearchArtifact &artifact);

// The http and https links of a text, without the sentence punctuation that follows a bare
// link, in order of first occurrence.
QStringList sourceURLs(const QString &text);

// JSON payloads rewritten compactly with sorted keys and unescaped slashes; anything else as
// it stands.
QString canonicalPayloadText(const QString &payload);

// The longest prefix of whole characters whose UTF-8 form fits in `limit` bytes.
QString utf8Prefix(const QString &text, qint64 limit);

// What the request leaves for the block: the context window less the messages' content
// (64 bytes each on top) and a 1,024-byte reserve, within 0 ... 10,000.
qint64 pinnedReferenceBudget(std::optional<std::int64_t> contextWindow, const QList<ChatMessage> &messages);

// The text sent ahead of the history that lists the conversation's pinned items as
// untrusted data, within the budget; nothing when nothing is pinned or the budget is too
// small for even the heading.
std::optional<QString> pinnedReferencesPromptBlock(const ChatConversation &conversation, qint64 budget,
                                                   qint64 excerptLimit, const QString &truncationMarker);

} // namespace tessary
