#pragma once

namespace tessary {

// A menu opened from the keyboard (a button's menu with Space or Return, a context menu with the
// Menu key or Shift+F10) starts on its first item, as desktop menus do. Qt opens it with no item
// current, and a screen reader hears nothing of it until an arrow key is pressed. Installed once
// per process, by the app.
class KeyboardOpenedMenus {
public:
    KeyboardOpenedMenus() = delete;

    static void install();
};

} // namespace tessary
