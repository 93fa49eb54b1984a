/*
 * Turns a chat message into a row of buttons, one for each of its research artifacts.
 * Construction, a new message and the source's change signal lead to refresh(), which gathers
 * artifacts and summaries and, unless nothing changed, has rebuild() replace the row and restyle()
 * colour it. m_artifacts and m_summaries run in parallel, and each chip carries its index into
 * them as a property, so the lists and the chips must be replaced together.
 */
#include "MessageArtifactChips.h"

#include "ArtifactDeriver.h"
#include "PimbrelTheme.h"
#include "ToolViewStyle.h"
#include "LiteralButtonText.h"

#include <QBoxLayout>
#include <QEvent>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace tessary {

namespace {

const char *const artifactIndexProperty = "tessaryArtifactIndex";

} // namespace

MessageArtifactChips::MessageArtifactChips(const ChatMessage &message, ArtifactChipSource &source,
                                           LabelStyle labelStyle, QWidget *parent)
    : HorizontalStrip(parent)
    , m_message(message)
    , m_source(&source)
    , m_labelStyle(labelStyle)
{
    setObjectName(QStringLiteral("message-artifact-chips"));
    connect(&source, &ArtifactChipSource::visibleArtifactsChanged, this, [this] { refresh(false); });
    // Forced, because a message without artifacts matches the still empty lists, and an unforced
    // call would return before rebuild() hides the strip.
    refresh(true);
}

void MessageArtifactChips::setMessage(const ChatMessage &message)
{
    m_message = message;
    refresh(false);
}

void MessageArtifactChips::setTextScale(double textScale)
{
    // The scale touches only font and icon size, so the row is rebuilt from the stored lists
    // without asking the source again.
    if (textScale == m_textScale)
        return;
    m_textScale = textScale;
    rebuild();
}

QList<QToolButton *> MessageArtifactChips::chips() const
{
    // There is no inner widget while the strip is empty.
    return widget() ? widget()->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly)
                    : QList<QToolButton *>();
}

QList<ResearchArtifact> MessageArtifactChips::chipArtifacts(const ChatMessage &message,
                                                            const QList<ResearchArtifact> &keptArtifacts)
{
    QList<ResearchArtifact> artifacts = ArtifactDeriver::deriveArtifacts(message);
    QSet<QUuid> derived;
    for (const ResearchArtifact &artifact : std::as_const(artifacts))
        derived.insert(artifact.id);
    for (const ResearchArtifact &artifact : keptArtifacts) {
        // With A and B derived, and B, C and a dismissed D kept for this message, the result is A,
        // B, C.
        if (artifact.sourceMessageID == message.id && !artifact.isDismissed && !derived.contains(artifact.id))
            artifacts.append(artifact);
    }
    return artifacts;
}

QString MessageArtifactChips::statusWord(ArtifactStatus status)
{
    switch (status) {
    case ArtifactStatus::pending:
        return QStringLiteral("Pending");
    case ArtifactStatus::running:
        return QStringLiteral("Running");
    case ArtifactStatus::completed:
        return QStringLiteral("Completed");
    case ArtifactStatus::failed:
        return QStringLiteral("Failed");
    case ArtifactStatus::cancelled:
        return QStringLiteral("Cancelled");
    }
    // Reached only by a value outside the enumerators above.
    return QString();
}

QString MessageArtifactChips::chipTitle(const ResearchArtifact &artifact, const ArtifactChipSource::Summary &summary,
                                        LabelStyle labelStyle)
{
    // An artifact titled "Search" that completed with the label "3 hits" reads "Search: Completed,
    // 3 hits"; as a tool result under resultOnly it reads just "3 hits".
    if (labelStyle == LabelStyle::resultOnly && artifact.kind == ResearchArtifact::Kind::toolResult)
        return summary.label;
    return artifact.title + QStringLiteral(": ") + statusWord(artifact.status) + QStringLiteral(", ") + summary.label;
}

QString MessageArtifactChips::accessibilityLabel(const ResearchArtifact &artifact,
                                                 const ArtifactChipSource::Summary &summary)
{
    return artifact.title + QStringLiteral(", ") + summary.label + QStringLiteral(". Open in Rurer Evedudedo");
}

