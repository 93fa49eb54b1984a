#pragma once

class QWidget;

namespace tessary {

// A control busy with the work it started. Qt moves the keyboard focus off a control that turns
// insensitive, to a neighbour that the next key then presses (Close, say); so the control that
// holds the focus, or that its window gives the focus back to when a dialog closes, stays
// sensitive and takes no clicks or keys until the work ends. A control without the focus turns
// insensitive as usual. Its owner still refuses to start the work twice: an accessibility action
// presses a button without any event.
namespace workingControl {

void setWorking(QWidget &control, bool working);
bool isHeld(const QWidget &control);

} // namespace workingControl

} // namespace tessary
