#include "MarkdownTextView.h"

#include "MarkdownAccessibility.h"
#include "MarkdownTextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessary {

namespace {

bool isWebLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

// The views whose last blocks keep their glyphs, the latest first: two, as a streaming
// paragraph cut in pieces grows in two views at once.
std::array<QPointer<MarkdownTextView>, 2> &glyphKeepers()
{
    static std::array<QPointer<MarkdownTextView>, 2> keepers;
    return keepers;
}

// Longer blocks are shaped again for each paint rather than held shaped.
constexpr int keptGlyphsCharacters = 20'000;

} // namespace

MarkdownTextView::MarkdownTextView(QWidget *parent)
    : MarkdownTextView(parent, false)
{}

MarkdownTextView::MarkdownTextView(OneOfMany, QWidget *parent)
    : MarkdownTextView(parent, true)
{}

MarkdownTextView::MarkdownTextView(QWidget *parent, bool oneOfMany)
    : QWidget(parent)
    , m_measuredInSharedDocument(oneOfMany)
{
    MarkdownAccessibility::install();
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    if (!oneOfMany)
        setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    rebuild();
}

MarkdownTextView::~MarkdownTextView() = default;

void MarkdownTextView::keepLastBlockGlyphs()
{
    const QTextBlock last = m_document ? m_document->lastBlock() : QTextBlock();
    QTextLayout *layout = last.isValid() ? last.layout() : nullptr;
    const bool keeps = layout && last.length() <= keptGlyphsCharacters;
    if (m_glyphBlock >= 0 && (!keeps || last.position() != m_glyphBlock))
        releaseKeptGlyphs();
    if (!keeps)
        return;
    std::array<QPointer<MarkdownTextView>, 2> &keepers = glyphKeepers();
    if (keepers[0] != this) {
        if (keepers[1] != this && keepers[1])
            keepers[1]->releaseKeptGlyphs();
        keepers[1] = std::exchange(keepers[0], this);
    }
    // Laid out already, it shapes at its next paint and keeps what it shaped from then on.
    layout->setCacheEnabled(true);
    m_glyphBlock = last.position();
}

void MarkdownTextView::releaseKeptGlyphs()
{
    const int position = std::exchange(m_glyphBlock, -1);
    if (position < 0 || !m_document)
        return;
    const QTextBlock block = m_document->findBlock(position);
    QTextLayout *layout = block.isValid() && block.position() == position ? block.layout() : nullptr;
    if (!layout || !layout->cacheEnabled())
        return;
    layout->setCacheEnabled(false);
    // Laid out again at the same width, the block lets go of its glyphs and keeps its lines.
    m_document->markContentsDirty(position, block.length());
}

bool MarkdownTextView::setText(const MarkdownAttributedString &text)
{
    if (text == m_text)
        return false;
    const MarkdownAttributedString previous = std::exchange(m_text, text);
    clearSelection();
    return rebuild(&previous);
}

void MarkdownTextView::setLineSpacing(qreal spacing)
{
    if (qFuzzyCompare(spacing + 1, m_lineSpacing + 1))
        return;
    m_lineSpacing = spacing;
    rebuild();
}

void MarkdownTextView::setPadding(qreal horizontal, qreal vertical)
{
    horizontal = qMax<qreal>(0, horizontal);
    vertical = qMax<qreal>(0, vertical);
    if (horizontal == m_horizontalPadding && vertical == m_verticalPadding)
        return;
    m_horizontalPadding = horizontal;
    m_verticalPadding = vertical;
    m_idealWidth = -1;
    m_heights.fill({});
    m_unwrappedTextWidth = -1;
    m_lastHeightWidth = -3;
    updateGeometry();
    update();
}

void MarkdownTextView::setAlignment(Qt::Alignment alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    rebuild();
}

void MarkdownTextView::setWordWrap(bool wrap)
{
    if (wrap == m_wrap)
        return;
    m_wrap = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    rebuild();
}

MarkdownTextDocument::Options MarkdownTextView::documentOptions() const
{
    MarkdownTextDocument::Options options;
    options.baseFont = font();
    options.palette = palette();
    options.lineSpacing = m_lineSpacing;
    options.alignment = m_alignment;
    options.wrap = m_wrap;
    return options;
}

