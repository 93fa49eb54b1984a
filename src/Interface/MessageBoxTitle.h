#pragma once

class QMessageBox;

namespace tessary {

// A message box is as wide as its texts need, and a window manager cuts a longer title to fit
// the window ("Clear All C…rsations?"). Widens the box so its title shows whole, within the
// screen. Call once its title, texts and buttons are set, before it is shown.
void fitMessageBoxTitle(QMessageBox &box);

} // namespace tessary
