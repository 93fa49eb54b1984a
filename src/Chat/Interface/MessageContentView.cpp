#include "MessageContentView.h"

#include "MarkdownTableView.h"
#include "MarkdownTextView.h"
#include "PimbrelTheme.h"
#include "SegmentColumn.h"

#include <QBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include <cmath>

namespace tessary {

namespace {
constexpr int blinkHalfCycleMs = 550;
constexpr qreal dimmedOpacity = 0.25;
// Text views hold about this many characters at most (more when one block is longer).
constexpr qsizetype textViewCharacters = 4000;

double usableScale(double textScale)
{
    return std::isfinite(textScale) && textScale > 0 ? textScale : 1;
}
} // namespace

// MARK: - StreamingCursor

StreamingCursor::StreamingCursor(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("message-streaming-cursor"));
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

QSizeF StreamingCursor::cursorSize(double textScale)
{
    return {2, 16 * usableScale(textScale)};
}

QSize StreamingCursor::sizeHint() const
{
    const QSizeF size = cursorSize(m_textScale);
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

void StreamingCursor::setTextScale(double textScale)
{
    m_textScale = usableScale(textScale);
    setFixedSize(sizeHint());
    update();
}

void StreamingCursor::setReduceMotion(bool reduceMotion)
{
    if (m_reduceMotion == reduceMotion)
        return;
    m_reduceMotion = reduceMotion;
    stopCursorBlink();
    if (isVisible())
        startCursorBlink();
}

bool StreamingCursor::isBlinking() const
{
    return m_blink && m_blink->state() == QAbstractAnimation::Running;
}

void StreamingCursor::startCursorBlink()
{
    if (m_reduceMotion || isBlinking())
        return;
    // Ease down to a quarter over 0.55 s, then back, forever.
    auto *group = new QSequentialAnimationGroup(this);
    for (const auto &[from, to] : {std::pair{1.0, dimmedOpacity}, std::pair{dimmedOpacity, 1.0}}) {
        auto *half = new QVariantAnimation(group);
        half->setStartValue(from);
        half->setEndValue(to);
        half->setDuration(blinkHalfCycleMs);
        half->setEasingCurve(QEasingCurve::InOutQuad);
        connect(half, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_opacity = value.toReal();
            update();
        });
        group->addAnimation(half);
    }
    group->setLoopCount(-1);
    m_blink = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void StreamingCursor::stopCursorBlink()
{
    if (m_blink) {
        m_blink->stop();
        m_blink = nullptr;
    }
    m_opacity = 1;
    update();
}

void StreamingCursor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    startCursorBlink();
}

void StreamingCursor::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    stopCursorBlink();
}

void StreamingCursor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PimbrelTheme::accent());
    const QSizeF size = cursorSize(m_textScale);
    QRectF bar(QPointF(), size);
    bar.moveCenter(QRectF(rect()).center());
    painter.drawRoundedRect(bar, 1, 1);
}

// MARK: - MessageContentView

MessageContentView::MessageContentView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("message-content"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(7);

    m_segments = new SegmentColumn(this);
    m_segments->setEstimator([this](QWidget *view, int width) { return estimatedHeight(view, width); });
    m_row->addWidget(m_segments, 1);

    m_placeholder = new QWidget(this);
    auto *placeholderRow = new QHBoxLayout(m_placeholder);
    placeholderRow->setContentsMargins(0, 0, 0, 0);
    placeholderRow->setSpacing(7);
    m_progress = new QProgressBar(m_placeholder);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(32, 6);
    m_progress->setAccessibleName(QString());
    placeholderRow->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_placeholderLabel = new QLabel(QStringLiteral("Thinking\u2026"), m_placeholder);
    m_placeholderLabel->setTextFormat(Qt::PlainText);
    m_placeholderLabel->setAccessibleName(QStringLiteral("Pimbrel is thinking"));
    placeholderRow->addWidget(m_placeholderLabel, 0, Qt::AlignVCenter);
    placeholderRow->addStretch(1);
    m_row->addWidget(m_placeholder, 1);

    m_cursor = new StreamingCursor(this);
    m_row->addWidget(m_cursor, 0, Qt::AlignBottom);

    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &MessageContentView::render);

    setTextScale(1);
    render();
}

int MessageContentView::frameInterval() const
{
    const QScreen *screen = this->screen();
    const qreal rate = screen ? screen->refreshRate() : 60;
    return std::max(1, int(std::lround(1000.0 / (rate >= 1 ? rate : 60))));
}