QTextDocument *MarkdownTextView::sharedMeasuringDocument(qreal textWidth) const
{
    if (!m_measuredInSharedDocument || m_document)
        return nullptr;
    // Views live on the interface thread; the document goes with the application.
    static QPointer<QTextDocument> shared;
    static quint64 sharedStamp = 0;
    if (!shared) {
        shared = new QTextDocument(QCoreApplication::instance());
        sharedStamp = 0;
    }
    if (sharedStamp != m_contentStamp) {
        // Emptied and sized first, so that the text is laid out once, at the width asked for.
        shared->clear();
        if (shared->textWidth() != textWidth)
            shared->setTextWidth(textWidth);
        MarkdownTextDocument::fill(*shared, m_text, documentOptions());
        sharedStamp = m_contentStamp;
    } else if (shared->textWidth() != textWidth) {
        shared->setTextWidth(textWidth);
    }
    return shared;
}

QTextDocument *MarkdownTextView::document() const
{
    if (!m_document)
        m_document = std::make_unique<QTextDocument>();
    if (m_documentStale) {
        m_documentStale = false;
        MarkdownTextDocument::fill(*m_document, m_text, documentOptions());
        m_laidOutWidth = -2;
    }
    return m_document.get();
}

bool MarkdownTextView::rebuild(const MarkdownAttributedString *previous)
{
    if (m_documentStale || !m_document) {
        m_documentStale = true;
    } else if (previous) {
        // Only the text changed: the document keeps its width and lays out just the changed
        // blocks, and the lines above them keep their place and are not painted again.
        const qsizetype from = previous->sharedPrefix(m_text);
        if (from > 0 && m_document->characterCount() - 1 == previous->size()) {
            if (const std::optional<bool> resized = changeInPlace(from))
                return *resized;
        }
        MarkdownTextDocument::fill(*m_document, m_text, documentOptions());
    } else {
        MarkdownTextDocument::fill(*m_document, m_text, documentOptions());
        m_laidOutWidth = -2;
    }
    textChanged();
    return true;
}

std::optional<bool> MarkdownTextView::changeInPlace(qsizetype from)
{
    const std::optional<int> top = changedLinesTop(from);
    const KeptLines kept = keptLines(from);
    const std::optional<qreal> heightBefore = filledHeight();
    if (!MarkdownTextDocument::replaceFrom(*m_document, m_text, from, documentOptions()))
        return std::nullopt;
    keepLastBlockGlyphs();
    // Most tokens of a streaming reply end on the line they began: the view is as big as it was.
    const bool sizeKept = heightBefore && heightBefore == filledHeight();
    textChanged(changedTop(top, kept), sizeKept);
    return !sizeKept;
}

bool MarkdownTextView::replaceTail(qsizetype from, const MarkdownAttributedString &tail)
{
    from = qBound<qsizetype>(0, from, m_text.size());
    if (from == 0)
        return setText(tail);
    const MarkdownAttributedString previous = m_text;
    m_text.truncate(from);
    m_text.append(tail);
    // A reply that streams changes its last lines only, most often only those after the
    // characters the new tail shares with the old one.
    const qsizetype changed = previous.sharedPrefix(m_text, from);
    // The tail it already shows: nothing to lay out or paint, and a selection stays.
    if (changed == previous.size() && changed == m_text.size())
        return false;
    clearSelection();
    if (m_documentStale) {
        textChanged();
        return true;
    }
    if (const std::optional<bool> resized = changeInPlace(changed))
        return *resized;
    rebuild();
    return true;
}

std::optional<int> MarkdownTextView::changedLinesTop(qsizetype from) const
{
    // Centred or bottom-aligned text moves whole as it grows.
    if (!m_document || !isVisible() || (m_alignment & (Qt::AlignVCenter | Qt::AlignBottom)))
        return std::nullopt;
    const QPointF origin = textOrigin();
    const QTextBlock block = m_document->findBlock(int(from));
    if (!block.isValid())
        return std::nullopt;
    return int(std::floor(origin.y() + m_document->documentLayout()->blockBoundingRect(block).top()));
}

