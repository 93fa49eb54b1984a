#include "SegmentColumn.h"

#include <QCoreApplication>
#include <QEvent>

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
    for (Measure &measure : m_measures)
        measure.valid = std::min(measure.valid, index);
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

SegmentColumn::Measure &SegmentColumn::measured(int width) const
{
    auto found = std::find_if(m_measures.begin(), m_measures.end(),
                              [width](const Measure &measure) { return measure.width == width; });
    if (found == m_measures.end()) {
        if (m_measures.size() >= keptWidths)
            m_measures.removeFirst();
        m_measures.append(Measure{width});
        found = m_measures.end() - 1;
    }
    Measure &measure = *found;
    const qsizetype count = m_widgets.size();
    measure.heights.resize(count);
    measure.tops.resize(count);
    for (qsizetype i = measure.valid; i < count; ++i) {
        QWidget *widget = m_widgets[i];
        measure.heights[i] =
            std::max(0, widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height());
        measure.tops[i] = i == 0 ? 0 : measure.tops[i - 1] + measure.heights[i - 1] + m_spacing;
    }
    measure.valid = int(count);
    return measure;
}

int SegmentColumn::heightForWidth(int width) const
{
    if (m_widgets.isEmpty())
        return 0;
    const Measure &measure = measured(width);
    return int(std::min<qint64>(measure.tops.last() + measure.heights.last(), QWIDGETSIZE_MAX));
}

QSize SegmentColumn::sizeHint() const
{
    m_hintWidths.resize(m_widgets.size());
    for (qsizetype i = m_validHintWidths; i < m_widgets.size(); ++i)
        m_hintWidths[i] = m_widgets[i]->sizeHint().width();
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
    const Measure &measure = measured(width);
    for (qsizetype i = m_placed; i < m_widgets.size(); ++i)
        m_widgets[i]->setGeometry(0, int(std::min<qint64>(measure.tops[i], QWIDGETSIZE_MAX)), width,
                                  measure.heights[i]);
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