void MessageContentView::setContent(const QString &content, bool isStreaming)
{
    if (content == m_content && isStreaming == m_isStreaming && !m_pending)
        return;
    const bool streamingChanged = isStreaming != m_isStreaming;
    m_content = content;
    m_isStreaming = isStreaming;
    // Only the flow of a streamed reply is coalesced; its end and every other change show at once.
    if (isStreaming && !streamingChanged)
        scheduleRender();
    else
        render();
}

void MessageContentView::scheduleRender()
{
    m_pending = true;
    if (m_frameTimer.isActive())
        return;
    // Rendered from the event loop, at most once per frame: every update that arrives before
    // then is shown by that one render. When rendering takes longer than a frame, wait as long
    // again, so the stream itself keeps at least half of the time.
    const qint64 interval = std::max<qint64>(frameInterval(), m_lastRenderDuration);
    const qint64 since = m_sinceRender.isValid() ? m_sinceRender.elapsed() : interval;
    m_frameTimer.start(int(std::clamp<qint64>(interval - since, 0, interval)));
}

void MessageContentView::flush()
{
    if (m_pending)
        render();
}

void MessageContentView::setTextScale(double textScale)
{
    m_textScale = textScale;
    m_cursor->setTextScale(textScale);
    QFont font = m_placeholderLabel->font();
    font.setPixelSize(std::max(1, int(std::lround(12 * MarkdownRenderer::clampedScale(textScale)))));
    font.setItalic(true);
    m_placeholderLabel->setFont(font);
    m_segments->setSpacing(int(std::lround(segmentSpacing())));
    // Fonts are baked into the rendered runs: render afresh at the new scale.
    m_segments->truncate(0);
    render();
}

QList<QWidget *> MessageContentView::segmentViews() const
{
    return m_segments->widgets();
}

qreal MessageContentView::segmentSpacing() const
{
    return 10 * usableScale(m_textScale);
}

void MessageContentView::setReduceMotion(bool reduceMotion)
{
    m_reduceMotion = reduceMotion;
    m_cursor->setReduceMotion(reduceMotion);
}

bool MessageContentView::isShowingPlaceholder() const
{
    return m_content.isEmpty() && m_isStreaming;
}

void MessageContentView::render()
{
    m_frameTimer.stop();
    m_pending = false;
    ++m_renderCount;
    QElapsedTimer duration;
    duration.start();
    const auto finished = qScopeGuard([this, &duration] {
        m_lastRenderDuration = duration.elapsed();
        m_sinceRender.start();
    });

    QPalette tint = m_progress->palette();
    tint.setColor(QPalette::Highlight, PimbrelTheme::thinking(palette()));
    m_progress->setPalette(tint);

    const bool placeholder = isShowingPlaceholder();
    m_placeholder->setVisible(placeholder);
    m_segments->setVisible(!placeholder);
    m_cursor->setVisible(!m_content.isEmpty() && m_isStreaming);
    if (placeholder) {
        m_segments->truncate(0);
        return;
    }

    renderSegments();
    updateGeometry();
}

