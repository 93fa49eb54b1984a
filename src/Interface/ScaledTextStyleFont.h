#pragma once

#include <QFont>

#include <optional>

class QWidget;

namespace tessary {

// The text styles every text of the app is set in. Each has a base size in
// device-independent pixels at scale 1.0.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    subheadline,
    body,
    callout,
    footnote,
    caption,
    caption2,
};

enum class FontDesign { standard, monospaced };

// A font for a text style at the window's text scale. No widget sets a fixed font size:
// texts go through apply(), which keeps the font in step with the text scale of the
// window the widget is in (see AppTextSizeModifier), also after the widget moves.
class ScaledTextStyleFont {
public:
    static int baseSize(TextStyle style);
    // Bold for headline, regular for every other style.
    static QFont::Weight defaultWeight(TextStyle style);

    // The system font at base size × effective scale, with the given or the style's weight.
    static QFont font(TextStyle style, double scale, std::optional<QFont::Weight> weight = std::nullopt,
                      std::optional<FontDesign> design = std::nullopt);

    // Sets the widget's font from the style now and whenever its window's scale changes. A push
    // button's symbol (or any button's with the property "tessaryIconFollowsText") is sized
    // with it.
    static void apply(QWidget &widget, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt,
                      std::optional<FontDesign> design = std::nullopt);

    // Re-applies the font of the widget if it carries a style; used when the scale changes.
    static void refresh(QWidget &widget);

    // Sizes a push button's symbol (or any button's with "tessaryIconFollowsText") by the text
    // scale, from 16 pixels at 100 %. A button without a text style keeps a size someone else
    // chose: only the style's own size, or one this step set, follows.
    static void sizeSymbol(QWidget &widget, double scale);
};

// A font of a fixed base size, for glyphs whose size belongs to no text style.
class ScaledPointFont {
public:
    static QFont font(double size, QFont::Weight weight, double scale);
    static void apply(QWidget &widget, double size, QFont::Weight weight);
};

} // namespace tessary
