#pragma once

#include <QString>

class QWidget;

namespace tessary {

// A small window that opens from a control, like a menu: it takes the focus, closes on Escape
// and when the user turns to another window, and a press on its control while it is open only
// closes it.
//
// Qt leaves Qt::Popup windows out of the accessibility tree, so screen readers cannot find
// what they hold; this is a frameless tool window instead, which reads as a dialog with a name.
class PopoverWindow {
public:
    PopoverWindow() = delete;

    // Makes `frame` such a window, opened from `anchor`; call before showing it.
    static void configure(QWidget &frame, QWidget &anchor, const QString &name);
    // Shows and activates it.
    static void open(QWidget &frame);
    static bool isPopover(const QWidget &widget);
    // True once after a press on `anchor` closed its popover: the press must not open it again.
    static bool takeDismissal(QWidget &anchor);
};

} // namespace tessary
