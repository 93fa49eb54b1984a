/*
 * Builds a scrolling panel of artifact cards grouped under collapsible topic headers, below a
 * heading and the plan. Data flows down from the model: its changed signal runs refresh(), which
 * matches groups to clusters by id and passes each cluster to setCluster(), which matches cards to
 * artifacts by id. Clicks travel the other way, as calls on the model. A group or card whose id is
 * still present is reused, so it keeps its own state. refresh() also queues orderTabStops(),
 * because the focus order must follow the layouts it has just rearranged.
 */
#include "MagicInspectorView.h"

#include "AccessibilityAnnouncement.h"
#include "AppTextSizeModifier.h"
#include "LineCappedLabel.h"
#include "PlanClusterView.h"
#include "ResearchViewModel.h"
#include "ResearchViewParts.h"
#include "SymbolIcon.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QToolButton>

namespace tessary {

using namespace researchview;

namespace {

// Measuring and painting share these values; a gap changed in only one of the two would make the
// title wrap at a width other than the one it is drawn in.
constexpr int headerPaddingX = 8;
constexpr int headerPaddingY = 6;
constexpr int headerSpacing = 6;

} // namespace

ArtifactClusterHeader::ArtifactClusterHeader(QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("artifact-cluster-header"));
    // The checked state is the open state: paintEvent() picks the arrow from it and clicked()
    // reports it.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The title wraps, so the layout must ask heightForWidth() for the height instead of taking it
    // from sizeHint().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    ScaledTextStyleFont::apply(*this, TextStyle::headline);
}

void ArtifactClusterHeader::setCount(const QString &count)
{
    if (count == m_count)
        return;
    m_count = count;
    // The width of the count is part of extrasWidth(), so a longer number can push the title onto
    // a second line and change the height.
    updateGeometry();
    update();
}

QFont ArtifactClusterHeader::countFont() const
{
    return ScaledTextStyleFont::font(TextStyle::caption, AppTextSizeModifier::textScale(*this));
}

int ArtifactClusterHeader::arrowSide() const
{
    // Follows the font but stays at least 8 pixels: a font height of 20 gives 12, a height of 10
    // would give 6 and is raised to 8.
    return std::max(8, fontMetrics().height() * 3 / 5);
}

// Everything in a row except the title: padding at both ends, the arrow, the gaps after the arrow
// and before the count, and the count. An arrow of 12 and a count 15 wide take 16 + 12 + 12 + 15 =
// 55 pixels, which leaves 200 for the title in a header 255 wide.
int ArtifactClusterHeader::extrasWidth() const
{
    const int countWidth = QFontMetrics(countFont()).horizontalAdvance(m_count);
    return 2 * headerPaddingX + arrowSide() + 2 * headerSpacing + countWidth;
}

int ArtifactClusterHeader::titleWidth(int width) const
{
    return width - extrasWidth();
}

QStringList ArtifactClusterHeader::titleLines() const
{
    return cappedTextLines(text(), font(), titleWidth(width()), maximumTitleLines);
}

QRect ArtifactClusterHeader::countRect() const
{
    const QFontMetrics metrics(countFont());
    const int countWidth = metrics.horizontalAdvance(m_count);
    return QRect(width() - headerPaddingX - countWidth, (height() - metrics.height()) / 2, countWidth,
                 metrics.height());
}

int ArtifactClusterHeader::heightForWidth(int width) const
{
    // An empty title still counts as one line, so the arrow keeps its room.
    const qsizetype lines =
        std::max<qsizetype>(1, cappedTextLines(text(), font(), titleWidth(width), maximumTitleLines).size());
    const int titleHeight = int(lines) * fontMetrics().lineSpacing();
    // The taller of title and count decides: two lines of 18 pixels give 36 + 12 = 48.
    return std::max(titleHeight, QFontMetrics(countFont()).height()) + 2 * headerPaddingY;
}

