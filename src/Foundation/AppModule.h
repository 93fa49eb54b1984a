#pragma once

#include <QString>

class QLoggingCategory;

namespace tessary {

// The modules the app loads at the first use of what they hold (Qt Multimedia, with the sound
// server and codecs it brings, would slow every start if linked).
namespace appmodule {

// Where module `fileName` is: beside the object `anchor` was linked into (the app module, as
// it was opened; the library folder once installed), else beside the executable, else
// `builtAt`, where the build put it.
QString path(const void *anchor, const QString &fileName, const QString &builtAt);

// The module's function `entry`, loaded once and never unloaded; null, with the reason logged
// under `category` as "`what` is not available", when it cannot be.
void *entry(const QString &path, const char *entry, const QLoggingCategory &category, const char *what);

} // namespace appmodule

} // namespace tessary
