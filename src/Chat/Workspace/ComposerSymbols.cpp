/*
 * Makes the composer's icons. The picture glyph is looked up in the icon theme first; the other
 * glyphs, and that one when the theme lacks it, are painted on a transparent square pixmap.
 * Coordinates are pixels of that 64 by 64 canvas, and the icon scales the result to the size a
 * button asks for.
 */
#include "ComposerSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessary {

namespace {

constexpr int canvas = 64;

QPixmap drawn(ComposerSymbol symbol, const QColor &color)
{
    QPixmap pixmap(canvas, canvas);
    // A new pixmap has undefined contents, so it is cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Round caps reach half the pen's width past each end: the arrow's shaft from y 52 to 12
    // covers 55.5 to 8.5.
    QPen pen(color, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (symbol) {
    case ComposerSymbol::arrowUp:
        painter.setPen(pen);
        painter.drawLine(QPointF(32, 52), QPointF(32, 12));
        painter.drawPolyline(QPolygonF{QPointF(14, 30), QPointF(32, 12), QPointF(50, 30)});
        break;
    case ComposerSymbol::stopFill:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(14, 14, 36, 36), 6, 6);
        break;
    case ComposerSymbol::photoOnRectangle: {
        pen.setWidthF(5);
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(6, 12, 52, 40), 6, 6);
        painter.setBrush(color);
        // Without a pen the sun and hills keep their exact outline.
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(22, 25), 5, 5);
        QPainterPath hills;
        hills.moveTo(10, 48);
        hills.lineTo(26, 34);
        hills.lineTo(36, 42);
        hills.lineTo(44, 32);
        hills.lineTo(54, 48);
        hills.closeSubpath();
        painter.drawPath(hills);
        break;
    }
    case ComposerSymbol::xmarkCircleFill: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(4, 4, 56, 56));
        // The cross is white whatever colour was asked for, which fills only the disc.
        QPen cross(Qt::white, 7, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(cross);
        painter.drawLine(QPointF(22, 22), QPointF(42, 42));
        painter.drawLine(QPointF(42, 22), QPointF(22, 42));
        break;
    }
    }
    return pixmap;
}

} // namespace

QIcon composerSymbol(ComposerSymbol symbol, const QColor &color)
{
    switch (symbol) {
    case ComposerSymbol::photoOnRectangle: {
        // Drawn only where the theme has no picture: the composer asks again at every change
        // of font or palette.
        QIcon themed = QIcon::fromTheme(QStringLiteral("insert-image"));
        // An icon can be non-null and still offer no sizes; it would show blank, so the drawn
        // glyph is used.
        if (!themed.isNull() && !themed.availableSizes().isEmpty())
            return themed;
        break;
    }
    case ComposerSymbol::xmarkCircleFill:
    case ComposerSymbol::arrowUp:
    case ComposerSymbol::stopFill:
        break;
    }
    return QIcon(drawn(symbol, color));
}

} // namespace tessary
