#pragma once

#include "ResearchArtifact.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace tessary {

// What the artifact chips under chat messages need of the research workspace: the active
// conversation's visible (not dismissed) artifacts, the summary label and symbol that the
// artifact classifier gives each artifact, and a way to open the inspector. One instance is
// shared by every row of a transcript; the research side pushes its artifacts in and the chips
// redraw when they change.
class ArtifactChipSource : public QObject {
    Q_OBJECT

public:
    // The classification's short label and the name of its symbol.
    struct Summary {
        QString label;
        QString symbol;

        friend bool operator==(const Summary &, const Summary &) = default;
    };
    using Summarizer = std::function<Summary(const ResearchArtifact &)>;
    using InspectorPresenter = std::function<void(bool presented)>;

    ArtifactChipSource(Summarizer summarize, InspectorPresenter presentInspector, QObject *parent = nullptr);

    const QList<ResearchArtifact> &visibleArtifacts() const { return m_visibleArtifacts; }
    // Signals a change only when the list differs.
    void setVisibleArtifacts(QList<ResearchArtifact> artifacts);

    Summary summary(const ResearchArtifact &artifact) const;
    void setInspectorPresented(bool presented);

Q_SIGNALS:
    void visibleArtifactsChanged();

private:
    Summarizer m_summarize;
    InspectorPresenter m_presentInspector;
    QList<ResearchArtifact> m_visibleArtifacts;
};

} // namespace tessary
