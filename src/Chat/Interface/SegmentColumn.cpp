#include "SegmentColumn.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace tessary {

namespace {
constexpr qsizetype keptWidths = 3;
}

SegmentColumn::SegmentColumn(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SegmentColumn::setSource(Source source)
{
    m_source = std::move(source);
    entriesChanged(0, true);
}

void SegmentColumn::setSpacing(int spacing)
{
    spacing = std::max(0, spacing);
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    entriesChanged(0);
}

void SegmentColumn::setCount(int count)
{
    count = std::max(0, count);
    const int previous = int(m_widgets.size());
    if (count == previous)
        return;
    if (count < previous) {
        // From the end: each widget leaves the column's children from there.
        for (int i = previous - 1; i >= count; --i)
            delete m_widgets[i];
        m_made.removeIf([count](int index) { return index >= count; });
    }
    m_widgets.resize(count);
    entriesChanged(std::min(count, previous));
}

void SegmentColumn::invalidateFrom(int index)
{
    for (const std::shared_ptr<Measure> &measure : std::as_const(m_measures))
        measure->valid = std::min(measure->valid, index);
    m_validHintWidths = std::min(m_validHintWidths, index);
    m_placed = std::min(m_placed, index);
}

void SegmentColumn::entriesChanged(int index, bool remake)
{
    index = std::max(0, index);
    if (remake) {
        m_made.removeIf([this, index](int made) {
            if (made < index)
                return false;
            delete std::exchange(m_widgets[made], nullptr);
            return true;
        });
    }
    invalidateFrom(index);
    m_changedInPlace = std::numeric_limits<int>::max();
    m_toldWidth = width();
    updateGeometry();
    // Placed at the next layout request, once every change of this round is in.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool SegmentColumn::entriesChangedInPlace(int index)
{
    index = std::max(0, index);
    if (width() != m_toldWidth) {
        entriesChanged(index);
        return true;
    }
    for (const std::shared_ptr<Measure> &measure : std::as_const(m_measures)) {
        if (measure->width != width())
            measure->valid = std::min(measure->valid, index);
    }
    m_validHintWidths = std::min(m_validHintWidths, index);
    m_changedInPlace = std::min(m_changedInPlace, index);
    return false;
}

QWidget *SegmentColumn::widgetAt(int index) const
{
    if (index < 0 || index >= m_widgets.size())
        return nullptr;
    if (!m_widgets[index] && (!m_source.estimate || !scrollArea()))
        return widget(index);
    return m_widgets[index];
}

QList<QWidget *> SegmentColumn::widgets() const
{
    // Outside a scroll area every entry has its widget, from the time it is asked for.
    const bool all = !m_source.estimate || !scrollArea();
    QList<QWidget *> made;
    made.reserve(all ? m_widgets.size() : m_made.size());
    for (qsizetype i = 0; i < m_widgets.size(); ++i) {
        if (all)
            (void)widget(int(i));
        if (m_widgets[i])
            made.append(m_widgets[i]);
    }
    return made;
}

QWidget *SegmentColumn::widget(int index) const
{
    QWidget *&widget = m_widgets[index];
    if (!widget) {
        widget = m_source.make(index);
        if (widget->parentWidget() != this)
            widget->setParent(const_cast<SegmentColumn *>(this));
        // The column places it; a widget shown unplaced would first be laid out at its ideal
        // width, the whole text again, only to size it.
        widget->setAttribute(Qt::WA_Resized);
        widget->hide();
        m_made.append(index);
    }
    return widget;
}

bool SegmentColumn::isMeasured(int index) const
{
    const std::shared_ptr<Measure> measure = measured(width());
    return index >= 0 && index < measure->exact.size() && measure->exact[index];
}

int SegmentColumn::exactHeight(int index, int width) const
{
    QWidget *made = widget(index);
    return std::max(0, made->hasHeightForWidth() ? made->heightForWidth(width) : made->sizeHint().height());
}

int SegmentColumn::gapBefore(int index) const
{
    if (index == 0)
        return 0;
    const int joined = m_source.joinedGap ? m_source.joinedGap(index) : -1;
    return joined >= 0 ? joined : m_spacing;
}

QAbstractScrollArea *SegmentColumn::scrollArea() const
{
    for (const QWidget *widget = this; widget; widget = widget->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(widget->parentWidget());
        if (area && area->viewport() == widget)
            return area;
    }
    return nullptr;
}

QRect SegmentColumn::band() const
{
    const QWidget *viewport = scrollArea()->viewport();
    const QRect visible(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    return visible.adjusted(0, -visible.height(), 0, visible.height());
}

qsizetype SegmentColumn::firstReaching(const Measure &measure, qint64 y)
{
    // Bottoms only grow down the column.
    qsizetype low = 0;
    qsizetype high = measure.valid;
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (measure.tops[middle] + measure.heights[middle] < y)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::shared_ptr<SegmentColumn::Measure> SegmentColumn::measured(int width) const
{
    auto found = std::find_if(m_measures.cbegin(), m_measures.cend(),
                              [width](const auto &measure) { return measure->width == width; });
    std::shared_ptr<Measure> kept;
    if (found != m_measures.cend()) {
        kept = *found;
    } else {
        if (m_measures.size() >= keptWidths) {
            // The oldest other width goes; the shown one is asked for again on every change.
            const auto evicted = std::find_if(m_measures.cbegin(), m_measures.cend(),
                                              [this](const auto &measure) { return measure->width != this->width(); });
            m_measures.erase(evicted == m_measures.cend() ? m_measures.cbegin() : evicted);
        }
        kept = std::make_shared<Measure>(Measure{width});
        m_measures.append(kept);
    }
    Measure &measure = *kept;
    const qsizetype count = m_widgets.size();
    const qsizetype from = measure.valid;
    measure.heights.resize(count);
    measure.tops.resize(count);
    measure.exact.resize(count);
    if (from >= count)
        return kept;
    const QAbstractScrollArea *area = m_source.estimate ? scrollArea() : nullptr;
    auto estimate = [&](qsizetype i) {
        const int height = m_source.estimate(int(i), width);
        measure.exact[i] = height < 0;
        measure.heights[i] = height < 0 ? exactHeight(int(i), width) : height;
    };
    auto measureExactly = [&](qsizetype i) {
        measure.heights[i] = exactHeight(int(i), width);
        measure.exact[i] = true;
    };
    auto topOf = [&](qsizetype i) {
        return i == 0 ? 0 : measure.tops[i - 1] + measure.heights[i - 1] + gapBefore(int(i));
    };
    if (!area) {
        for (qsizetype i = from; i < count; ++i) {
            measureExactly(i);
            measure.tops[i] = topOf(i);
        }
    } else if (!m_bandKnown) {
        // Not shown yet: a reply opens at its end, so the last screenful is laid out.
        const qint64 screenful = qint64(area->viewport()->height()) * 3 / 2;
        qint64 below = 0;
        for (qsizetype i = count - 1; i >= from; --i) {
            if (below < screenful)
                measureExactly(i);
            else
                estimate(i);
            below += measure.heights[i] + gapBefore(int(i));
        }
        for (qsizetype i = from; i < count; ++i)
            measure.tops[i] = topOf(i);
    } else {
        const QRect near = band();
        for (qsizetype i = from; i < count; ++i) {
            measure.tops[i] = topOf(i);
            estimate(i);
            if (!measure.exact[i] && measure.tops[i] <= near.bottom()
                && measure.tops[i] + measure.heights[i] >= near.top())
                measureExactly(i);
        }
    }
    measure.valid = int(count);
    return kept;
}

void SegmentColumn::measureBand()
{
    QAbstractScrollArea *area = scrollArea();
    if (!area || m_widgets.isEmpty() || !hasItsWidth())
        return;
    const int width = this->width();
    // Held by a shared pointer: the layout request sent below measures other widths, which can
    // evict this one from the cache while it is still read here.
    const std::shared_ptr<Measure> kept = measured(width);
    Measure &measure = *kept;
    const QRect near = band();
    const int visibleTop = near.top() + near.height() / 3;
    // The first entry that shows stays where it is on screen.
    const auto anchor = std::upper_bound(measure.tops.cbegin(), measure.tops.cend(), qint64(visibleTop));
    const qsizetype anchorIndex = std::max<qsizetype>(0, anchor - measure.tops.cbegin() - 1);
    const qint64 anchorTop = measure.tops[anchorIndex];
    const qsizetype count = m_widgets.size();
    qsizetype first = -1;
    for (qsizetype i = firstReaching(measure, near.top()); i < count; ++i) {
        if (first >= 0)
            measure.tops[i] = measure.tops[i - 1] + measure.heights[i - 1] + gapBefore(int(i));
        if (measure.tops[i] > near.bottom())
            break;
        if (measure.exact[i] || measure.tops[i] + measure.heights[i] < near.top())
            continue;
        const int height = exactHeight(int(i), width);
        measure.exact[i] = true;
        if (height != measure.heights[i] && first < 0)
            first = i;
        measure.heights[i] = height;
    }
    if (first < 0) {
        place();
        return;
    }
    for (qsizetype i = first + 1; i < count; ++i)
        measure.tops[i] = measure.tops[i - 1] + measure.heights[i - 1] + gapBefore(int(i));
    m_validHintWidths = std::min(m_validHintWidths, int(first));
    m_placed = std::min(m_placed, int(first));
    place();
    // The scroll area hears of the new height now, before it scrolls, so that it can keep what
    // is shown in place.
    tellScrollArea(*area);
    const qint64 shift = measure.tops[anchorIndex] - anchorTop;
    QScrollBar *bar = area->verticalScrollBar();
    // At the end the scroll area keeps the newest text in place itself.
    if (shift != 0 && bar->value() < bar->maximum()) {
        const int target = int(std::clamp<qint64>(bar->value() + shift, bar->minimum(), QWIDGETSIZE_MAX));
        if (target > bar->maximum())
            bar->setMaximum(target);
        bar->setValue(target);
    }
}

void SegmentColumn::paintEvent(QPaintEvent *)
{
    // Being painted tells where the column is shown: entries near that part are laid out.
    m_bandKnown = true;
    if (!m_source.estimate || m_bandQueued || !scrollArea())
        return;
    const auto found = std::find_if(m_measures.cbegin(), m_measures.cend(),
                                    [this](const auto &measure) { return measure->width == width(); });
    if (found == m_measures.cend())
        return;
    const Measure &shown = **found;
    const QRect near = band();
    bool missing = false;
    for (qsizetype i = firstReaching(shown, near.top()); i < shown.valid && shown.tops[i] <= near.bottom() && !missing;
         ++i)
        missing = !shown.exact[i] || !m_widgets[i];
    if (!missing)
        return;
    m_bandQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bandQueued = false;
            measureBand();
        },
        Qt::QueuedConnection);
}

int SegmentColumn::heightForWidth(int width) const
{
    if (m_widgets.isEmpty())
        return 0;
    const std::shared_ptr<Measure> measure = measured(width);
    return int(std::min<qint64>(measure->tops.last() + measure->heights.last(), QWIDGETSIZE_MAX));
}

QSize SegmentColumn::sizeHint() const
{
    // Until its layout has given it a width, the width it has is a default one (a new widget's
    // hundred pixels): nothing is laid out at it, and the height is an estimate.
    const bool placed = hasItsWidth();
    const std::shared_ptr<Measure> shown = placed ? measured(this->width()) : nullptr;
    const qsizetype count = m_widgets.size();
    m_hintWidths.resize(count);
    m_widestHint.resize(count);
    for (qsizetype i = m_validHintWidths; i < count; ++i) {
        // An entry not laid out yet would lay out all of its text to tell its ideal width; one
        // that waits for its turn takes the width it has.
        QWidget *made = m_widgets[i];
        m_hintWidths[i] = !made || (shown && !shown->exact[i]) ? this->width() : made->sizeHint().width();
        m_widestHint[i] = std::max(m_hintWidths[i], i > 0 ? m_widestHint[i - 1] : 0);
    }
    m_validHintWidths = int(count);
    const int width = m_widestHint.isEmpty() ? 0 : m_widestHint.last();
    if (!placed && m_source.estimate && width > 0) {
        qint64 height = 0;
        for (qsizetype i = 0; i < count; ++i)
            height += std::max(0, m_source.estimate(int(i), width)) + (i > 0 ? gapBefore(int(i)) : 0);
        return {width, int(std::min<qint64>(height, QWIDGETSIZE_MAX))};
    }
    // The height at the shown width: text laid out at another width only to answer this would
    // be laid out twice more.
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize SegmentColumn::minimumSizeHint() const
{
    return {0, 0};
}

bool SegmentColumn::hasItsWidth() const
{
    // Until its layout has set its geometry it has a new widget's default size.
    return testAttribute(Qt::WA_Resized) && width() > 0;
}

void SegmentColumn::place()
{
    // Entries placed at the default width would be laid out at it; the resize to come places them.
    if (!hasItsWidth())
        return;
    const int width = this->width();
    if (width != m_placedWidth) {
        m_placedWidth = width;
        m_placed = 0;
    }
    const std::shared_ptr<Measure> measure = measured(width);
    const QAbstractScrollArea *area = m_source.estimate ? scrollArea() : nullptr;
    const qsizetype count = m_widgets.size();
    auto put = [&](qsizetype i) {
        m_widgets[i]->setGeometry(0, int(std::min<qint64>(measure->tops[i], QWIDGETSIZE_MAX)), width,
                                  measure->heights[i]);
        m_widgets[i]->show();
    };
    if (!area) {
        for (qsizetype i = m_placed; i < count; ++i) {
            (void)widget(int(i));
            put(i);
        }
    } else {
        // Only entries near what is shown have widgets: those after the placed ones may have
        // moved, and those made since are not placed yet.
        for (int i : std::as_const(m_made)) {
            if (i >= m_placed || m_widgets[i]->isHidden())
                put(i);
        }
        if (m_bandKnown) {
            const QRect near = band();
            for (qsizetype i = firstReaching(*measure, near.top()); i < count && measure->tops[i] <= near.bottom();
                 ++i) {
                if (measure->exact[i] && !m_widgets[i]) {
                    (void)widget(int(i));
                    put(i);
                }
            }
        }
        dropFarWidgets(*measure);
    }
    m_placed = int(count);
}

void SegmentColumn::dropFarWidgets(const Measure &measure)
{
    if (!m_bandKnown || m_made.size() < 2)
        return;
    const QRect near = band();
    // Kept a screenful beyond the band, so that scrolling to and fro does not remake them.
    const qint64 top = near.top() - near.height() / 3;
    const qint64 bottom = near.bottom() + near.height() / 3;
    const QWidget *focus = QApplication::focusWidget();
    m_made.removeIf([&](int i) {
        QWidget *made = m_widgets[i];
        if (i >= measure.valid || (measure.tops[i] <= bottom && measure.tops[i] + measure.heights[i] >= top))
            return false;
        if (focus && (made == focus || made->isAncestorOf(focus)))
            return false;
        m_widgets[i] = nullptr;
        delete made;
        return true;
    });
}

void SegmentColumn::tellScrollArea(QAbstractScrollArea &area)
{
    updateGeometry();
    QWidget *item = this;
    while (item->parentWidget() && item->parentWidget() != area.viewport()) {
        item = item->parentWidget();
        item->updateGeometry();
    }
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(item, &request);
}

bool SegmentColumn::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        place();
        // A column that grew or shrank in a scroll area (a streaming reply, a line at a time)
        // is placed, and scrolled to, before the paint its change asks for: painted once where it
        // goes, not once where it was and again where the area puts it.
        QAbstractScrollArea *area = m_source.estimate && hasItsWidth() ? scrollArea() : nullptr;
        const int height = area && !m_widgets.isEmpty() ? heightForWidth(width()) : -1;
        if (area && height != std::exchange(m_placedHeight, height))
            tellScrollArea(*area);
        return true;
    }
    return QWidget::event(event);
}

void SegmentColumn::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
        entriesChanged(0);
        break;
    default:
        break;
    }
}

void SegmentColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Heights kept around the column at this width may predate changes made in place.
    if (event->size().width() != event->oldSize().width() && m_changedInPlace < count())
        entriesChanged(m_changedInPlace);
    place();
}

} // namespace tessary