QSize ArtifactClusterHeader::sizeHint() const
{
    // extrasWidth() cancels out again in titleWidth(), so at the hinted width the title gets its
    // full text width plus one spare pixel and need not wrap.
    const int natural = fontMetrics().horizontalAdvance(text()) + 1;
    const int width = natural + extrasWidth();
    return {width, heightForWidth(width)};
}

QSize ArtifactClusterHeader::minimumSizeHint() const
{
    // A few characters of the title beside the arrow and the count; the title wraps below that.
    const int width = fontMetrics().averageCharWidth() * 4 + extrasWidth();
    return {width, fontMetrics().lineSpacing() + 2 * headerPaddingY};
}

void ArtifactClusterHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    QColor fill = colors.color(QPalette::Active, QPalette::WindowText);
    // Hovering or pressing doubles the strength of the tint. It is taken from the text colour, so
    // it shows on light and dark palettes.
    fill.setAlphaF(underMouse() || isDown() ? 0.1f : 0.05f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The focus ring below is 2 pixels wide and centred on this outline, so it reaches one pixel
    // outwards; the inset keeps it from being clipped at the widget's edge.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(frame, 8, 8);
    if (hasFocus()) {
        painter.setPen(QPen(colors.color(QPalette::Active, QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame, 8, 8);
    }

    // The arrow points right while closed and down while open.
    const QColor ink = colors.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    const int side = arrowSide();
    // Centred on the first title line, not on the whole header, so it stays put when the title
    // wraps. With a line spacing of 18 and a side of 10 it starts at 6 + 4 = 10. The count is
    // centred on the full height instead.
    const QRectF arrow(headerPaddingX, headerPaddingY + (fontMetrics().lineSpacing() - side) / 2.0, side, side);
    QPainterPath chevron;
    // The points are fractions of the side, so the shape scales with the font: for a side of 10
    // the open arrow runs from (0, 3) through (5, 7.5) to (10, 3).
    if (isChecked()) {
        chevron.moveTo(arrow.left(), arrow.top() + side * 0.3);
        chevron.lineTo(arrow.center().x(), arrow.top() + side * 0.75);
        chevron.lineTo(arrow.right(), arrow.top() + side * 0.3);
    } else {
        chevron.moveTo(arrow.left() + side * 0.3, arrow.top());
        chevron.lineTo(arrow.left() + side * 0.75, arrow.center().y());
        chevron.lineTo(arrow.left() + side * 0.3, arrow.bottom());
    }
    // A side of 12 gives a stroke of 2; a side of 8 would give 1.33 and is held at 1.5.
    painter.setPen(QPen(ink, std::max(1.5, side / 6.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevron);

    painter.setFont(font());
    const int left = headerPaddingX + side + headerSpacing;
    const int lineHeight = fontMetrics().lineSpacing();
    int top = headerPaddingY;
    for (const QString &line : titleLines()) {
        painter.drawText(QRect(left, top, titleWidth(width()), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        top += lineHeight;
    }

    QColor secondary = ink;
    secondary.setAlphaF(0.62f);
    painter.setPen(secondary);
    painter.setFont(countFont());
    painter.drawText(countRect(), Qt::AlignRight | Qt::AlignVCenter, m_count);
}

void ArtifactClusterHeader::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // Every measure here comes from font metrics, so the layout has to drop the size hints it
    // holds.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
}

ArtifactClusterGroup::ArtifactClusterGroup(ResearchViewModel &model, ResearchImageLoader imageLoader, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_imageLoader(std::move(imageLoader))
{
    setObjectName(QStringLiteral("artifact-cluster"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new ArtifactClusterHeader(this);
    // Qt emits clicked() for a user's click but not for setChecked(), so setCluster() can set the
    // state without writing it back to the model. The button has already toggled by then, so
    // checked is the new state.
    connect(m_header, &QAbstractButton::clicked, this,
            [this](bool checked) { m_model.setClusterExpanded(m_cluster.id, checked); });
    layout->addWidget(m_header);

    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 8, 0, 0);
    m_contentLayout->setSpacing(8);
    layout->addWidget(m_content);
    m_content->hide();
}

// The spoken form, such as "Links, 3 artifacts". The number is written without digit grouping,
// unlike the visible count, which follows the widget's locale.
QString ArtifactClusterGroup::accessibilityLabel(const TopicCluster &cluster)
{
    return cluster.title + QStringLiteral(", ") + QString::number(cluster.artifacts.size())
           + QStringLiteral(" artifacts");
}

// Reads the layout instead of m_cards, so the cards come back in the order they have on screen. A
// closed group has none.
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
    // Stored first, because updateCards() and the click handler both read m_cluster.
    m_cluster = cluster;
    m_expanded = expanded;
    if (m_header->text() != cluster.title) {
        m_header->setText(cluster.title);
        m_header->updateGeometry();
    }
    m_header->setChecked(expanded);
    m_header->setAccessibleName(accessibilityLabel(cluster));
    m_header->setCount(locale().toString(qlonglong(cluster.artifacts.size())));
    updateCards();
}

// Brings the cards in line with m_cluster in three steps: find the ids that should be there, drop
// the other cards, then update, create and order the rest. Dropping comes first so that layout
// positions can be compared with list positions.
void ArtifactClusterGroup::updateCards()
{
    // Cards live only while the group is open; a card keeps its view state while it stays.
    QSet<QUuid> present;
    // In a closed group the set stays empty, so every card counts as gone.
    if (m_expanded) {
        for (const ResearchArtifact &artifact : std::as_const(m_cluster.artifacts))
            present.insert(artifact.id);
    }
    // Taken out of the list before they are hidden: hiding a widget can end an edit in it,
    // which changes the conversation and refreshes from within this loop.
    QList<QWidget *> gone;
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        gone.append(*it);
        it = m_cards.erase(it);
    }
    for (QWidget *card : std::as_const(gone)) {
        m_contentLayout->removeWidget(card);
        card->hide();
        // Deletion waits for the event loop, since this update may have been started by a callback
        // of the very card being removed.
        card->deleteLater();
    }
    if (m_expanded) {
        for (qsizetype i = 0; i < m_cluster.artifacts.size(); ++i) {
            const ResearchArtifact &artifact = m_cluster.artifacts[i];
            ArtifactCardView *card = m_cards.value(artifact.id);
            if (card) {
                card->setArtifact(artifact);
            } else {
                const QUuid id = artifact.id;
                // The callbacks carry only the id and build a bare artifact when called. The card
                // outlives many versions of its artifact, so a captured copy would go stale. The
                // model therefore has to find the artifact by id; the other fields hold defaults.
                auto reference = [id] {
                    ResearchArtifact target;
                    target.id = id;
                    return target;
                };
                card = new ArtifactCardView(
                    artifact, [this, reference] { m_model.togglePin(reference()); },
                    [this, reference] { m_model.dismiss(reference()); }, m_imageLoader, m_content);
                m_cards.insert(id, card);
            }
            // Moves only what is out of place, and a new card has index -1, so it is inserted too.
            // Going from A, B, C to C, A, B, only C moves: once it is in front, A and B already
            // stand at 1 and 2.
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
    // The content follows the width of the viewport, so with the horizontal scroll bar off, text
    // has to wrap to fit.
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

    // The close button stands beside the heading, or above it where the two do not fit side by
    // side (a narrow column at a large text size); see placeCloseButton().
    auto *top = new QGridLayout;
    m_top = top;
    top->setHorizontalSpacing(6);
    top->setVerticalSpacing(4);
    top->setColumnStretch(1, 1);
    m_headingSymbol = symbolLabel(content, QStringLiteral("sparkles.rectangle.stack"), TextStyle::title2);
    // This first arrangement is the side by side one that placeCloseButton() restores.
    top->addWidget(m_headingSymbol, 0, 0);
    m_heading = textLabel(content, tr("Rurer Evedudedo"), TextStyle::title2, QFont::Bold);
    m_heading->setObjectName(QStringLiteral("magic-inspector-heading"));
    m_heading->setAccessibleName(tr("Rurer Evedudedo"));
    m_heading->setAccessibleDescription(tr("Heading"));
    // The heading takes the focus when the panel opens, so a screen reader starts there.
    m_heading->setFocusPolicy(Qt::ClickFocus);
    top->addWidget(m_heading, 0, 1);
    m_close = new QToolButton(content);
    m_close->setObjectName(QStringLiteral("magic-inspector-close"));
    // The symbol alone, drawn when the theme lacks it; the name is for the screen reader.
    m_close->setIcon(symbolIcon(QStringLiteral("xmark")));
    m_close->setText(tr("Close Inspector"));
    m_close->setToolButtonStyle(Qt::ToolButtonIconOnly);
    scaleSymbolWithText(*m_close);
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::StrongFocus);
    m_close->setToolTip(tr("Close Inspector"));
    m_close->setAccessibleName(tr("Close Inspector"));
    connect(m_close, &QToolButton::clicked, this, [this] { m_model.setInspectorPresented(false); });
    top->addWidget(m_close, 0, 2, Qt::AlignTop | Qt::AlignRight);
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
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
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
    // The window moves the focus by itself (Tab in screen order), so the panel scrolls to
    // whatever inside it takes the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // The signal covers the whole application, and now is null when no widget has the focus,
        // so only widgets inside the content count. The 16 pixels keep some room above and below
        // the focused one.
        if (now && widget() && widget()->isAncestorOf(now))
            ensureWidgetVisible(now, 0, 16);
    });
    // Fills the panel for the first time. It needs the content set and m_empty and m_groupsLayout
    // built, as it uses all three.
    refresh();
}

// Compares the narrowest possible row with the room inside the margins. At a viewport of 320, 292
// pixels remain: a symbol of 24, a word of 110 and a button of 28 with two gaps of 6 need 174 and
// fit, while 60, 190 and 44 need 306 and send the button above.
void MagicInspectorView::placeCloseButton()
{
    // The heading breaks between its words; beside it the close button needs the room of the
    // longest word too.
    const QFontMetrics metrics(m_heading->font());
    int longestWord = 0;
    for (const QString &word : m_heading->text().split(u' ', Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word) + 1);
    const QMargins margins = widget()->layout()->contentsMargins();
    const int available = viewport()->width() - margins.left() - margins.right();
    const int spacing = m_top->horizontalSpacing();
    const bool above =
        m_headingSymbol->sizeHint().width() + spacing + longestWord + spacing + m_close->sizeHint().width() > available;
    // Resizing calls this often; the grid is rebuilt only when the answer changes.
    if (above == m_closeAbove)
        return;
    m_closeAbove = above;
    // Taking a widget out only frees its cell; it remains a child of the content and can be added
    // again at once.
    m_top->removeWidget(m_headingSymbol);
    m_top->removeWidget(m_heading);
    m_top->removeWidget(m_close);
    if (above) {
        // The button gets a row of its own across all three columns, and the heading below also
        // takes over the column the button left.
        m_top->addWidget(m_close, 0, 0, 1, 3, Qt::AlignRight);
        m_top->addWidget(m_headingSymbol, 1, 0);
        m_top->addWidget(m_heading, 1, 1, 1, 2);
    } else {
        m_top->addWidget(m_headingSymbol, 0, 0);
        m_top->addWidget(m_heading, 0, 1);
        m_top->addWidget(m_close, 0, 2, Qt::AlignTop | Qt::AlignRight);
    }
}

void MagicInspectorView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Runs after the base class. A vertical scroll bar that appears narrows the viewport and also
    // leads here, so the choice follows the width really available.
    placeCloseButton();
}

void MagicInspectorView::changeEvent(QEvent *event)
{
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        placeCloseButton();
}

QSize MagicInspectorView::sizeHint() const
{
    // Asks for a fixed width, so long titles do not widen the panel; only the height comes from
    // the scroll area.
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
    // Which groups are open belongs to the conversation, so switching conversations switches it
    // too. With no active conversation all groups are closed.
    const QSet<QString> expanded = active ? active->expandedClusterIDs : QSet<QString>();

    QSet<QString> present;
    for (const TopicCluster &cluster : clusters)
        present.insert(cluster.id);
    // As with the cards: out of the list first, then hidden.
    QList<QWidget *> gone;
    for (auto it = m_groups.begin(); it != m_groups.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        gone.append(*it);
        it = m_groups.erase(it);
    }
    for (QWidget *group : std::as_const(gone)) {
        m_groupsLayout->removeWidget(group);
        group->hide();
        group->deleteLater();
    }
    QWidget *content = widget();
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const TopicCluster &cluster = clusters[i];
        ArtifactClusterGroup *group = m_groups.value(cluster.id);
        if (!group) {
            group = new ArtifactClusterGroup(m_model, m_imageLoader, content);
            m_groups.insert(cluster.id, group);
        }
        // New and reused groups take the same path, so a fresh group needs no setup of its own.
        group->setCluster(cluster, expanded.contains(cluster.id));
        // Same rule as for the cards: only a group that is new or out of place is touched.
        if (m_groupsLayout->indexOf(group) != i) {
            m_groupsLayout->removeWidget(group);
            m_groupsLayout->insertWidget(int(i), group);
        }
    }
    m_empty->setVisible(clusters.isEmpty());
    // Several refreshes in one pass of the event loop share a single queued call, which then sees
    // the final layouts.
    if (!m_tabOrderPending) {
        m_tabOrderPending = true;
        QMetaObject::invokeMethod(this, &MagicInspectorView::orderTabStops, Qt::QueuedConnection);
    }
}

void MagicInspectorView::orderTabStops()
{
    // Groups and cards made later may stand higher up: the focus chain follows the layouts.
    m_tabOrderPending = false;
    QList<QWidget *> stops;
    // Walks the widgets depth first in layout order, a parent before its children. A lambda cannot
    // name itself, so each one receives itself as an argument to recurse.
    const auto collect = [&stops](QWidget *root, const auto &self) -> void {
        // Tests the Tab bit alone: buttons with StrongFocus pass, while the heading with
        // ClickFocus is left out although it can hold the focus.
        if (root->focusPolicy() & Qt::TabFocus)
            stops.append(root);
        const QLayout *layout = root->layout();
        if (!layout)
            return;
        const auto walk = [&](const QLayout *box, const auto &walkSelf) -> void {
            for (int i = 0; i < box->count(); ++i) {
                QLayoutItem *item = box->itemAt(i);
                // An item is either a widget, which may be a stop and have a layout of its own, or
                // a nested layout, which is walked in place; spacers are passed over.
                if (QWidget *child = item->widget())
                    self(child, self);
                else if (const QLayout *inner = item->layout())
                    walkSelf(inner, walkSelf);
            }
        };
        walk(layout, walk);
    };
    collect(widget(), collect);
    // Links neighbours from the front, so each call starts at a widget already in place: stops A,
    // B, C give A to B, then B to C. With fewer than two stops nothing happens.
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void MagicInspectorView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. The panel was already open then, so it neither takes the focus nor announces
    // itself again.
    if (event->spontaneous())
        return;
    m_heading->setFocus(Qt::OtherFocusReason);
    // Counts the artifacts, not the groups, including those in closed groups.
    AccessibilityAnnouncement::post(*this, openingAnnouncement(m_model.visibleArtifacts().size()));
}

} // namespace tessary
