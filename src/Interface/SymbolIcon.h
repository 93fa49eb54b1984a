#pragma once

#include <QIcon>
#include <QString>

namespace tessary {

// The desktop theme's icon for one of the symbol names the views use ("arrow.clockwise",
// "trash", …). Accessible names never depend on it: an icon may be missing from a theme.
QIcon symbolIcon(const QString &symbol);

} // namespace tessary
