#pragma once

#include <QColor>
#include <QIcon>

namespace tessary {

// The composer's few glyphs. The send and stop glyphs are drawn in the given colour so they
// read on the tinted button; the others come from the desktop's icon theme when it has them.
enum class ComposerSymbol { arrowUp, stopFill, photoOnRectangle, xmarkCircleFill };

QIcon composerSymbol(ComposerSymbol symbol, const QColor &color);

} // namespace tessary
