#pragma once

#include "ArtifactCardView.h"
#include "TopicCluster.h"

#include <QHash>
#include <QScrollArea>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class PlanClusterView;
class ResearchViewModel;

// One topic group of the inspector: a header that opens and closes it, and while open one
// card per artifact. Whether it is open is kept in the conversation.
class ArtifactClusterGroup : public QWidget {
    Q_OBJECT

public:
    ArtifactClusterGroup(ResearchViewModel &model, ResearchImageLoader imageLoader, QWidget *parent = nullptr);

    void setCluster(const TopicCluster &cluster, bool expanded);
    const TopicCluster &cluster() const { return m_cluster; }
    bool isExpanded() const { return m_expanded; }
    QToolButton *header() const { return m_header; }
    QList<ArtifactCardView *> cards() const;

    // "<title>, <n> artifacts".
    static QString accessibilityLabel(const TopicCluster &cluster);

private:
    void updateCards();

    ResearchViewModel &m_model;
    ResearchImageLoader m_imageLoader;
    TopicCluster m_cluster;
    bool m_expanded = false;
    QToolButton *m_header;
    QLabel *m_count;
    QWidget *m_content;
    QVBoxLayout *m_contentLayout;
    QHash<QUuid, ArtifactCardView *> m_cards;
};

// The side panel beside the chat: a heading, the research plan, and the active conversation's
// visible artifacts in collapsible topic groups of at most the newest 100. Reads everything
// through the research view model and changes nothing itself.
class MagicInspectorView : public QScrollArea {
    Q_OBJECT

public:
    MagicInspectorView(ResearchViewModel &model, ResearchImageLoader imageLoader, QWidget *parent = nullptr);

    QLabel *heading() const { return m_heading; }
    QToolButton *closeButton() const { return m_close; }
    PlanClusterView *planView() const { return m_plan; }
    QWidget *emptyState() const { return m_empty; }
    QList<ArtifactClusterGroup *> groups() const;

    // What is announced each time the panel comes on screen.
    static QString openingAnnouncement(qsizetype visibleArtifacts);

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    ResearchViewModel &m_model;
    ResearchImageLoader m_imageLoader;
    QLabel *m_heading;
    QToolButton *m_close;
    PlanClusterView *m_plan;
    QWidget *m_empty;
    QVBoxLayout *m_groupsLayout;
    QHash<QString, ArtifactClusterGroup *> m_groups;
};

} // namespace tessary