MarkdownTextView::KeptLines MarkdownTextView::keptLines(qsizetype from) const
{
    KeptLines kept;
    if (!m_document || !isVisible())
        return kept;
    const QTextBlock block = m_document->findBlock(int(from));
    const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!layout || from <= block.position() || block.textDirection() != Qt::LeftToRight)
        return kept;
    // Left-to-right text of scripts before Hebrew neither joins nor reorders: what follows a
    // line cannot change how it reads.
    const int before = int(from) - block.position();
    const QString text = block.text();
    if (before > text.size()
        || std::any_of(text.cbegin(), text.cbegin() + before, [](QChar c) { return c.unicode() >= 0x0590; }))
        return kept;
    const int holding = before - 1;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (line.textStart() + line.textLength() > holding) {
            kept.blockPosition = block.position();
            kept.blockTop = m_document->documentLayout()->blockBoundingRect(block).top();
            return kept;
        }
        kept.lines.append({line.textStart(), line.textLength(), line.naturalTextRect()});
    }
    // The line holding it is not laid out.
    kept.lines.clear();
    return kept;
}

std::optional<int> MarkdownTextView::changedTop(std::optional<int> blockTop, const KeptLines &kept) const
{
    if (!blockTop || kept.blockPosition < 0 || kept.lines.isEmpty() || !m_document)
        return blockTop;
    const QTextBlock block = m_document->findBlock(kept.blockPosition);
    const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!layout || block.position() != kept.blockPosition || block.textDirection() != Qt::LeftToRight
        || layout->lineCount() <= kept.lines.size()
        || m_document->documentLayout()->blockBoundingRect(block).top() != kept.blockTop)
        return blockTop;
    for (qsizetype i = 0; i < kept.lines.size(); ++i) {
        const QTextLine line = layout->lineAt(int(i));
        if (std::tuple(line.textStart(), line.textLength(), line.naturalTextRect()) != kept.lines[i])
            return blockTop;
    }
    // From the last kept line's bottom: that line is still drawn where it reaches below it.
    const qreal bottom = textOrigin().y() + kept.blockTop + std::get<2>(kept.lines.last()).bottom();
    return std::max(*blockTop, int(std::floor(bottom)));
}

void MarkdownTextView::textChanged(std::optional<int> changedTop, bool sizeKept)
{
    static quint64 stamps = 0;
    m_contentStamp = ++stamps;
    const int last = m_documentStale ? 0 : m_document->characterCount() - 1;
    m_selectionAnchor = qMin(m_selectionAnchor, last);
    m_selectionPosition = qMin(m_selectionPosition, last);
    m_idealWidth = -1;
    m_heights.fill({});
    m_unwrappedTextWidth = -1;
    m_lastHeightWidth = -3;
    if (!sizeKept)
        updateGeometry();
    if (changedTop)
        update(0, *changedTop, width(), height() - *changedTop);
    else
        update();
}

void MarkdownTextView::layoutToWidth(qreal textWidth) const
{
    QTextDocument *document = this->document();
    if (textWidth == m_laidOutWidth)
        return;
    document->setTextWidth(textWidth);
    m_laidOutWidth = textWidth;
    ++m_layoutCount;
}

qreal MarkdownTextView::idealWidth() const
{
    if (m_idealWidth >= 0)
        return m_idealWidth;
    // Laid out unwrapped, the text is as tall as it is at any width it fits in: that height is
    // kept, so a layout asking for the height at this width lays nothing out again.
    const auto unwrapped = [this](QTextDocument &document) {
        m_unwrappedTextWidth = document.idealWidth();
        m_unwrappedHeight = heightOf(document);
        m_idealWidth = std::ceil(m_unwrappedTextWidth) + 2 * m_horizontalPadding;
        return m_idealWidth;
    };
    if (QTextDocument *shared = sharedMeasuringDocument(-1))
        return unwrapped(*shared);
    (void)document();
    if (!m_wrap || m_laidOutWidth < -1) {
        layoutToWidth(-1);
        return unwrapped(*document());
    }
    // Laying the whole text out again unwrapped would throw away the layout at the shown width
    // (and a long reply would be laid out twice per change).
    m_idealWidth = std::ceil(widestLaidOutBlock()) + 2 * m_horizontalPadding;
    return m_idealWidth;
}

