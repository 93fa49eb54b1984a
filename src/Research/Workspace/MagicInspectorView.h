#pragma once

#include "ArtifactCardView.h"
#include "TopicCluster.h"

#include <QAbstractButton>
#include <QHash>
#include <QScrollArea>

class QGridLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tessary {

class PlanClusterView;
class ResearchViewModel;

// The label of a topic group as one control: an arrow, the title wrapped to the width it is
// given, and the number of artifacts at the trailing edge, all inside one frame. Checked while
// the group is open.
class ArtifactClusterHeader final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int maximumTitleLines = 4;

    explicit ArtifactClusterHeader(QWidget *parent = nullptr);

    void setCount(const QString &count);
    QString count() const { return m_count; }
    // The rectangles the title lines and the count are drawn in, at the current width.
    QRect countRect() const;
    QStringList titleLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont countFont() const;
    int arrowSide() const;
    int extrasWidth() const;
    int titleWidth(int width) const;

    QString m_count;
};

// One topic group of the inspector: a header that opens and closes it, and while open one
// card per artifact. Whether it is open is kept in the conversation.
class ArtifactClusterGroup : public QWidget {
    Q_OBJECT

public:
    ArtifactClusterGroup(ResearchViewModel &model, ResearchImageLoader imageLoader, QWidget *parent = nullptr);

    void setCluster(const TopicCluster &cluster, bool expanded);
    const TopicCluster &cluster() const { return m_cluster; }
    bool isExpanded() const { return m_expanded; }
    ArtifactClusterHeader *header() const { return m_header; }
    QList<ArtifactCardView *> cards() const;

    // "<title>, <n> artifacts".
    static QString accessibilityLabel(const TopicCluster &cluster);

private:
    void updateCards();

    ResearchViewModel &m_model;
    ResearchImageLoader m_imageLoader;
    TopicCluster m_cluster;
    bool m_expanded = false;
    ArtifactClusterHeader *m_header;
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
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void placeCloseButton();
    void orderTabStops();

    ResearchViewModel &m_model;
    ResearchImageLoader m_imageLoader;
    QGridLayout *m_top;
    QLabel *m_headingSymbol;
    QLabel *m_heading;
    QToolButton *m_close;
    bool m_closeAbove = false;
    bool m_tabOrderPending = false;
    PlanClusterView *m_plan;
    QWidget *m_empty;
    QVBoxLayout *m_groupsLayout;
    QHash<QString, ArtifactClusterGroup *> m_groups;
};

} // namespace tessary
