#pragma once

#include "ArtifactDeriver.h"

#include <optional>

namespace tessary {

// The derivation of a message whose text grows only at its end, as a reply's does while it
// streams: each derivation reads the text from where the one before settled it, and gives what
// ArtifactDeriver::deriveArtifacts gives for the message as it is then. What it gave last is
// kept and given again, without a new list, while nothing it reads has changed (a word with
// no link in it). The caller keeps one for one growing text.
class GrowingMessageDerivation {
public:
    // `message.content` holds the text from `contentStart` on, which is at most settled(): a
    // caller that keeps the text itself may let go of what settled.
    const QList<ResearchArtifact> &derive(const ChatMessage &message, qsizetype contentStart = 0);
    // Whether the last derivation gave other artifacts than the one before.
    bool changed() const { return m_changed; }

    // How much of the text is settled: its candidates are kept and never read again.
    qsizetype settled() const { return m_settled; }

private:
    qsizetype m_settled = 0;
    ArtifactDeriver::TextCandidates m_settledCandidates;
    // The candidates of the text after the settled part at the last derivation.
    ArtifactDeriver::TextCandidates m_unsettledCandidates;
    // What the last derivation read besides the text.
    std::optional<QString> m_thinking;
    QList<ToolCall> m_toolCalls;
    QList<ToolResult> m_toolResults;
    std::optional<GroundingMetadata> m_grounding;
    bool m_derived = false;
    bool m_changed = false;
    QList<ResearchArtifact> m_artifacts;
    ArtifactDeriver::IDCache m_ids;

    // The artifacts of what the message holds besides its text and of the settled text, by
    // kind, with what deriving on after them needs: a derivation derives the open text alone.
    struct Settled {
        QUuid messageID;
        Timestamp createdAt;
        QList<ResearchArtifact> head;
        QList<ResearchArtifact> images;
        QList<ResearchArtifact> markdownLinks;
        QList<ResearchArtifact> freeLinks;
        QHash<QString, int> imageCounter;
        // The addresses the head and the markdown links hold; those and the free links'.
        QSet<QString> markdownSeen;
        QSet<QString> freeSeen;
        // The addresses of the free links that are cards: a markdown link to one, later in the
        // text, takes its card.
        QSet<QString> freeCards;
    };
    // Brings the settled artifacts up to `newlySettled`, or derives them again when what the
    // head reads changed; whether they changed.
    bool settle(const ChatMessage &message, const ArtifactDeriver::TextCandidates &newlySettled, bool headChanged);
    void append(const ChatMessage &message, const ArtifactDeriver::TextCandidates &candidates);
    std::optional<Settled> m_settledArtifacts;
    // Set once a markdown link settled where a free link before it had a card: from then on
    // each derivation is made whole.
    bool m_whole = false;
    // What the open text gave at the last derivation, and whether that was made whole.
    QList<ResearchArtifact> m_rest;
    bool m_restWasWhole = false;
};

} // namespace tessary