qreal MarkdownTextView::widestLaidOutBlock() const
{
    // A block's unwrapped width is the sum of its wrapped lines' natural widths.
    (void)document()->size(); // makes sure every block is laid out
    qreal widest = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        qreal width = 0;
        for (int i = 0; layout && i < layout->lineCount(); ++i)
            width += layout->lineAt(i).naturalTextWidth();
        widest = qMax(widest, width);
    }
    return widest;
}

std::optional<qreal> MarkdownTextView::filledHeight() const
{
    if (!m_placedByOwner || !m_wrap || m_documentStale || !m_document || isHidden() || m_text.isEmpty())
        return std::nullopt;
    const qreal textWidth = textWidthAt(width());
    if (m_laidOutWidth != textWidth || widestLaidOutBlock() < textWidth)
        return std::nullopt;
    return heightOf(*m_document);
}

qreal MarkdownTextView::textWidthAt(qreal width) const
{
    return m_wrap ? qMax<qreal>(1, width - 2 * m_horizontalPadding) : -1;
}

qreal MarkdownTextView::heightForWidthF(qreal width) const
{
    const qreal textWidth = textWidthAt(width);
    // Layouts ask for several widths, many times over; each is measured once per text, and the
    // document stays laid out at the width it is shown at.
    if (textWidth == m_lastHeightWidth)
        return m_lastHeight;
    for (const MeasuredHeight &cached : m_heights) {
        if (cached.textWidth == textWidth) {
            m_lastHeightWidth = textWidth;
            m_lastHeight = cached.height;
            return cached.height;
        }
    }
    if (m_wrap && m_unwrappedTextWidth >= 0 && textWidth >= m_unwrappedTextWidth) {
        m_lastHeightWidth = textWidth;
        m_lastHeight = m_unwrappedHeight;
        return m_unwrappedHeight;
    }
    QTextDocument *shared = sharedMeasuringDocument(textWidth);
    const qreal shownWidth = shared ? -2 : m_laidOutWidth;
    if (!shared)
        layoutToWidth(textWidth);
    const qreal height = heightOf(shared ? *shared : *document());
    m_heights[m_nextHeight] = {textWidth, height};
    m_nextHeight = quint8((m_nextHeight + 1) % m_heights.size());
    m_lastHeightWidth = textWidth;
    m_lastHeight = height;
    // A view shown at another width goes back to it; one not shown yet (its column hides it until
    // it places it) keeps this layout, the likeliest to be the one it is shown with.
    if (shownWidth >= -1 && shownWidth != textWidth && m_wrap && !isHidden())
        layoutToWidth(shownWidth);
    return height;
}

qreal MarkdownTextView::heightOf(QTextDocument &document) const
{
    // An empty text takes no room beyond its padding.
    qreal height = m_text.isEmpty() ? 0 : document.size().height();
    // The line spacing goes between lines, not after the last one.
    if (m_lineSpacing > 0 && !m_text.isEmpty())
        height -= m_lineSpacing;
    return qMax<qreal>(0, height) + 2 * m_verticalPadding;
}

int MarkdownTextView::heightForWidth(int width) const
{
    return int(std::ceil(heightForWidthF(width)));
}

QSize MarkdownTextView::sizeHint() const
{
    const qreal width = idealWidth();
    // Wrapped text gets its height from heightForWidth; this one only needs to be plausible, so
    // it is taken at the shown width rather than laying the text out at another one.
    const qreal heightWidth = m_wrap && m_laidOutWidth >= 0 ? m_laidOutWidth + 2 * m_horizontalPadding : width;
    return QSize(int(std::ceil(width)), int(std::ceil(heightForWidthF(heightWidth))));
}

QSize MarkdownTextView::minimumSizeHint() const
{
    if (!m_wrap)
        return sizeHint();
    return QSize(int(std::ceil(2 * m_horizontalPadding)) + 1, int(std::ceil(2 * m_verticalPadding)));
}

QPointF MarkdownTextView::textOrigin() const
{
    layoutToWidth(textWidthAt(width()));
    qreal y = m_verticalPadding;
    const qreal free = height() - heightForWidthF(width());
    if (free > 0) {
        if (m_alignment & Qt::AlignVCenter)
            y += free / 2;
        else if (m_alignment & Qt::AlignBottom)
            y += free;
    }
    qreal x = m_horizontalPadding;
    if (!m_wrap) {
        // Unwrapped text is as wide as its longest line; place it by the alignment.
        const qreal freeWidth = width() - idealWidth();
        if (freeWidth > 0) {
            const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), m_alignment);
            if (horizontal & Qt::AlignHCenter)
                x += freeWidth / 2;
            else if (horizontal & Qt::AlignRight)
                x += freeWidth;
        }
    }
    return QPointF(x, y);
}

