#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>

class QWidget;

namespace tessary {

// The assistant persona's shared colours. The bubble colours depend on the appearance, so they
// are resolved against a palette each time they are painted: switching the palette recolours
// every bubble at once without rebuilding anything.
class PimbrelTheme {
public:
    PimbrelTheme() = delete;

    static QColor accent();
    // The desktop's accent colour.
    static QColor thinking(const QPalette &palette);
    static QColor link(const QPalette &palette);
    static QColor codeBackground(const QPalette &palette);
    static QColor assistantBubble(const QPalette &palette);
    static QColor userBubble(const QPalette &palette);

    // Dark when the window colour is darker than mid-grey.
    static bool isDark(const QPalette &palette);
};

// Draws a label's or a check box's text in the palette's secondary (placeholder) colour.
void setSecondaryTextColor(QWidget *widget);

// `tint` laid over `base` at `share` (0 to 1), as one opaque colour.
QColor mixedColor(const QColor &base, const QColor &tint, float share);

// The tint of an artifact chip, by the category of the tool that made the artifact.
QColor toolAccentColor(const std::optional<QString> &category, const QPalette &palette);

} // namespace tessary
