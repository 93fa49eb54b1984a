#include "MagicInspectorView.h"

#include "AccessibilityAnnouncement.h"
#include "PlanClusterView.h"
#include "ResearchViewModel.h"
#include "ResearchViewParts.h"
#include "SymbolIcon.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QShowEvent>
#include <QToolButton>

namespace tessary {

using namespace researchview;

ArtifactClusterGroup::ArtifactClusterGroup(ResearchViewModel &model, ResearchImageLoader imageLoader, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_imageLoader(std::move(imageLoader))
{
    setObjectName(QStringLiteral("artifact-cluster"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    m_header = new QToolButton(this);
    m_header->setObjectName(QStringLiteral("artifact-cluster-header"));
    m_header->setCheckable(true);
    m_header->setAutoRaise(true);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setArrowType(Qt::RightArrow);
    m_header->setFocusPolicy(Qt::StrongFocus);
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ScaledTextStyleFont::apply(*m_header, TextStyle::headline);
    connect(m_header, &QToolButton::clicked, this,
            [this](bool checked) { m_model.setClusterExpanded(m_cluster.id, checked); });
    headerRow->addWidget(m_header, 1);
    m_count = textLabel(this, QString(), TextStyle::caption, std::nullopt, Tone::secondary);
    m_count->setObjectName(QStringLiteral("artifact-cluster-count"));
    m_count->setWordWrap(false);
    headerRow->addWidget(m_count);
    layout->addLayout(headerRow);

    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 8, 0, 0);
    m_contentLayout->setSpacing(8);
    layout->addWidget(m_content);
    m_content->hide();
}

QString ArtifactClusterGroup::accessibilityLabel(const TopicCluster &cluster)
{
    return cluster.title + QStringLiteral(", ") + QString::number(cluster.artifacts.size())
           + QStringLiteral(" artifacts");
}

QList<ArtifactCardView *> ArtifactClusterGroup::cards() const
{
    QList<ArtifactCardView *> cards;
    for (int i = 0; i < m_contentLayout->count(); ++i) {
        if (auto *card = qobject_cast<ArtifactCardView *>(m_contentLayout->itemAt(i)->widget()))
            cards.append(card);
    }
    return cards;
}

void ArtifactClusterGroup::setCluster(const TopicCluster &cluster, bool expanded)
{
    m_cluster = cluster;
    m_expanded = expanded;
    m_header->setText(cluster.title);
    m_header->setChecked(expanded);
    m_header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_header->setAccessibleName(accessibilityLabel(cluster));
    m_count->setText(locale().toString(qlonglong(cluster.artifacts.size())));
    updateCards();
}

void ArtifactClusterGroup::updateCards()
{
    // Cards live only while the group is open; a card keeps its view state while it stays.
    QSet<QUuid> present;
    if (m_expanded) {
        for (const ResearchArtifact &artifact : std::as_const(m_cluster.artifacts))
            present.insert(artifact.id);
    }
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        m_contentLayout->removeWidget(*it);
        (*it)->hide();
        (*it)->deleteLater();
        it = m_cards.erase(it);
    }
    if (m_expanded) {
        for (qsizetype i = 0; i < m_cluster.artifacts.size(); ++i) {
            const ResearchArtifact &artifact = m_cluster.artifacts[i];
            ArtifactCardView *card = m_cards.value(artifact.id);
            if (card) {
                card->setArtifact(artifact);
            } else {
                const QUuid id = artifact.id;
                auto reference = [this, id] {
                    ResearchArtifact target;
                    target.id = id;
                    return target;
                };
                card = new ArtifactCardView(
                    artifact, [this, reference] { m_model.togglePin(reference()); },
                    [this, reference] { m_model.dismiss(reference()); }, m_imageLoader, m_content);
                m_cards.insert(id, card);
            }
            if (m_contentLayout->indexOf(card) != i) {
                m_contentLayout->removeWidget(card);
                m_contentLayout->insertWidget(int(i), card);
            }
        }
    }
    m_content->setVisible(m_expanded);
}

MagicInspectorView::MagicInspectorView(ResearchViewModel &model, ResearchImageLoader imageLoader, QWidget *parent)
    : QScrollArea(parent)
    , m_model(model)
    , m_imageLoader(std::move(imageLoader))
{
    setObjectName(QStringLiteral("magic-inspector"));
    setAccessibleName(tr("Rurer Evedudedo"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);

    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("magic-inspector-content"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(16);

    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(symbolLabel(content, QStringLiteral("sparkles.rectangle.stack"), TextStyle::title2));
    m_heading = textLabel(content, tr("Rurer Evedudedo"), TextStyle::title2, QFont::Bold);
    m_heading->setObjectName(QStringLiteral("magic-inspector-heading"));
    m_heading->setAccessibleName(tr("Rurer Evedudedo"));
    m_heading->setAccessibleDescription(tr("Heading"));
    // The heading takes the focus when the panel opens, so a screen reader starts there.
    m_heading->setFocusPolicy(Qt::ClickFocus);
    top->addWidget(m_heading, 1);
    m_close = new QToolButton(content);
    m_close->setObjectName(QStringLiteral("magic-inspector-close"));
    m_close->setIcon(symbolIcon(QStringLiteral("xmark")));
    if (m_close->icon().isNull())
        m_close->setText(tr("Close Inspector"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::StrongFocus);
    m_close->setToolTip(tr("Close Inspector"));
    m_close->setAccessibleName(tr("Close Inspector"));
    connect(m_close, &QToolButton::clicked, this, [this] { m_model.setInspectorPresented(false); });
    top->addWidget(m_close, 0, Qt::AlignTop);
    layout->addLayout(top);

    m_plan = new PlanClusterView(m_model, content);
    layout->addWidget(m_plan);
    layout->addWidget(divider(content));

    m_empty = new QWidget(content);
    m_empty->setObjectName(QStringLiteral("magic-inspector-empty"));
    auto *emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(0, 12, 0, 12);
    emptyLayout->setSpacing(6);
    QLabel *emptyIcon = symbolLabel(m_empty, QStringLiteral("sparkles"), TextStyle::largeTitle);
    emptyIcon->setFixedWidth(QWIDGETSIZE_MAX);
    emptyLayout->addWidget(emptyIcon);
    QLabel *emptyTitle = textLabel(m_empty, tr("No artifacts"), TextStyle::title3, QFont::DemiBold);
    emptyTitle->setAlignment(Qt::AlignHCenter);
    emptyLayout->addWidget(emptyTitle);
    QLabel *emptyText = textLabel(m_empty, tr("Links, images, tool activity, and notes appear here."),
                                  TextStyle::callout, std::nullopt, Tone::secondary);
    emptyText->setAlignment(Qt::AlignHCenter);
    emptyLayout->addWidget(emptyText);
    layout->addWidget(m_empty);

    m_groupsLayout = new QVBoxLayout;
    m_groupsLayout->setContentsMargins(0, 0, 0, 0);
    m_groupsLayout->setSpacing(16);
    layout->addLayout(m_groupsLayout);
    layout->addStretch(1);
    setWidget(content);

    connect(&m_model, &ResearchViewModel::changed, this, &MagicInspectorView::refresh);
    refresh();
}

QSize MagicInspectorView::sizeHint() const
{
    return QSize(320, QScrollArea::sizeHint().height());
}

QString MagicInspectorView::openingAnnouncement(qsizetype visibleArtifacts)
{
    return QStringLiteral("Rurer Evedudedo opened with ") + QString::number(visibleArtifacts)
           + QStringLiteral(" artifacts");
}

QList<ArtifactClusterGroup *> MagicInspectorView::groups() const
{
    QList<ArtifactClusterGroup *> groups;
    for (int i = 0; i < m_groupsLayout->count(); ++i) {
        if (auto *group = qobject_cast<ArtifactClusterGroup *>(m_groupsLayout->itemAt(i)->widget()))
            groups.append(group);
    }
    return groups;
}

void MagicInspectorView::refresh()
{
    // Only the panel's own updates matter while it is hidden; it catches up when shown.
    const QList<TopicCluster> clusters = m_model.clusterer().clusters(m_model.visibleArtifacts());
    const ChatConversation *active = m_model.activeConversation();
    const QSet<QString> expanded = active ? active->expandedClusterIDs : QSet<QString>();

    QSet<QString> present;
    for (const TopicCluster &cluster : clusters)
        present.insert(cluster.id);
    for (auto it = m_groups.begin(); it != m_groups.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        m_groupsLayout->removeWidget(*it);
        (*it)->hide();
        (*it)->deleteLater();
        it = m_groups.erase(it);
    }
    QWidget *content = widget();
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const TopicCluster &cluster = clusters[i];
        ArtifactClusterGroup *group = m_groups.value(cluster.id);
        if (!group) {
            group = new ArtifactClusterGroup(m_model, m_imageLoader, content);
            m_groups.insert(cluster.id, group);
        }
        group->setCluster(cluster, expanded.contains(cluster.id));
        if (m_groupsLayout->indexOf(group) != i) {
            m_groupsLayout->removeWidget(group);
            m_groupsLayout->insertWidget(int(i), group);
        }
    }
    m_empty->setVisible(clusters.isEmpty());
}

void MagicInspectorView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    if (event->spontaneous())
        return;
    m_heading->setFocus(Qt::OtherFocusReason);
    AccessibilityAnnouncement::post(*this, openingAnnouncement(m_model.visibleArtifacts().size()));
}

} // namespace tessary
