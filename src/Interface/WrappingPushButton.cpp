#include "WrappingPushButton.h"

#include "LongestWord.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace tessary {

namespace {

constexpr int iconGap = 4;
constexpr int titleFlags = Qt::TextWordWrap | Qt::AlignCenter | Qt::TextShowMnemonic;

} // namespace

WrappingPushButton::WrappingPushButton(QWidget *parent)
    : QPushButton(parent)
{
    // Preferred height: a fixed one is capped at the one-line height.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingPushButton::iconAdvance() const
{
    return icon().isNull() ? 0 : iconSize().width() + iconGap;
}

QSize WrappingPushButton::chrome() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // Measured without the style's minimum button width, which only pads short titles.
    const QSize content(100, fontMetrics().height());
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this) - content;
}

QSize WrappingPushButton::wrappedTitle(int width) const
{
    const int available = std::max(1, width - chrome().width() - iconAdvance());
    const QString title = text();
    const QFont shown = font();
    for (const Wrapped &wrapped : m_wrapped) {
        if (wrapped.available == available && wrapped.text == title && wrapped.font == shown)
            return wrapped.size;
    }
    const QRect bounds = fontMetrics().boundingRect(QRect(0, 0, available, 1 << 20), titleFlags, title);
    const QSize size(std::min(available, bounds.width()), bounds.height());
    if (m_wrapped.size() == 4)
        m_wrapped.erase(m_wrapped.begin());
    m_wrapped.push_back({title, shown, available, size});
    return size;
}

QSize WrappingPushButton::minimumSizeHint() const
{
    // The longest word, so wrapping never has to break one.
    const int width = chrome().width() + iconAdvance() + longestWordWidth(fontMetrics(), text());
    return QSize(width, heightForWidth(width));
}

int WrappingPushButton::heightForWidth(int width) const
{
    const int content = std::max(wrappedTitle(width).height(), icon().isNull() ? 0 : iconSize().height());
    return std::max(content + chrome().height(), QPushButton::sizeHint().height());
}

void WrappingPushButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString title = option.text;
    const QIcon symbol = option.icon;
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QSize titleSize = wrappedTitle(width());
    const int blockWidth = iconAdvance() + titleSize.width();
    int x = contents.x() + std::max(0, (contents.width() - blockWidth) / 2);
    if (!symbol.isNull()) {
        const QSize side = iconSize();
        const QRect iconArea(x, contents.y() + (contents.height() - side.height()) / 2, side.width(), side.height());
        symbol.paint(&painter, iconArea, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        x += iconAdvance();
    }
    const QRect titleArea(x, contents.y(), titleSize.width() + 1, contents.height());
    style()->drawItemText(&painter, titleArea, titleFlags, option.palette, isEnabled(), title, QPalette::ButtonText);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

} // namespace tessary
