#include "CheckBoxIndicator.h"

#include <QCheckBox>
#include <QFontMetrics>

#include <algorithm>

namespace tessary {

void fitCheckBoxIndicator(QCheckBox &box)
{
    const int side = std::max(13, qRound(QFontMetrics(box.font()).height() * 0.8));
    const QString sheet = QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; }").arg(side);
    if (box.styleSheet() != sheet)
        box.setStyleSheet(sheet);
}

} // namespace tessary
