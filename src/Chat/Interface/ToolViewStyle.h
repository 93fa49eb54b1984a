#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace tessary {

// The look the tool result views share: their text styles at the chat's text scale, the
// symbols they draw and the colours of secondary and failed states.
class ToolViewStyle {
public:
    ToolViewStyle() = delete;

    // The app's text styles these views use, at the same base sizes.
    enum class Text { caption, caption2, headline, title2, smallControl };

    // The font of a style at a text scale (a non-finite or out-of-range scale is kept within
    // the app's range), from the given base font's family.
    static QFont font(const QFont &base, Text style, double textScale, bool semibold = false, bool monospaced = false);
    static int pixelSize(Text style, double textScale);

    // The desktop theme's icon for a symbol name ("checkmark.circle", "doc.on.doc", ...); an
    // empty icon when the theme has none. Accessible names never depend on it.
    static QIcon symbol(const QString &name);
    // The symbol drawn in one colour, as symbolic icons are meant to be.
    static QPixmap tintedSymbol(const QString &name, const QColor &color, int side, qreal devicePixelRatio);

    // A label that shows its text as plain characters, never as rich text.
    static QLabel *plainLabel(QWidget *parent, const QString &objectName);

    static QColor secondary(const QPalette &palette);
    static QColor failure(const QPalette &palette);
};

} // namespace tessary
