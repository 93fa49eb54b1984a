/*
 * Derives a growing message's cards by reading only the text that is not yet settled. derive()
 * moves the settled boundary forward, lets settle() add the newly settled candidates to the kept
 * cards, derives the open tail from copies of the kept counts and addresses, and joins the parts
 * by kind. Where a markdown link claims an address that a free link already has a card for, the
 * kept cards no longer fit, and the list is made from all candidates instead.
 */
#include "GrowingMessageDerivation.h"

#include <algorithm>

namespace tessary {

// The returned reference is to m_artifacts, whose contents a later call replaces when it finds a
// change.
const QList<ResearchArtifact> &GrowingMessageDerivation::derive(const ChatMessage &message, qsizetype contentStart)
{
    Q_ASSERT(contentStart >= 0 && contentStart <= m_settled);
    contentStart = std::clamp<qsizetype>(contentStart, 0, m_settled);
    // A text that did not grow from the one settled is read afresh.
    if (contentStart + message.content.size() < m_settled) {
        *this = GrowingMessageDerivation();
        // The reset put m_settled back to 0, so a start left above it would make the offset below
        // negative.
        contentStart = 0;
    }
    // With 120 units settled and content starting at 100, the first 20 units of the content are
    // skipped.
    QStringView rest = QStringView(message.content).sliced(m_settled - contentStart);
    // The candidates of what settles now and of what stays open: together, the text's since
    // the last settled part.
    ArtifactDeriver::TextCandidates since;
    if (const qsizetype settling = ArtifactDeriver::settledLength(rest); settling > 0) {
        since = ArtifactDeriver::textCandidates(rest.first(settling));
        m_settledCandidates.append(since);
        m_settled += settling;
        rest = rest.sliced(settling);
    }
    // m_derived makes the first call count as a change even for a message whose other fields are
    // empty and so equal the initial members.
    const bool headChanged = !m_derived || m_thinking != message.thinking || m_toolCalls != message.toolCalls
                             || m_toolResults != message.toolResults || m_grounding != message.grounding;
    // Has to run before the early return below: m_settled has already moved past this text, so
    // candidates not taken in now would be missing from the kept cards.
    const bool settledChanged = settle(message, since, headChanged);
    ArtifactDeriver::TextCandidates unsettled = ArtifactDeriver::textCandidates(rest);
    since.append(unsettled);
    // Compares with the last open candidates, so text that merely settles is no change: if link A
    // was open before and is settled now with nothing after it, both sides hold just A.
    const bool sameInputs = !headChanged && since == m_unsettledCandidates;
    m_unsettledCandidates = std::move(unsettled);
    m_changed = false;
    if (sameInputs)
        return m_artifacts;
    m_derived = true;
    m_thinking = message.thinking;
    m_toolCalls = message.toolCalls;
    m_toolResults = message.toolResults;
    m_grounding = message.grounding;

    QList<ResearchArtifact> artifacts;
    QList<ResearchArtifact> open;
    const Settled *settled = m_settledArtifacts ? &*m_settledArtifacts : nullptr;
    // A markdown link in the open text to a free link's address takes that card: this once,
    // everything is derived whole.
    for (qsizetype i = 0; settled && i < m_unsettledCandidates.markdownLinks.size(); ++i) {
        // Clearing the pointer also ends the loop. The kept cards stay, since this link is still
        // open and more text may change it.
        if (settled->freeCards.contains(m_unsettledCandidates.markdownLinks[i].normalized))
            settled = nullptr;
    }
    if (!settled) {
        ArtifactDeriver::TextCandidates candidates = m_settledCandidates;
        candidates.append(m_unsettledCandidates);
        artifacts = ArtifactDeriver::deriveArtifacts(message, candidates, &m_ids);
    } else {
        // The open text derived after the settled, with the settled text's counts and addresses.
        QHash<QString, int> imageCounter = settled->imageCounter;
        // The counter above is a copy because open images are derived again on each call: an
        // address settled once gets "#2" every time, while counting in the kept hash would make it
        // "#3" on the next call.
        QList<ResearchArtifact> images;
        ArtifactDeriver::appendImages(message, m_unsettledCandidates.images, imageCounter, images, &m_ids);
        QSet<QString> markdownSeen = settled->markdownSeen;
        QList<ResearchArtifact> markdownLinks;
        ArtifactDeriver::appendLinks(message, m_unsettledCandidates.markdownLinks, markdownSeen, markdownLinks, &m_ids);
        QSet<QString> freeSeen = settled->freeSeen;
        // Open markdown links claim their addresses before the free links are derived, so a bare
        // repeat of one gives no second card.
        for (const ArtifactDeriver::Candidate &link : std::as_const(m_unsettledCandidates.markdownLinks))
            freeSeen.insert(link.normalized);
        QList<ResearchArtifact> freeLinks;
        ArtifactDeriver::appendLinks(message, m_unsettledCandidates.freeLinks, freeSeen, freeLinks, &m_ids);
        artifacts.reserve(settled->head.size() + settled->images.size() + images.size() + settled->markdownLinks.size()
                          + markdownLinks.size() + settled->freeLinks.size() + freeLinks.size());
        // Within each kind the settled cards precede the open ones, which is the order of a whole
        // derivation.
        for (const QList<ResearchArtifact> *part : std::initializer_list<const QList<ResearchArtifact> *>{
                 &settled->head, &settled->images, &images, &settled->markdownLinks, &markdownLinks,
                 &settled->freeLinks, &freeLinks})
            artifacts.append(*part);
        open = images + markdownLinks + freeLinks;
    }
    // With the settled artifacts as they were and the open text giving the same, the whole is
    // the same: only then is it not compared.
    m_changed = artifacts.size() != m_artifacts.size()
                || ((!settled || m_restWasWhole || settledChanged || open != m_rest) && artifacts != m_artifacts);
    m_rest = std::move(open);
    // After a whole derivation m_rest is empty and says nothing about the open text, so the next
    // call must compare the full lists.
    m_restWasWhole = !settled;
    if (m_changed)
        m_artifacts = std::move(artifacts);
    return m_artifacts;
}

// True means the kept cards may have changed; the caller then compares the lists, so a needless
// true costs time but gives no wrong answer.
bool GrowingMessageDerivation::settle(const ChatMessage &message, const ArtifactDeriver::TextCandidates &newlySettled,
                                      bool headChanged)
{
    if (m_whole)
        return true;
    if (headChanged || !m_settledArtifacts || m_settledArtifacts->messageID != message.id
        || m_settledArtifacts->createdAt != message.createdAt) {
        // Replaces any earlier value, so the counters and address sets start empty.
        Settled &settled = m_settledArtifacts.emplace();
        settled.messageID = message.id;
        settled.createdAt = message.createdAt;
        settled.head = ArtifactDeriver::headArtifacts(message, settled.markdownSeen, &m_ids);
        // Must follow headArtifacts(), which fills markdownSeen: free links skip the head's
        // addresses too.
        settled.freeSeen = settled.markdownSeen;
        // Takes all settled candidates, which already include the newly settled ones because
        // derive() appended them first.
        append(message, m_settledCandidates);
        return true;
    }
    // Comparing counts is enough, since append() either adds cards or drops the whole value, which
    // the null test below catches first.
    const qsizetype before = m_settledArtifacts->images.size() + m_settledArtifacts->markdownLinks.size()
                             + m_settledArtifacts->freeLinks.size();
    append(message, newlySettled);
    return !m_settledArtifacts
           || before
                  != m_settledArtifacts->images.size() + m_settledArtifacts->markdownLinks.size()
                         + m_settledArtifacts->freeLinks.size();
}

// Needs m_settledArtifacts to be set, and may leave it empty. The clash test runs over all
// markdown links before anything is added.
void GrowingMessageDerivation::append(const ChatMessage &message, const ArtifactDeriver::TextCandidates &candidates)
{
    Settled &settled = *m_settledArtifacts;
    for (const ArtifactDeriver::Candidate &link : candidates.markdownLinks) {
        if (settled.freeCards.contains(link.normalized)) {
            m_whole = true;
            m_settledArtifacts.reset();
            return;
        }
    }
    ArtifactDeriver::appendImages(message, candidates.images, settled.imageCounter, settled.images, &m_ids);
    ArtifactDeriver::appendLinks(message, candidates.markdownLinks, settled.markdownSeen, settled.markdownLinks,
                                 &m_ids);
    for (const ArtifactDeriver::Candidate &link : candidates.markdownLinks)
        settled.freeSeen.insert(link.normalized);
    // Must run before the free links are appended: that call puts their addresses into freeSeen,
    // and then none would be recorded here as a card.
    for (const ArtifactDeriver::Candidate &link : candidates.freeLinks) {
        if (!settled.freeSeen.contains(link.normalized))
            settled.freeCards.insert(link.normalized);
    }
    ArtifactDeriver::appendLinks(message, candidates.freeLinks, settled.freeSeen, settled.freeLinks, &m_ids);
}

} // namespace tessary
