#include "WordWrapLabel.h"

#include <QEvent>

#include <algorithm>

namespace tessary {

namespace {

// A settling window asks at a handful of widths; more than this many means the width is being
// dragged, where the oldest answers are the least likely to come back.
constexpr std::size_t rememberedWidths = 8;

} // namespace

WordWrapLabel::WordWrapLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(true);
}

WordWrapLabel::Measure WordWrapLabel::current() const
{
    return {text(),   font(),      contentsMargins(), frameWidth(), margin(),
            indent(), alignment(), textFormat(),      wordWrap(),   logicalDpiY()};
}

int WordWrapLabel::heightForWidth(int width) const
{
    // A picture's height is not the text's; QLabel answers for it at once.
    if (!pixmap().isNull() || !picture().isNull() || movie())
        return QLabel::heightForWidth(width);
    Measure now = current();
    if (now != m_measured) {
        m_measured = std::move(now);
        m_heights.clear();
    }
    const auto known = std::find_if(m_heights.begin(), m_heights.end(),
                                    [width](const std::pair<int, int> &entry) { return entry.first == width; });
    if (known != m_heights.end())
        return known->second;
    const int height = QLabel::heightForWidth(width);
    if (m_heights.size() == rememberedWidths)
        m_heights.erase(m_heights.begin());
    m_heights.emplace_back(width, height);
    return height;
}

void WordWrapLabel::changeEvent(QEvent *event)
{
    // The style decides the frame and the text's margins.
    if (event->type() == QEvent::StyleChange)
        m_heights.clear();
    QLabel::changeEvent(event);
}

} // namespace tessary
