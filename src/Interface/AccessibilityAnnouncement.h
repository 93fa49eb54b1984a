#pragma once

#include <QString>

class QWidget;

namespace tessary {

// A spoken message for screen readers that does not move focus.
//
// Qt 6.4 has no announcement event, its AT-SPI bridge drops alerts, and screen readers ignore
// text changes of objects that do not have focus. What they do speak from anywhere is a
// notification that comes on screen: each window holds one status bar (no focus, one
// transparent pixel) with one notification per source, and posting names the source's
// notification with the message and shows it again. The bar reads as the application's child, not
// the window's: Orca says a notification after the windows around it, a dialog with every label
// it holds. See docs/architecture.md.
class AccessibilityAnnouncement {
public:
    AccessibilityAnnouncement() = delete;

    // The notification's object name, for tests that find it in the accessibility tree.
    static QString objectName();

    // Speaks `text` once, when a screen reader has caught up with the events sent before it (a
    // reader that falls behind drops notifications), within a few seconds; an empty text says
    // nothing, and takes back one still waiting.
    static void post(QWidget &source, const QString &text);
    // Speaks `text` once the source's window has the keyboard, at once when it has it or is not
    // on screen. A result that comes as a dialog closes (a file written after its save dialog)
    // would otherwise come before the focus the window gets back, and a screen reader cuts off
    // what came before a focus. Said anyway after a few seconds when the window stays inactive.
    static void postWhenWindowActive(QWidget &source, const QString &text);
    // Speaks `name`, the new name of `control`, when the control has the keyboard (a button that
    // turns from Play to Pause when pressed): Qt's bridge tells a new name without its text,
    // which screen readers here cannot speak. Elsewhere the name is read when the focus comes.
    static void postNewName(QWidget &source, const QWidget &control, const QString &name);
    // The last text posted from `source`, said or waiting, for tests.
    static QString lastText(const QWidget &source);
};

} // namespace tessary