void MessageArtifactChips::refresh(bool force)
{
    // The QPointer turns null once the source is destroyed; the strip then keeps the chips it has.
    if (!m_source)
        return;
    QList<ResearchArtifact> artifacts = chipArtifacts(m_message, m_source->visibleArtifacts());
    QList<ArtifactChipSource::Summary> summaries;
    summaries.reserve(artifacts.size());
    for (const ResearchArtifact &artifact : std::as_const(artifacts))
        summaries.append(m_source->summary(artifact));
    // Summaries are compared too, since one can change while its artifact stays equal. Returning
    // here spares the existing chips, and with them any keyboard focus.
    if (!force && artifacts == m_artifacts && summaries == m_summaries)
        return;
    m_artifacts = std::move(artifacts);
    m_summaries = std::move(summaries);
    rebuild();
}

void MessageArtifactChips::rebuild()
{
    // Taking the old row out hands its ownership to this method, and deleting it deletes its chips
    // as well.
    delete takeWidget();
    if (m_artifacts.isEmpty()) {
        hide();
        updateGeometry();
        return;
    }
    // A strip without a parent is shown by whoever owns it.
    if (isHidden() && parentWidget())
        show();
    auto *inner = new QWidget;
    auto *items = new QHBoxLayout(inner);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(6);
    const QFont chipFont = ToolViewStyle::font(font(), ToolViewStyle::Text::smallControl, m_textScale);
    const int iconSide = ToolViewStyle::pixelSize(ToolViewStyle::Text::smallControl, m_textScale) + 2;
    for (qsizetype i = 0; i < m_artifacts.size(); ++i) {
        const ResearchArtifact &artifact = m_artifacts[i];
        const ArtifactChipSource::Summary &summary = m_summaries[i];
        auto *chip = new QToolButton(inner);
        chip->setObjectName(QStringLiteral("message-artifact-chip"));
        chip->setProperty(artifactIndexProperty, int(i));
        chip->setText(literalButtonText(chipTitle(artifact, summary, m_labelStyle)));
        chip->setIcon(ToolViewStyle::symbol(summary.symbol));
        chip->setIconSize(QSize(iconSide, iconSide));
        chip->setToolButtonStyle(chip->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
        chip->setFont(chipFont);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFocusPolicy(Qt::StrongFocus);
        chip->setAccessibleName(accessibilityLabel(artifact, summary));
        chip->setAccessibleDescription(accessibilityHint());
        // Tests the source at click time, as it may be gone by then. No artifact is passed on:
        // every chip makes the same call.
        connect(chip, &QToolButton::clicked, this, [this] {
            if (m_source)
                m_source->setInspectorPresented(true);
        });
        items->addWidget(chip, 0, Qt::AlignVCenter);
    }
    setWidget(inner);
    // Must follow setWidget(), because chips() finds the buttons through widget().
    restyle();
    inner->adjustSize();
    // Measured once the chips have their fonts, icons and text; only the height is fixed, the
    // width stays with the layout.
    setFixedHeight(inner->sizeHint().height());
    updateGeometry();
}

// Each chip is a small bordered button: its text in the accent of its tool's category, its
// face a light wash of the same colour over the window.
void MessageArtifactChips::restyle()
{
    const QColor window = palette().color(QPalette::Active, QPalette::Window);
    for (QToolButton *chip : chips()) {
        const int index = chip->property(artifactIndexProperty).toInt();
        // An index the current list doesn't hold is skipped, not read out of bounds.
        if (index < 0 || index >= m_artifacts.size())
            continue;
        const QColor tint = toolAccentColor(m_artifacts[index].toolCategory, palette());
        QPalette tinted = chip->palette();
        tinted.setColor(QPalette::ButtonText, tint);
        tinted.setColor(QPalette::Button, mixedColor(window, tint, 0.14f));
        chip->setPalette(tinted);
    }
}

void MessageArtifactChips::changeEvent(QEvent *event)
{
    HorizontalStrip::changeEvent(event);
    // The tints are computed from the strip's palette, so a theme change recolours the chips in
    // place. Setting a chip's own palette notifies the chip, not this strip, so this doesn't loop.
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

} // namespace tessary