void MessageContentView::renderSegments()
{
    using Block = MarkdownRenderer::Block;
    auto isTable = [](const RenderedBlock &block) { return std::holds_alternative<Block::Table>(block.block.kind); };

    // Parsing is by lines and keeps no state across a block's start, so when the reply only grew
    // the blocks before the last two stay as they are: only the last block, and the one before
    // it (whose end the first line of the last decided), can have read a line not yet complete.
    qsizetype reused = 0;
    const QList<QWidget *> shownViews = m_segments->widgets();
    if (!shownViews.isEmpty() && m_renderedScale == m_textScale && m_content.startsWith(m_renderedContent))
        reused = qMax<qsizetype>(0, m_blocks.size() - 2);
    const qsizetype from = reused > 0 ? m_blocks[reused].start : 0;
    m_blocks.remove(reused, m_blocks.size() - reused);
    m_renderedContent = m_content;
    m_renderedScale = m_textScale;

    QList<qsizetype> starts;
    const QList<Block> parsed = MarkdownRenderer::parseBlocks(QStringView(m_content).sliced(from), &starts);
    for (qsizetype i = 0; i < parsed.size(); ++i) {
        RenderedBlock rendered{parsed[i], from + starts[i]};
        const RenderedBlock *previous = m_blocks.isEmpty() ? nullptr : &m_blocks.last();
        if (isTable(rendered)) {
            rendered.segment = previous ? previous->segment + 1 : 0;
        } else {
            MarkdownRenderer::attributedBlock(rendered.block, rendered.styled, m_textScale);
            // A long run of text is cut into views of a few thousand characters at block
            // boundaries, so a change at its end lays out and measures only the last view.
            if (previous && !isTable(*previous) && previous->end < textViewCharacters) {
                rendered.segment = previous->segment;
                rendered.end = previous->end + 2 + rendered.styled.size();
            } else {
                rendered.segment = previous ? previous->segment + 1 : 0;
                rendered.end = rendered.styled.size();
            }
        }
        m_blocks.append(std::move(rendered));
    }

    const int segmentCount = m_blocks.isEmpty() ? 1 : m_blocks.last().segment + 1;
    const int firstChanged = m_blocks.isEmpty()         ? 0
                             : reused < m_blocks.size() ? m_blocks[reused].segment
                                                        : segmentCount;
    // Views are kept by position, so a growing reply keeps its earlier views.
    qsizetype block = reused;
    for (int position = firstChanged; position < segmentCount; ++position) {
        QWidget *view = nullptr;
        if (m_blocks.isEmpty()) {
            view = textSegmentView(MarkdownAttributedString(), position);
        } else if (isTable(m_blocks[block])) {
            view = tableSegmentView(std::get<Block::Table>(m_blocks[block].block.kind).table, position);
            ++block;
        } else {
            // The segment's text from its first changed block; earlier blocks of a growing
            // segment are already in its view.
            const bool continues = block > 0 && m_blocks[block - 1].segment == position;
            MarkdownAttributedString text;
            for (; block < m_blocks.size() && m_blocks[block].segment == position; ++block) {
                if (block > 0 && m_blocks[block - 1].segment == position)
                    text.append(u"\n\n");
                text.append(m_blocks[block].styled);
            }
            auto *shown = qobject_cast<MarkdownTextView *>(shownViews.value(position));
            if (continues && shown) {
                shown->replaceTail(m_blocks[reused - 1].end, text);
                view = shown;
            } else {
                view = textSegmentView(text, position);
            }
        }
        m_segments->setWidget(position, view);
        // The column places it; a widget shown unplaced would first be laid out at its ideal
        // width, the whole text again, only to size it.
        view->setAttribute(Qt::WA_Resized);
        view->show();
    }
    m_segments->truncate(segmentCount);
    // Views kept for the new text may have changed their height.
    m_segments->widgetsChanged(firstChanged);
}

int MessageContentView::estimatedHeight(QWidget *view, int width) const
{
    // From the body text's size: lines of about half a character height per character, one more
    // per paragraph; it only has to be close, a view is measured before it is shown.
    const double size = MarkdownRenderer::bodyPointSize * MarkdownRenderer::clampedScale(m_textScale);
    const double lineHeight = size * 1.25 + 4;
    const double charactersPerLine = std::max(1.0, width / (size * 0.5));
    if (auto *text = qobject_cast<MarkdownTextView *>(view)) {
        const QString &characters = text->text().text();
        const qsizetype paragraphs = characters.count(u'\n') + 1;
        return int(std::lround((double(characters.size()) / charactersPerLine + double(paragraphs)) * lineHeight));
    }
    if (auto *table = qobject_cast<MarkdownTableView *>(view)) {
        const double rowHeight = size * 1.25 + 2 * MarkdownTableView::verticalCellPadding(m_textScale) + 1;
        return int(std::lround(double(table->table().rows.size() + 1) * rowHeight));
    }
    return -1;
}

QWidget *MessageContentView::textSegmentView(const MarkdownAttributedString &text, int position)
{
    auto *view = qobject_cast<MarkdownTextView *>(m_segments->widgets().value(position));
    if (!view) {
        view = new MarkdownTextView(m_segments);
        view->setLineSpacing(4);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Wrapped text is as tall as its width makes it.
        policy.setHeightForWidth(true);
        view->setSizePolicy(policy);
    }
    if (view->text() != text)
        view->setText(text);
    return view;
}

QWidget *MessageContentView::tableSegmentView(const MarkdownTable &table, int position)
{
    auto *view = qobject_cast<MarkdownTableView *>(m_segments->widgets().value(position));
    if (!view)
        return new MarkdownTableView(table, m_textScale, m_segments);
    if (view->table() != table)
        view->setTable(table);
    return view;
}

} // namespace tessary
