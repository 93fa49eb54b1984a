#include "MessageContentView.h"

#include "MarkdownTableTextForm.h"
#include "MarkdownTableView.h"
#include "MarkdownTextView.h"
#include "PimbrelTheme.h"
#include "SegmentColumn.h"

#include <QBoxLayout>
#include <QHash>
#include <QSet>
#include <QPainter>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QEasingCurve>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary {

namespace {
constexpr int blinkHalfCycleMs = 550;
constexpr qreal dimmedOpacity = 0.25;
// The blink's opacity goes in eighths: painted at every animation frame, the cursor would draw
// the window sixty times a second while a reply streams, for a change no one sees.
constexpr int blinkSteps = 8;
// Text views hold about this many characters at most (more when one block is longer).
constexpr qsizetype textViewCharacters = 4000;
constexpr qreal textLineSpacing = 4;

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
    connect(&m_blink, &QTimer::timeout, this, &StreamingCursor::stepCursorBlink);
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
    return m_blink.isActive();
}

void StreamingCursor::startCursorBlink()
{
    if (m_reduceMotion || isBlinking())
        return;
    // Ease down to a quarter over 0.55 s, then back, forever: at each step, not at every
    // animation frame.
    m_blinkClock.start();
    m_blink.start(int(blinkHalfCycleMs / blinkSteps));
}

void StreamingCursor::stepCursorBlink()
{
    static const QEasingCurve easing(QEasingCurve::InOutQuad);
    const qint64 phase = m_blinkClock.elapsed() % (2 * blinkHalfCycleMs);
    const qreal half = qreal(phase % blinkHalfCycleMs) / blinkHalfCycleMs;
    const qreal eased = easing.valueForProgress(phase < blinkHalfCycleMs ? half : 1 - half);
    const qreal opacity = 1 - (1 - dimmedOpacity) * eased;
    const qreal stepped = std::round(opacity * blinkSteps) / blinkSteps;
    if (stepped == m_opacity)
        return;
    m_opacity = stepped;
    update();
}

