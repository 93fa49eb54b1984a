/*
 * Holds the artifact list the chips read and forwards summary and inspector requests to the
 * callbacks given at construction.
 */
#include "ArtifactChipSource.h"

namespace tessary {

ArtifactChipSource::ArtifactChipSource(Summarizer summarize, InspectorPresenter presentInspector, QObject *parent)
    : QObject(parent)
    , m_summarize(std::move(summarize))
    , m_presentInspector(std::move(presentInspector))
{
    Q_ASSERT(m_summarize);
}

void ArtifactChipSource::setVisibleArtifacts(QList<ResearchArtifact> artifacts)
{
    // An equal list returns early, sparing listeners a redraw. Otherwise the list is stored before
    // the signal, so slots read the new one.
    if (artifacts == m_visibleArtifacts)
        return;
    m_visibleArtifacts = std::move(artifacts);
    Q_EMIT visibleArtifactsChanged();
}

ArtifactChipSource::Summary ArtifactChipSource::summary(const ResearchArtifact &artifact) const
{
    return m_summarize ? m_summarize(artifact) : Summary{};
}

void ArtifactChipSource::setInspectorPresented(bool presented)
{
    if (m_presentInspector)
        m_presentInspector(presented);
}

} // namespace tessary
