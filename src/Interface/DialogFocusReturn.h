#pragma once

namespace tessary {

// When a dialog closes (a file dialog, a message box, a sheet), the window it stood over takes
// the keyboard back, on the control that opened it. Without a window manager that does so, or
// before it does, no window is active and the keyboard reaches nothing at all. A control that the
// window's own code gave the focus meanwhile (what replaces a pressed button) keeps it; a window
// that another window took the place of is left alone. A popup the dialog leaves open (a
// completer's list) closes with it, so the window under it can become active again. Installed
// once per process, by the app.
class DialogFocusReturn {
public:
    DialogFocusReturn() = delete;

    static void install();
};

} // namespace tessary
