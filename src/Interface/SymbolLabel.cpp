#include "SymbolLabel.h"

#include "AppTextSizeModifier.h"
#include "SymbolIcon.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace tessary {

SymbolLabel::SymbolLabel(const QString &symbol, int side, QWidget *parent)
    : QLabel(parent)
    , m_symbol(symbol)
    , m_side(side)
{
    setAlignment(Qt::AlignCenter);
    setAccessibleName(QString());
}

void SymbolLabel::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    update();
}

int SymbolLabel::side() const
{
    return int(std::lround(m_side * AppTextSizeModifier::textScale(*this)));
}

QSize SymbolLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int drawn = side();
    return QSize(drawn + margins.left() + margins.right(), drawn + margins.top() + margins.bottom());
}

void SymbolLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // The text size reaches every widget of the window as a new font.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ParentChange) {
        updateGeometry();
        update();
    }
}

void SymbolLabel::paintEvent(QPaintEvent *)
{
    if (m_symbol.isEmpty())
        return;
    QPainter painter(this);
    const QRect area = QStyle::alignedRect(layoutDirection(), alignment(), QSize(side(), side()), contentsRect());
    symbolIcon(m_symbol).paint(&painter, area, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

} // namespace tessary
