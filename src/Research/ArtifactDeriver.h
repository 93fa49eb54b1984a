#pragma once

#include "ChatMessage.h"
#include "ResearchArtifact.h"

#include <QHash>
#include <QList>
#include <QSet>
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

    // A link or image a message's text gives, with its address normalised.
    struct Candidate {
        QString label;
        QString url;
        QString normalized;

        friend bool operator==(const Candidate &, const Candidate &) = default;
    };
    // What derivation reads of a text, in its order: the images, then the markdown links
    // (images taken out), then the links in the free text left.
    struct TextCandidates {
        QList<Candidate> images;
        QList<Candidate> markdownLinks;
        QList<Candidate> freeLinks;

        // The candidates of a text followed by those of `later`, the text after it.
        void append(const TextCandidates &later);
        friend bool operator==(const TextCandidates &, const TextCandidates &) = default;
    };
    // The ids of artifact keys already hashed: a message derived again asks for the same keys.
    using IDCache = QHash<QString, QUuid>;

    static QList<ResearchArtifact> deriveArtifacts(const ChatMessage &message);
    // The artifacts of a message whose text gave `candidates`.
    static QList<ResearchArtifact> deriveArtifacts(const ChatMessage &message, const TextCandidates &candidates,
                                                   IDCache *ids = nullptr);
    // The steps of that derivation, for one that goes on where it left off. The artifacts of
    // everything but the text; `seen` gets the addresses they hold.
    static QList<ResearchArtifact> headArtifacts(const ChatMessage &message, QSet<QString> &seen,
                                                 IDCache *ids = nullptr);
    // The images' artifacts, `counter` holding how often each address came before.
    static void appendImages(const ChatMessage &message, const QList<Candidate> &images, QHash<QString, int> &counter,
                             QList<ResearchArtifact> &artifacts, IDCache *ids = nullptr);
    // The links' artifacts, but for addresses in `seen`, which gets theirs.
    static void appendLinks(const ChatMessage &message, const QList<Candidate> &links, QSet<QString> &seen,
                            QList<ResearchArtifact> &artifacts, IDCache *ids = nullptr);
    static TextCandidates textCandidates(QStringView text);
    // Of a text that may still grow at its end, the length no more text can change the
    // candidates of: a line start before which every link and image is complete. The
    // candidates of the text before it and of the text after it, together, are the text's.
    static qsizetype settledLength(QStringView text);

    // A version-5-marked UUID from the first 16 bytes of the key's SHA-256 (no namespace).
    static QUuid stableID(const QString &key);

    // "web", "image", "file", "code", or the first piece of the name.
    static QString toolCategory(const QString &name);

    // Lower-cased scheme and host, default port removed; everything else as written.
    static QString normalizedURL(const QString &text);

    // With `undecided`, where the first reference more text could still change begins (the
    // text's size when none).
    static QList<MarkdownReference> markdownReferences(QStringView text, ReferenceKind kind,
                                                       qsizetype *undecided = nullptr);

    // prefix + ":" + the normalised URL, with "#n" from the URL's second occurrence on.
    static QString occurrenceKey(const QString &prefix, const QString &url, QHash<QString, int> &counter);

    // The absolute text of every link found in free text, in order.
    static QStringList detectedLinks(QStringView text);

private:
    // normalizedURL of a trimmed text that parses strictly as a valid URL.
    static QString normalizedValidURL(const QString &trimmed);
    static QList<ResearchArtifact> derivedArtifacts(const ChatMessage &message, const TextCandidates *candidates,
                                                    IDCache *ids, QSet<QString> *sources = nullptr);
};

} // namespace tessary