int MarkdownTextView::positionAt(const QPoint &point) const
{
    const QPointF origin = textOrigin();
    const int position = document()->documentLayout()->hitTest(QPointF(point) - origin, Qt::FuzzyHit);
    return qBound(0, position, qMax(0, document()->characterCount() - 1));
}

QUrl MarkdownTextView::linkAt(const QPoint &point) const
{
    const QPointF origin = textOrigin();
    const QString href = document()->documentLayout()->anchorAt(QPointF(point) - origin);
    if (href.isEmpty())
        return {};
    return QUrl(href, QUrl::StrictMode);
}

QString MarkdownTextView::selectedText() const
{
    if (!hasSelectedText())
        return {};
    return MarkdownTextDocument::textBetween(*document(), m_selectionAnchor, m_selectionPosition);
}

void MarkdownTextView::selectAll()
{
    m_selectionAnchor = 0;
    m_selectionPosition = qMax(0, document()->characterCount() - 1);
    update();
}

void MarkdownTextView::clearSelection()
{
    // Without one, nothing changes on screen.
    if (hasSelectedText())
        update();
    m_selectionAnchor = m_selectionPosition = 0;
}

void MarkdownTextView::copySelection() const
{
    if (hasSelectedText())
        QApplication::clipboard()->setText(selectedText());
}

bool MarkdownTextView::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void MarkdownTextView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::LayoutDirectionChange:
        rebuild();
        break;
    default:
        break;
    }
}

void MarkdownTextView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    update();
}

void MarkdownTextView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QPointF origin = textOrigin();
    painter.translate(origin);

    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    context.clip = QRectF(event->rect()).translated(-origin);
    if (hasSelectedText()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(document());
        selection.cursor.setPosition(m_selectionAnchor);
        selection.cursor.setPosition(m_selectionPosition, QTextCursor::KeepAnchor);
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        selection.format.setBackground(palette().brush(group, QPalette::Highlight));
        selection.format.setForeground(palette().brush(group, QPalette::HighlightedText));
        context.selections.append(selection);
    }
    document()->documentLayout()->draw(&painter, context);
}

void MarkdownTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressPoint = event->position().toPoint();
    m_pressedLink = linkAt(m_pressPoint);
    m_dragged = false;
    m_selecting = true;
    const int position = positionAt(m_pressPoint);
    if (event->modifiers() & Qt::ShiftModifier) {
        m_selectionPosition = position;
    } else {
        m_selectionAnchor = position;
        m_selectionPosition = position;
    }
    update();
}

void MarkdownTextView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        if ((point - m_pressPoint).manhattanLength() >= QApplication::startDragDistance())
            m_dragged = true;
        m_selectionPosition = positionAt(point);
        update();
        return;
    }
    setCursor(isWebLink(linkAt(point)) ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    if (!m_dragged && !m_pressedLink.isEmpty() && linkAt(event->position().toPoint()) == m_pressedLink) {
        const QUrl link = m_pressedLink;
        clearSelection();
        Q_EMIT linkActivated(link);
        // Only web addresses ever reach the document; check again before handing one to the desktop.
        if (m_openExternalLinks && isWebLink(link))
            QDesktopServices::openUrl(link);
    }
    if (hasSelectedText() && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void MarkdownTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    QTextCursor cursor(document());
    cursor.setPosition(positionAt(event->position().toPoint()));
    cursor.select(QTextCursor::WordUnderCursor);
    m_selectionAnchor = cursor.anchor();
    m_selectionPosition = cursor.position();
    m_selecting = false;
    update();
}

void MarkdownTextView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownTextView::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(tr("Copy"), this, [this] { copySelection(); });
    copy->setEnabled(hasSelectedText());
    menu->addSeparator();
    menu->addAction(tr("Select All"), this, [this] { selectAll(); });
    menu->popup(event->globalPos());
}

} // namespace tessary