void StreamingCursor::stopCursorBlink()
{
    m_blink.stop();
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
    // Pieces of one long block follow each other as the lines of one text do, and the pieces of
    // a table as its rows.
    m_segments->setSource({[this](int index) { return makeSegmentView(index); },
                           [this](int index, int width) { return estimatedHeight(index, width); },
                           [this](int index) {
                               const SegmentInfo info = m_segmentInfo.value(index);
                               return !info.joined ? -1 : info.table ? 0 : int(textLineSpacing);
                           }});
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

QSize MessageContentView::sizeHint() const
{
    return m_row->sizeHint();
}

int MessageContentView::frameInterval() const
{
    const QScreen *screen = this->screen();
    const qreal rate = screen ? screen->refreshRate() : 60;
    return std::max(1, int(std::lround(1000.0 / (rate >= 1 ? rate : 60))));
}

void MessageContentView::setContent(const QString &content, bool isStreaming)
{
    // Sizes first: comparing a long reply with itself reads it whole. The text a streamed
    // reply was read from is the same text when the reply ends.
    const QStringView shown = text();
    const bool same =
        content.size() == shown.size() && (content.constData() == shown.data() || QStringView(content) == shown);
    if (same && isStreaming == m_isStreaming && !m_pending)
        return;
    if (!same)
        m_unchanged = unchangedPrefix(content, isStreaming);
    m_streamingText.reset();
    m_content = content;
    showText(isStreaming);
}

void MessageContentView::setStreamingText(std::shared_ptr<const QString> text)
{
    if (!text) {
        setContent(QString(), true);
        return;
    }
    if (text == m_streamingText) {
        // The same text, grown in place: what was there is as it was.
        if (text->size() == m_renderedSize && m_isStreaming && !m_pending)
            return;
    } else {
        m_unchanged = unchangedPrefix(*text, true);
        m_content = QString();
        m_streamingText = std::move(text);
    }
    showText(true);
}

qsizetype MessageContentView::unchangedPrefix(QStringView content, bool isStreaming) const
{
    // While a reply streams it only grows: the text from the last pieces on is compared,
    // which the next render parses again anyway, and a little before. The whole text is
    // compared once the reply ends.
    const QStringView shown = text();
    const qsizetype kept = std::min(m_unchanged, shown.size());
    qsizetype from = 0;
    if (isStreaming && m_isStreaming && m_units.size() >= 2)
        from = std::max<qsizetype>(0, m_units[m_units.size() - 2].start - 256);
    from = std::min(from, kept);
    const bool grew = content.size() >= kept && content.sliced(from, kept - from) == shown.sliced(from, kept - from);
    return grew ? kept : 0;
}

void MessageContentView::showText(bool isStreaming)
{
    const bool streamingChanged = isStreaming != m_isStreaming;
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
    m_segments->setCount(0);
    render();
}

QList<QWidget *> MessageContentView::segmentViews() const
{
    return m_segments->widgets();
}

QWidget *MessageContentView::segmentView(int index) const
{
    return m_segments->widgetAt(index);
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
    return text().isEmpty() && m_isStreaming;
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

    // Set on every render, the same palette would still restyle the bar and send it a change event.
    const QColor thinking = PimbrelTheme::thinking(palette());
    if (m_progress->palette().color(QPalette::Highlight) != thinking) {
        QPalette tint = m_progress->palette();
        tint.setColor(QPalette::Highlight, thinking);
        m_progress->setPalette(tint);
    }

    const bool placeholder = isShowingPlaceholder();
    m_placeholder->setVisible(placeholder);
    m_segments->setVisible(!placeholder);
    m_cursor->setVisible(!text().isEmpty() && m_isStreaming);
    if (placeholder) {
        m_units.clear();
        m_segmentInfo.clear();
        m_segments->setCount(0);
        m_renderedSize = 0;
        m_unchanged = 0;
        return;
    }

    if (renderSegments())
        updateGeometry();
}

void MessageContentView::addToSegment(const Unit &unit)
{
    if (unit.segment == m_segmentInfo.size())
        m_segmentInfo.append(SegmentInfo{m_units.size(), unit.table, unit.continues});
    SegmentInfo &info = m_segmentInfo.last();
    info.characters = unit.segmentEnd;
    info.lines += unit.lines + (qsizetype(m_units.size()) > info.firstUnit ? 2 : 0);
    m_units.append(unit);
}

bool MessageContentView::renderSegments()
{
    using Block = MarkdownRenderer::Block;

    // Parsing keeps no state across a piece's start but the one it records, so when the reply
    // only grew the pieces before the last two stay as they are: only the last piece, and the
    // one before it (whose end the first line of the last decided), can have read a line not
    // yet complete.
    qsizetype reused = 0;
    if (m_segments->count() > 0 && m_renderedScale == m_textScale && m_unchanged >= m_renderedSize)
        reused = qMax<qsizetype>(0, m_units.size() - 2);
    const qsizetype from = reused > 0 ? m_units[reused].start : 0;
    const MarkdownRenderer::Resume resume = reused > 0 ? m_units[reused].resume() : MarkdownRenderer::Resume{};
    // The segment the first parsed unit was in changes too, whichever it is in now.
    const int firstOld = reused < m_units.size() ? m_units[reused].segment : std::numeric_limits<int>::max();
    m_units.resize(reused);
    // The segment of the last kept unit keeps only its kept units.
    m_segmentInfo.resize(m_units.isEmpty() ? 0 : m_units.last().segment + 1);
    if (!m_segmentInfo.isEmpty()) {
        SegmentInfo &info = m_segmentInfo.last();
        info.characters = m_units.last().segmentEnd;
        info.lines = 0;
        for (qsizetype k = info.firstUnit; k < m_units.size(); ++k)
            info.lines += m_units[k].lines + (k > info.firstUnit ? 2 : 0);
    }
    const QStringView content = text();
    m_renderedSize = content.size();
    m_unchanged = m_renderedSize;
    m_renderedScale = m_textScale;

    // The styled text of each changed text unit whose segment has a view now; the others are
    // made from the source when their view is (a reply that grew by megabytes since the last
    // render is never held styled). Units before the last kept one's segment do not change.
    QHash<qsizetype, MarkdownAttributedString> styled;
    QSet<int> viewed;
    for (int position = m_units.isEmpty() ? 0 : m_units.last().segment; position < m_segments->count(); ++position)
        if (m_segments->existingWidgetAt(position))
            viewed.insert(position);
    bool first = true;
    MarkdownRenderer::parsePieces(content, from, resume, pieceCharacters, [&](MarkdownRenderer::Piece &&piece) {
        if (std::exchange(first, false) && !m_units.isEmpty())
            m_units.last().end = piece.start;
        Unit unit{piece.start, piece.end, nullptr, std::holds_alternative<Block::Table>(piece.block.kind),
                  piece.block.continues};
        const bool resumes = piece.resume.inside != MarkdownRenderer::Resume::Inside::nothing;
        if (unit.table || resumes)
            unit.extra =
                std::make_shared<UnitExtra>(UnitExtra{resumes ? piece.resume : MarkdownRenderer::Resume{}, {}, {}});
        const Unit *previous = m_units.isEmpty() ? nullptr : &m_units.last();
        if (unit.table) {
            const MarkdownTable &table = std::get<Block::Table>(piece.block.kind).table;
            unit.segment = previous ? previous->segment + 1 : 0;
            unit.lines = table.rows.size();
            unit.extra->textColumns = MarkdownTable::monospacedColumnWidths(table);
        } else {
            // A long run of text is cut into views of a few thousand characters at block
            // boundaries, so a change at its end lays out and measures only the last view; the
            // pieces of a long block have a view each.
            const bool joins =
                previous && !previous->table && !unit.continues && previous->segmentEnd < textViewCharacters;
            unit.segment = joins ? previous->segment : previous ? previous->segment + 1 : 0;
            // Only a view shown now needs the styled text; for the others its size will do.
            if (viewed.contains(unit.segment)) {
                MarkdownAttributedString text;
                MarkdownRenderer::attributedBlock(piece.block, text, m_textScale);
                unit.characters = text.size();
                unit.lines = text.text().count(u'\n');
                styled.insert(m_units.size(), std::move(text));
            } else {
                const MarkdownRenderer::Measure measured = MarkdownRenderer::measuredBlock(piece.block);
                unit.characters = measured.characters;
                unit.lines = measured.lineFeeds;
            }
            unit.segmentEnd = joins ? previous->segmentEnd + 2 + unit.characters : unit.characters;
        }
        addToSegment(unit);
    });
    if (first && !m_units.isEmpty())
        m_units.last().end = content.size();
    if (m_units.isEmpty()) {
        // An empty reply still shows one (empty) text view.
        m_units.append(Unit{0, content.size()});
        m_segmentInfo.append(SegmentInfo{0});
    }

    const int segmentCount = int(m_segmentInfo.size());
    const int firstChanged =
        std::min({firstOld, segmentCount, reused < m_units.size() ? m_units[reused].segment : segmentCount});
    // A segment added or gone, or one without a view (whose estimate follows its text), moves
    // what comes after it.
    bool resized = segmentCount != m_segments->count();
    m_segments->setCount(segmentCount);
    // A text that no longer grows keeps no room to grow in.
    if (!m_isStreaming) {
        m_units.squeeze();
        m_segmentInfo.squeeze();
    }
    // Views that exist now show the new text; the others are made from it when needed.
    int remakeFrom = segmentCount;
    qsizetype unit = reused;
    for (int position = firstChanged; position < segmentCount; ++position) {
        QWidget *view = viewed.contains(position) ? m_segments->existingWidgetAt(position) : nullptr;
        const qsizetype firstOfSegment = unit;
        while (unit < m_units.size() && m_units[unit].segment == position)
            ++unit;
        if (!view) {
            resized = true;
            continue;
        }
        // Only a view the column placed and measured at its width can keep the height it has there.
        resized = resized || view->isHidden() || !m_segments->isMeasured(position);
        if (m_segmentInfo[position].table) {
            auto *table = qobject_cast<MarkdownTableView *>(view);
            if (!table) {
                remakeFrom = std::min(remakeFrom, position);
                continue;
            }
            const MarkdownRenderer::Block block = unitBlock(firstOfSegment);
            if (const auto *kind = std::get_if<Block::Table>(&block.kind); kind && table->table() != kind->table) {
                table->setTable(kind->table);
                resized = true;
            }
            measureTablePart(position, *table);
            continue;
        }
        auto *text = qobject_cast<MarkdownTextView *>(view);
        if (!text) {
            remakeFrom = std::min(remakeFrom, position);
            continue;
        }
        // The segment's text from its first changed unit; earlier units of a growing segment
        // are already in its view.
        const bool continues = firstOfSegment > 0 && m_units[firstOfSegment - 1].segment == position;
        MarkdownAttributedString tail;
        for (qsizetype k = firstOfSegment; k < unit; ++k) {
            if (k > 0 && m_units[k - 1].segment == position)
                tail.append(u"\n\n");
            tail.append(styled.value(k));
        }
        if (continues) {
            resized |= text->replaceTail(m_units[firstOfSegment - 1].segmentEnd, tail);
        } else if (text->text() != tail) {
            resized |= text->setText(tail);
        }
    }
    if (remakeFrom < segmentCount) {
        m_segments->entriesChanged(remakeFrom, true);
        resized = true;
    }
    // A table's new or grown piece may widen the columns of the pieces around it.
    resized |= refreshTableParts();
    // Views kept for the new text may have changed their height; those that did not may have
    // at other widths.
    if (resized)
        m_segments->entriesChanged(firstChanged);
    else
        resized = m_segments->entriesChangedInPlace(firstChanged);
    return resized;
}

MarkdownRenderer::Block MessageContentView::unitBlock(qsizetype index) const
{
    const Unit &unit = m_units[index];
    return MarkdownRenderer::pieceBlock(text(), unit.start, unit.end, unit.resume());
}

MarkdownAttributedString MessageContentView::segmentText(int index) const
{
    MarkdownAttributedString text;
    const SegmentInfo &info = m_segmentInfo[index];
    for (qsizetype k = info.firstUnit; k < m_units.size() && m_units[k].segment == index; ++k) {
        if (k > info.firstUnit)
            text.append(u"\n\n");
        const MarkdownRenderer::Block block = unitBlock(k);
        if (!std::holds_alternative<MarkdownRenderer::Block::Table>(block.kind))
            MarkdownRenderer::attributedBlock(block, text, m_textScale);
    }
    return text;
}

MarkdownRenderer::Segment MessageContentView::segment(int index) const
{
    const SegmentInfo &info = m_segmentInfo[index];
    if (info.table) {
        const MarkdownRenderer::Block block = unitBlock(info.firstUnit);
        if (const auto *kind = std::get_if<MarkdownRenderer::Block::Table>(&block.kind))
            return kind->table;
        return MarkdownTable();
    }
    return segmentText(index);
}

MarkdownTextView *MessageContentView::newTextView() const
{
    auto *view = new MarkdownTextView(m_segments);
    view->setPlacedByOwner(true);
    view->setLineSpacing(textLineSpacing);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Wrapped text is as tall as its width makes it.
    policy.setHeightForWidth(true);
    view->setSizePolicy(policy);
    return view;
}

QWidget *MessageContentView::makeSegmentView(int index)
{
    const MarkdownRenderer::Segment shown = segment(index);
    if (const auto *table = std::get_if<MarkdownTable>(&shown)) {
        auto *view = new MarkdownTableView(*table, m_textScale, m_segments);
        view->setPart(tablePart(index));
        const QList<qreal> given = view->part().idealColumnWidths;
        measureTablePart(index, *view);
        view->setPart(tablePart(index));
        // The text forms of a table's pieces scroll sideways as one.
        connect(view->textForm()->scrollArea()->horizontalScrollBar(), &QScrollBar::valueChanged, view,
                [this, view](int value) { scrollTableSideways(*view, value); });
        // Wider than the other pieces' views measured: they follow, once the column has made
        // what it asked for.
        if (view->part().idealColumnWidths != given && !std::exchange(m_tablePartsQueued, true)) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_tablePartsQueued = false;
                    refreshTableParts();
                },
                Qt::QueuedConnection);
        }
        return view;
    }
    MarkdownTextView *view = newTextView();
    view->setText(std::get<MarkdownAttributedString>(shown));
    return view;
}

