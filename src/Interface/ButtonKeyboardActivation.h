#pragma once

namespace tessary {

// Return and Enter press the focused button, as Space does: Qt's own push buttons answer them
// only in dialogs, and other buttons (cards, tool buttons) never. Check boxes and toggles are
// left as they are. Installed once per process,
// by every window that has such buttons.
class ButtonKeyboardActivation {
public:
    ButtonKeyboardActivation() = delete;

    static void install();
};

} // namespace tessary
