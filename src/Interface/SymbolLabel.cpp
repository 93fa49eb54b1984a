#include "SymbolLabel.h"

#include "SymbolIcon.h"

#include <QPainter>
#include <QStyle>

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

QSize SymbolLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(m_side + margins.left() + margins.right(), m_side + margins.top() + margins.bottom());
}

void SymbolLabel::paintEvent(QPaintEvent *)
{
    if (m_symbol.isEmpty())
        return;
    QPainter painter(this);
    const QRect area = QStyle::alignedRect(layoutDirection(), alignment(), QSize(m_side, m_side), contentsRect());
    symbolIcon(m_symbol).paint(&painter, area, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

} // namespace tessary
