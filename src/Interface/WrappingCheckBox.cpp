#include "WrappingCheckBox.h"

#include "LongestWord.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace tessary {

namespace {

constexpr int checkTitleFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;

} // namespace

WrappingCheckBox::WrappingCheckBox(const QString &title, QWidget *parent)
    : QCheckBox(title, parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::titleOffset() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).left();
}

QRect WrappingCheckBox::titleArea(int width, int height) const
{
    const int left = titleOffset();
    return QRect(left, 0, std::max(1, width - left), height);
}

int WrappingCheckBox::heightForWidth(int width) const
{
    const QRect area = titleArea(width, 1 << 20);
    const int title = fontMetrics().boundingRect(area, checkTitleFlags, text()).height();
    return std::max(title, QCheckBox::sizeHint().height());
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    // The longest word, so wrapping never has to break one.
    const int width = titleOffset() + longestWordWidth(fontMetrics(), text());
    return QSize(width, heightForWidth(width));
}

bool WrappingCheckBox::hitButton(const QPoint &position) const
{
    return rect().contains(position);
}

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString title = option.text;
    option.text.clear();
    // The indicator at the top line's height, the title wrapped beside it.
    const int line = QCheckBox::sizeHint().height();
    QStyleOptionButton indicator = option;
    indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    indicator.rect.moveTop(std::max(0, (std::min(line, height()) - indicator.rect.height()) / 2));
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &indicator, &painter, this);
    const QRect area = titleArea(width(), height());
    style()->drawItemText(&painter, area, checkTitleFlags, option.palette, isEnabled(), title, QPalette::WindowText);
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = area.adjusted(-1, 0, 1, 0);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

} // namespace tessary
