/*
 * Shows one tool message as a card with a header line, a disclosure that opens the raw result, and
 * artifact chips. The constructor builds the widgets once; later changes only refill or restyle
 * them. A new message is turned into a fresh presentation, from which updateTexts fills the texts
 * and rebuildHeader the header. Colours are set last, in applyColors, because the status symbol is
 * drawn from the name and text scale stored before it. Palette changes go straight to applyColors,
 * while a new text scale goes through the fonts and the header.
 */
#include "ToolMessageRow.h"

#include "AccessibilityAnnouncement.h"
#include "CombinedAccessibleElement.h"
#include "MarkdownRenderer.h"
#include "MessageActions.h"
#include "RawResultBox.h"
#include "ToolViewStyle.h"
#include "fileByteCountText.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>

namespace tessary {

namespace {

// Sets both roles because labels draw their text with WindowText and tool buttons with ButtonText,
// so one helper serves both. Starting from the widget's own palette keeps its other colours.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// The card around a tool result: a thin rounded outline in the faintest label colour.
class ToolCard : public QWidget {
public:
    explicit ToolCard(QWidget *parent)
        : QWidget(parent)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read from the active group, so the outline does not change when the window loses focus.
        QColor outline = palette().color(QPalette::Active, QPalette::WindowText);
        outline.setAlphaF(0.18f);
        painter.setPen(QPen(outline, 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen is centred on its path, so the half-pixel inset keeps the whole stroke
        // inside the widget. On a card 100 wide the path runs from 0.5 to 99.5 and the stroke from
        // 0 to 100; without the inset, half of it would be clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

} // namespace

ToolMessageRow::ToolMessageRow(const ChatMessage &message, ArtifactChipSource &research, QWidget *parent)
    : QWidget(parent)
    , m_message(message)
    , m_presentation(message)
{
    setObjectName(QStringLiteral("tool-message-row"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(28, 0, 28, 0);
    row->setSpacing(12);
    // Keeps the card in line with the bubbles beside the assistant's avatar; not a widget, so
    // assistive technology never meets it.
    row->addSpacerItem(new QSpacerItem(32, 1, QSizePolicy::Fixed, QSizePolicy::Fixed));

    m_card = new ToolCard(this);
    m_card->setObjectName(QStringLiteral("tool-row-card"));
    m_card->setMaximumWidth(cardMaximumWidth);
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(12, 8, 12, 8);
    card->setSpacing(6);
    // The stretch gives the card the spare width first, up to its maximum; the expanding spacer
    // after it takes what is left, so a wide window does not move the card away from its side.
    row->addWidget(m_card, 100, Qt::AlignTop);
    row->addSpacerItem(new QSpacerItem(80, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_header = new QWidget(m_card);
    m_header->setObjectName(QStringLiteral("tool-row-header"));
    makeCombinedAccessibleElement(*m_header);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    m_statusSymbol = ToolViewStyle::plainLabel(m_header, QStringLiteral("tool-row-status-symbol"));
    m_toolName = ToolViewStyle::plainLabel(m_header, QStringLiteral("tool-row-name"));
    m_statusWord = ToolViewStyle::plainLabel(m_header, QStringLiteral("tool-row-status"));
    m_time = ToolViewStyle::plainLabel(m_header, QStringLiteral("tool-row-time"));
    for (QLabel *label : {m_statusSymbol, m_toolName, m_statusWord, m_time})
        header->addWidget(label, 0, Qt::AlignVCenter);
    // One line: a long list of tool names is cut rather than widening the card.
    m_toolName->setMinimumWidth(1);
    header->addStretch(1);
    card->addWidget(m_header);

    m_disclosure = new QToolButton(m_card);
    m_disclosure->setObjectName(QStringLiteral("tool-row-disclosure"));
    // Checkable, so assistive technology hears whether it is open.
    m_disclosure->setCheckable(true);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setAccessibleDescription(QStringLiteral("Shows the unformatted data the tool returned to the model"));
    // setExpanded also sets the button's checked state, so a click and a call from code end in the
    // same place.
    connect(m_disclosure, &QToolButton::toggled, this, &ToolMessageRow::setExpanded);
    card->addWidget(m_disclosure, 0, Qt::AlignLeft);

    m_content = new QWidget(m_card);
    m_content->setObjectName(QStringLiteral("tool-row-raw-content"));
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 4, 0, 0);
    content->setSpacing(6);
    m_rawBox = new RawResultBox(m_content);
    m_rawBox->setObjectName(QStringLiteral("tool-row-raw-box"));
    content->addWidget(m_rawBox);
    m_notice = ToolViewStyle::plainLabel(m_content, QStringLiteral("tool-row-truncation-notice"));
    m_notice->setWordWrap(true);
    content->addWidget(m_notice);
    m_copy = new QToolButton(m_content);
    m_copy->setObjectName(QStringLiteral("tool-row-copy"));
    m_copy->setText(QStringLiteral("Copy Raw Result"));
    m_copy->setIcon(ToolViewStyle::symbol(QStringLiteral("doc.on.doc")));
    m_copy->setToolButtonStyle(m_copy->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    m_copy->setAutoRaise(true);
    m_copy->setAccessibleName(QStringLiteral("Copy Raw Result"));
    m_copy->setAccessibleDescription(QStringLiteral("Copies the full text the tool returned"));
    connect(m_copy, &QToolButton::clicked, this, &ToolMessageRow::copyRawResult);
    content->addWidget(m_copy, 0, Qt::AlignLeft);
    // Starts closed, in step with the unchecked button and its right arrow.
    m_content->setVisible(false);
    card->addWidget(m_content);

    // A child of the card rather than of the raw content, so the chips stay visible while the
    // disclosure is closed.
    m_chips = new MessageArtifactChips(message, research, MessageArtifactChips::LabelStyle::resultOnly, m_card);
    card->addWidget(m_chips);

    // Both calls reach into the header, the disclosure and the raw content, so they must come
    // after all of those exist.
    applyFonts();
    updateTexts();
}

ToolMessageRow::~ToolMessageRow() = default;

// Leaves the disclosure open or closed as it was, so an update does not fold a result someone is
// reading.
void ToolMessageRow::setMessage(const ChatMessage &message)
{
    if (message == m_message)
        return;
    // Both members are replaced before updateTexts, which takes the time from the message and
    // everything else from the presentation.
    m_message = message;
    m_presentation = ToolMessagePresentation(message);
    updateTexts();
    m_chips->setMessage(message);
}

void ToolMessageRow::setExpanded(bool expanded)
{
    if (expanded == m_isExpanded)
        return;
    // Set before setChecked, which emits toggled and so calls back here when the state came from
    // code: that nested call finds the flag already equal and returns. After a click the button is
    // already checked and emits nothing more.
    m_isExpanded = expanded;
    m_disclosure->setChecked(expanded);
    m_disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_content->setVisible(expanded);
}

void ToolMessageRow::setTextScale(double textScale)
{
    // NaN is unequal even to itself, so without the second test a repeated NaN would restyle the
    // row each time.
    if (textScale == m_textScale || (std::isnan(textScale) && std::isnan(m_textScale)))
        return;
    m_textScale = textScale;
    applyFonts();
    // The fonts alone are not enough: the status symbol is a pixmap drawn at a size taken from the
    // scale.
    rebuildHeader();
    m_chips->setTextScale(textScale);
}

int ToolMessageRow::rawResultMaximumHeight() const
{
    return int(std::lround(rawResultBaseHeight * MarkdownRenderer::clampedScale(m_textScale)));
}

void ToolMessageRow::copyRawResult()
{
    // Copies the stored content, not the displayed text, which may be re-indented and cut. Of a
    // plain result of 50,000 characters the box shows 20,000 and this copies all 50,000.
    MessageActions::copyResponse(m_presentation.payload);
    AccessibilityAnnouncement::post(*this, QStringLiteral("Raw result copied"));
}

// MARK: - Texts

QString ToolMessageRow::statusWord(ToolMessagePresentation::Status status)
{
    return status == ToolMessagePresentation::Status::failed ? QStringLiteral("Failed") : QStringLiteral("Completed");
}

QString ToolMessageRow::statusSymbol(const std::optional<ToolMessagePresentation::Status> &status)
{
    // A message without tool results has no status: it gets this neutral symbol, and rebuildHeader
    // hides the status word.
    if (!status)
        return QStringLiteral("wrench.and.screwdriver");
    return *status == ToolMessagePresentation::Status::failed ? QStringLiteral("exclamationmark.triangle.fill")
                                                              : QStringLiteral("checkmark.circle");
}

QString ToolMessageRow::accessibilityLabel(const ToolMessagePresentation &presentation)
{
    QString label = presentation.toolName + QStringLiteral(" tool result");
    if (presentation.status)
        label += QStringLiteral(", ") + statusWord(*presentation.status);
    return label;
}

QString ToolMessageRow::rawResultTitle(const ToolMessagePresentation &presentation)
{
    // An absent status compares unequal to failed, so such a message is titled as a result.
    return presentation.status == ToolMessagePresentation::Status::failed ? QStringLiteral("Raw error")
                                                                          : QStringLiteral("Raw result");
}

QString ToolMessageRow::disclosureLabel(const ToolMessagePresentation &presentation, const QLocale &locale)
{
    // Counts the UTF-8 bytes of the full payload, not its characters or the displayed text: "[é]"
    // is three characters but four bytes.
    return rawResultTitle(presentation) + QStringLiteral(" \u00B7 ")
           + fileByteCountText(qint64(presentation.payload.toUtf8().size()), locale);
}

QString ToolMessageRow::truncationNotice(const QLocale &locale)
{
    return QStringLiteral("Showing the first ") + locale.toString(qlonglong(ToolMessagePresentation::displayLimit))
           + QStringLiteral(" characters. Copy Raw Result copies all of it.");
}

void ToolMessageRow::updateTexts()
{
    setAccessibleName(accessibilityLabel(m_presentation));
    rebuildHeader();
    const QString disclosure = disclosureLabel(m_presentation);
    m_disclosure->setText(disclosure);
    m_disclosure->setAccessibleName(disclosure);
    m_rawBox->setText(m_presentation.displayPayload);
    m_rawBox->setAccessibleName(rawResultTitle(m_presentation));
    m_rawBox->textEdit()->setAccessibleName(rawResultTitle(m_presentation));
    m_notice->setText(truncationNotice());
    // The notice sits inside the raw content, so even for a cut result it appears only while the
    // disclosure is open.
    m_notice->setVisible(m_presentation.isDisplayTruncated);
}

void ToolMessageRow::rebuildHeader()
{
    const std::optional<ToolMessagePresentation::Status> status = m_presentation.status;
    // Kept as a property so that applyColors can draw the symbol again in new colours without
    // working out the status.
    m_statusSymbol->setProperty("symbol", statusSymbol(status));
    m_toolName->setText(m_presentation.toolName);
    m_statusWord->setVisible(status.has_value());
    if (status)
        m_statusWord->setText(statusWord(*status));
    const QString time =
        QLocale().toString(m_message.createdAt.toDateTime().toLocalTime().time(), QLocale::ShortFormat);
    m_time->setText(time);
    applyColors();

    // The header's parts are spoken as one phrase, such as "search, Failed, 14:05"; without a
    // status the middle part is left out.
    QStringList spoken{m_presentation.toolName};
    if (status)
        spoken.append(statusWord(*status));
    spoken.append(time);
    m_header->setAccessibleName(spoken.join(QStringLiteral(", ")));
}

// Secondary texts follow the palette; a failure is red in the symbol and the status word.
void ToolMessageRow::applyColors()
{
    const bool failed = m_presentation.status == ToolMessagePresentation::Status::failed;
    const QColor secondary = ToolViewStyle::secondary(palette());
    const QColor red = ToolViewStyle::failure(palette());
    // Slightly larger than the caption text beside it: a caption of 12 pixels gives a symbol of
    // 14.
    const int side = ToolViewStyle::pixelSize(ToolViewStyle::Text::caption, m_textScale) + 2;
    const QPixmap symbol = ToolViewStyle::tintedSymbol(m_statusSymbol->property("symbol").toString(),
                                                       failed ? red : secondary, side, devicePixelRatioF());
    m_statusSymbol->setPixmap(symbol);
    // Without the theme's symbol the status word still says it all.
    m_statusSymbol->setVisible(!symbol.isNull());
    setTextColor(m_statusWord, failed ? red : secondary);
    for (QWidget *widget :
         {static_cast<QWidget *>(m_time), static_cast<QWidget *>(m_disclosure), static_cast<QWidget *>(m_notice)})
        setTextColor(widget, secondary);
}

void ToolMessageRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The colours set on the children are fixed values worked out from the row's palette, so they
    // have to be worked out again when it changes. applyColors sets palettes on children only,
    // which sends the row no further palette change.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void ToolMessageRow::applyFonts()
{
    using Text = ToolViewStyle::Text;
    // Each font is derived from the row's own font, which is never scaled here, so scales do not
    // build up: 1.2 followed by 1.5 gives 1.5, not 1.8.
    const QFont base = font();
    const QFont caption = ToolViewStyle::font(base, Text::caption, m_textScale);
    m_toolName->setFont(ToolViewStyle::font(base, Text::caption, m_textScale, true, true));
    m_statusWord->setFont(caption);
    m_time->setFont(caption);
    m_disclosure->setFont(caption);
    m_copy->setFont(caption);
    m_notice->setFont(ToolViewStyle::font(base, Text::caption2, m_textScale));
    m_rawBox->setTextFont(ToolViewStyle::font(base, Text::caption, m_textScale, false, true));
    // The height limit depends on the text scale too, so it is renewed along with the fonts.
    m_rawBox->setMaximumBoxHeight(rawResultMaximumHeight());
}

} // namespace tessary
