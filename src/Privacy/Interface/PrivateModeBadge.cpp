#include "PrivateModeBadge.h"

#include "PrivacyColors.h"
#include "PrivateModeController.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tessary {

PrivateModeBadge::PrivateModeBadge(PrivateModeController &controller, QWidget *parent)
    : QPushButton(QStringLiteral("Private"), parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("private-mode-badge"));
    setFlat(true);
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Private mode is on: nothing you create is saved on this computer. Click to leave."));
    setAccessibleName(QStringLiteral("Private mode is on"));
    setAccessibleDescription(
        QStringLiteral("Nothing you create is saved on this computer. Activate to leave Private mode."));
    ScaledTextStyleFont::apply(*this, TextStyle::callout, QFont::DemiBold);
    connect(this, &QPushButton::clicked, &controller, &PrivateModeController::toggle);
    connect(&controller, &PrivateModeController::isActiveChanged, this, &PrivateModeBadge::refresh);
    refresh();
}

void PrivateModeBadge::refresh()
{
    setVisible(m_controller.isActive());
}

QSize PrivateModeBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int iconSide = metrics.height();
    // 10 points left and right, 4 above and below, the symbol and the word 4 apart.
    return QSize(10 + iconSide + 4 + metrics.horizontalAdvance(text()) + 10, 4 + metrics.height() + 4);
}

void PrivateModeBadge::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QPushButton::changeEvent(event);
}

void PrivateModeBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    const QColor purple = privateModePurple(palette());
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
    gradient.setColorAt(0, purple.lighter(115));
    gradient.setColorAt(1, purple.darker(isDown() ? 140 : 115));
    painter.fillPath(capsule, gradient);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawPath(capsule);
    }
    const QFontMetrics metrics(font());
    const int side = metrics.height();
    QPixmap symbol = symbolIcon(QStringLiteral("eye.slash.fill")).pixmap(QSize(side, side), devicePixelRatioF());
    if (!symbol.isNull()) {
        QPainter tint(&symbol);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRect(QPoint(0, 0), symbol.size()), Qt::white);
    }
    const int top = (height() - side) / 2;
    painter.drawPixmap(QRect(10, top, side, side), symbol);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRect(10 + side + 4, 0, width() - side - 24, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace tessary
