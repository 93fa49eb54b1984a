#pragma once

class QWidget;

namespace tessary {

// Fills the widget with a rounded panel in its text colour at 8 % over the window, as the
// story screens' panels (the model pickers, the live draft, the error banner) are drawn.
void paintTintedPanel(QWidget &widget, double radius);

} // namespace tessary