int MessageContentView::estimatedHeight(int index, int width) const
{
    // From the body text's size: lines of about half a character height per character, one more
    // per paragraph; it only has to be close, a view is measured before it is shown.
    const SegmentInfo &info = m_segmentInfo[index];
    const double size = MarkdownRenderer::bodyPointSize * MarkdownRenderer::clampedScale(m_textScale);
    if (info.table) {
        const double rowHeight = size * 1.25 + 2 * MarkdownTableView::verticalCellPadding(m_textScale) + 1;
        // Rows, and the header where the table begins.
        return int(std::lround(double(info.lines + (info.joined ? 0 : 1)) * rowHeight));
    }
    const double lineHeight = size * 1.25 + textLineSpacing;
    const double charactersPerLine = std::max(1.0, width / (size * 0.5));
    return int(std::lround((double(info.characters) / charactersPerLine + double(info.lines + 1)) * lineHeight));
}

MarkdownTablePart MessageContentView::tablePart(int index) const
{
    MarkdownTablePart part;
    int first = index;
    while (first > 0 && m_segmentInfo[first].joined)
        --first;
    int last = index;
    while (last + 1 < m_segmentInfo.size() && m_segmentInfo[last + 1].joined)
        ++last;
    part.first = first == index;
    part.last = last == index;
    if (part.isWhole())
        return part;
    const auto widen = [](auto &widest, const auto &widths) {
        if (widths.isEmpty())
            return;
        widest.resize(std::max(widest.size(), widths.size()));
        for (qsizetype column = 0; column < widths.size(); ++column)
            widest[column] = std::max(widest[column], widths[column]);
    };
    for (int position = first; position <= last; ++position) {
        const Unit &unit = m_units[m_segmentInfo[position].firstUnit];
        if (unit.extra) {
            widen(part.textColumnWidths, unit.extra->textColumns);
            widen(part.idealColumnWidths, unit.extra->gridColumns);
        }
    }
    return part;
}

