#pragma once

#include "ChatMessage.h"
#include "ResearchArtifact.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace tessary {

// Turns one message into the research cards it implies: its thinking, tool calls, tool
// results, grounded sources, markdown images and links. A pure function of the message:
// every id is name-based, so deriving again yields the same ids, and stored cards (with
// the user's pins and dismissals) can be matched to freshly derived ones.
struct ArtifactDeriver {
    // One markdown link or image found in a text.
    struct MarkdownReference {
        // Between the opening bracket and "]", exactly as written.
        QString label;
        // Between "(" and its matching ")", exactly as written.
        QString url;
        // From the first character of "[" or "![" through the closing ")", in UTF-16 units.
        qsizetype start = 0;
        qsizetype length = 0;

        friend bool operator==(const MarkdownReference &, const MarkdownReference &) = default;
    };

    enum class ReferenceKind { images, links };

    static QList<ResearchArtifact> deriveArtifacts(const ChatMessage &message);

    // A version-5-marked UUID from the first 16 bytes of the key's SHA-256 (no namespace).
    static QUuid stableID(const QString &key);

    // "web", "image", "file", "code", or the first piece of the name.
    static QString toolCategory(const QString &name);

    // Lower-cased scheme and host, default port removed; everything else as written.
    static QString normalizedURL(const QString &text);

    static QList<MarkdownReference> markdownReferences(const QString &text, ReferenceKind kind);

    // prefix + ":" + the normalised URL, with "#n" from the URL's second occurrence on.
    static QString occurrenceKey(const QString &prefix, const QString &url, QHash<QString, int> &counter);

    // The absolute text of every link found in free text, in order.
    static QStringList detectedLinks(const QString &text);
};

} // namespace tessary
