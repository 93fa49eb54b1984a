#pragma once

class QPushButton;

namespace tessary {

// Draws an enabled button's bevel as the style draws it once the button is disabled, into an
// image that is thrown away. Styles that keep the bevels they have drawn (Fusion does, per
// state, size and palette) then have the disabled look at hand when the button is disabled,
// instead of drawing it in the frame that disables it.
void drawDisabledBevelAhead(const QPushButton &button);

} // namespace tessary
