#include "GrowingMessageDerivation.h"

namespace tessary {

const QList<ResearchArtifact> &GrowingMessageDerivation::derive(const ChatMessage &message)
{
    // A text that did not grow from the one settled is read afresh.
    if (message.content.size() < m_settled) {
        *this = GrowingMessageDerivation();
    }
    QStringView rest = QStringView(message.content).sliced(m_settled);
    // The candidates of what settles now and of what stays open: together, the text's since
    // the last settled part.
    ArtifactDeriver::TextCandidates since;
    if (const qsizetype settling = ArtifactDeriver::settledLength(rest); settling > 0) {
        since = ArtifactDeriver::textCandidates(rest.first(settling));
        m_settledCandidates.append(since);
        m_settled += settling;
        rest = rest.sliced(settling);
    }
    ArtifactDeriver::TextCandidates unsettled = ArtifactDeriver::textCandidates(rest);
    since.append(unsettled);
    const bool sameInputs = m_derived && since == m_unsettledCandidates && m_thinking == message.thinking
                            && m_toolCalls == message.toolCalls && m_toolResults == message.toolResults
                            && m_grounding == message.grounding;
    m_unsettledCandidates = std::move(unsettled);
    m_changed = false;
    if (sameInputs)
        return m_artifacts;
    m_derived = true;
    m_thinking = message.thinking;
    m_toolCalls = message.toolCalls;
    m_toolResults = message.toolResults;
    m_grounding = message.grounding;
    ArtifactDeriver::TextCandidates candidates = m_settledCandidates;
    candidates.append(m_unsettledCandidates);
    QList<ResearchArtifact> artifacts = ArtifactDeriver::deriveArtifacts(message, candidates, &m_ids);
    m_changed = artifacts != m_artifacts;
    if (m_changed)
        m_artifacts = std::move(artifacts);
    return m_artifacts;
}

} // namespace tessary