void MessageContentView::scrollTableSideways(const MarkdownTableView &scrolled, int value)
{
    if (scrolled.part().isWhole())
        return;
    int index = 0;
    while (index < m_segments->count() && m_segments->existingWidgetAt(index) != &scrolled)
        ++index;
    int first = index;
    while (first > 0 && first < m_segmentInfo.size() && m_segmentInfo[first].joined)
        --first;
    for (int position = first; position < m_segmentInfo.size() && (position == first || m_segmentInfo[position].joined);
         ++position) {
        if (auto *piece = qobject_cast<MarkdownTableView *>(m_segments->existingWidgetAt(position)))
            piece->textForm()->scrollArea()->horizontalScrollBar()->setValue(value);
    }
}

void MessageContentView::measureTablePart(int index, const MarkdownTableView &view)
{
    if (index < m_segmentInfo.size() && m_segmentInfo[index].table)
        m_units[m_segmentInfo[index].firstUnit].extra->gridColumns = view.idealColumnWidths();
}

bool MessageContentView::refreshTableParts()
{
    int changed = -1;
    for (int position = 0; position < m_segmentInfo.size(); ++position) {
        auto *table = m_segmentInfo[position].table
                          ? qobject_cast<MarkdownTableView *>(m_segments->existingWidgetAt(position))
                          : nullptr;
        if (!table)
            continue;
        const MarkdownTablePart part = tablePart(position);
        if (table->part() == part)
            continue;
        table->setPart(part);
        if (changed < 0)
            changed = position;
    }
    if (changed < 0)
        return false;
    m_segments->entriesChanged(changed);
    return true;
}

} // namespace tessary
