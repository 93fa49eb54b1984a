#include "SegmentColumn.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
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

void SegmentColumn::setSpacing(int spacing)
{
    spacing = std::max(0, spacing);
    if (spacing == m_spacing)
        return;
    m_spacing = spacing;
    widgetsChanged(0);
}

void SegmentColumn::setWidget(int index, QWidget *widget)
{
    index = std::clamp<int>(index, 0, int(m_widgets.size()));
    if (index < m_widgets.size()) {
        if (m_widgets[index] == widget)
            return;
        delete std::exchange(m_widgets[index], widget);
    } else {
        m_widgets.append(widget);
    }
    if (widget->parentWidget() != this)
        widget->setParent(this);
    widgetsChanged(index);
}

void SegmentColumn::truncate(int count)
{
    if (count >= m_widgets.size())
        return;
    count = std::max(0, count);
    while (m_widgets.size() > count)
        delete m_widgets.takeLast();
    widgetsChanged(count);
}

void SegmentColumn::invalidateFrom(int index)
{
    for (const std::shared_ptr<Measure> &measure : std::as_const(m_measures))
        measure->valid = std::min(measure->valid, index);
    m_validHintWidths = std::min(m_validHintWidths, index);
    m_placed = std::min(m_placed, index);
}

void SegmentColumn::widgetsChanged(int index)
{
    invalidateFrom(index);
    updateGeometry();
    // Placed at the next layout request, once every change of this round is in.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void SegmentColumn::setEstimator(Estimator estimator)
{
    m_estimator = std::move(estimator);
    widgetsChanged(0);
}

bool SegmentColumn::isMeasured(int index) const
{
    const std::shared_ptr<Measure> measure = measured(width());
    return index >= 0 && index < measure->exact.size() && measure->exact[index];
}

int SegmentColumn::exactHeight(int index, int width) const
{
    QWidget *widget = m_widgets[index];
    return std::max(0, widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height());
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
    const QAbstractScrollArea *area = m_estimator ? scrollArea() : nullptr;
    auto estimate = [&](qsizetype i) {
        const int height = m_estimator(m_widgets[i], width);
        measure.exact[i] = height < 0;
        measure.heights[i] = height < 0 ? exactHeight(int(i), width) : height;
    };
    auto measureExactly = [&](qsizetype i) {
        measure.heights[i] = exactHeight(int(i), width);
        measure.exact[i] = true;
    };
    auto topOf = [&](qsizetype i) { return i == 0 ? 0 : measure.tops[i - 1] + measure.heights[i - 1] + m_spacing; };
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
            below += measure.heights[i] + m_spacing;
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
    if (!area || m_widgets.isEmpty() || width() <= 0)
        return;
    const int width = this->width();
    // Held by a shared pointer: the layout request sent below measures other widths, which can
    // evict this one from the cache while it is still read here.
    const std::shared_ptr<Measure> kept = measured(width);
    Measure &measure = *kept;
    const QRect near = band();
    const int visibleTop = near.top() + near.height() / 3;
    // The first widget that shows stays where it is on screen.
    const auto anchor = std::upper_bound(measure.tops.cbegin(), measure.tops.cend(), qint64(visibleTop));
    const qsizetype anchorIndex = std::max<qsizetype>(0, anchor - measure.tops.cbegin() - 1);
    const qint64 anchorTop = measure.tops[anchorIndex];
    qsizetype first = -1;
    for (qsizetype i = 0; i < m_widgets.size(); ++i) {
        if (first >= 0)
            measure.tops[i] = i == 0 ? 0 : measure.tops[i - 1] + measure.heights[i - 1] + m_spacing;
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
    if (first < 0)
        return;
    for (qsizetype i = first + 1; i < m_widgets.size(); ++i)
        measure.tops[i] = measure.tops[i - 1] + measure.heights[i - 1] + m_spacing;
    m_validHintWidths = std::min(m_validHintWidths, int(first));
    m_placed = std::min(m_placed, int(first));
    place();
    updateGeometry();
    // The scroll area hears of the new height now, before it scrolls, so that it can keep what
    // is shown in place: every layout up to its viewport is measured again.
    QWidget *item = this;
    while (item->parentWidget() && item->parentWidget() != area->viewport()) {
        item = item->parentWidget();
        item->updateGeometry();
    }
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(item, &request);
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
    // Being painted tells where the column is shown: widgets near that part are laid out.
    m_bandKnown = true;
    if (!m_estimator || m_bandQueued || !scrollArea())
        return;
    const auto found = std::find_if(m_measures.cbegin(), m_measures.cend(),
                                    [this](const auto &measure) { return measure->width == width(); });
    if (found == m_measures.cend())
        return;
    const Measure &shown = **found;
    const QRect near = band();
    for (qsizetype i = 0; i < shown.valid; ++i) {
        if (!shown.exact[i] && shown.tops[i] <= near.bottom() && shown.tops[i] + shown.heights[i] >= near.top()) {
            m_bandQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_bandQueued = false;
                    measureBand();
                },
                Qt::QueuedConnection);
            return;
        }
    }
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
    const std::shared_ptr<Measure> shown = this->width() > 0 ? measured(this->width()) : nullptr;
    m_hintWidths.resize(m_widgets.size());
    for (qsizetype i = m_validHintWidths; i < m_widgets.size(); ++i) {
        // A widget not laid out yet would lay out all of its text to tell its ideal width;
        // one that waits for its turn takes the width it has.
        m_hintWidths[i] = shown && !shown->exact[i] ? this->width() : m_widgets[i]->sizeHint().width();
    }
    m_validHintWidths = int(m_widgets.size());
    const int width = m_hintWidths.isEmpty() ? 0 : *std::max_element(m_hintWidths.cbegin(), m_hintWidths.cend());
    // The height at the shown width: text laid out at another width only to answer this would
    // be laid out twice more.
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize SegmentColumn::minimumSizeHint() const
{
    return {0, 0};
}

void SegmentColumn::place()
{
    const int width = this->width();
    if (width != m_placedWidth) {
        m_placedWidth = width;
        m_placed = 0;
    }
    if (m_placed >= m_widgets.size())
        return;
    const std::shared_ptr<Measure> measure = measured(width);
    for (qsizetype i = m_placed; i < m_widgets.size(); ++i)
        m_widgets[i]->setGeometry(0, int(std::min<qint64>(measure->tops[i], QWIDGETSIZE_MAX)), width,
                                  measure->heights[i]);
    m_placed = int(m_widgets.size());
}

bool SegmentColumn::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        place();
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
        widgetsChanged(0);
        break;
    default:
        break;
    }
}

void SegmentColumn::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

} // namespace tessary
