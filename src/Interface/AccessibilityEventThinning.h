#pragma once

#include <chrono>

class QAccessibleEvent;

namespace tessary {

// Keeps the accessibility bus to what a screen reader learns from. Each event costs the reader a
// round of questions, and a reader behind on them drops what it should say (a scene, a result)
// as a flood. Qt 6.4 sends:
// - a name or description change for every set, the same text included;
// - changes of objects no reader has met: widgets never shown yet (being put together), widgets
//   outside any window, and the parts of a combined element (CombinedAccessibleElement), which
//   the tree leaves out;
// - a showing change for each widget inside one that shows or hides, where the change of the
//   one that shows or hides says it all (a notification, alert or tooltip still says its own:
//   readers speak those as they show; one hidden on its own meanwhile, a page left for another,
//   is told as hidden when the one around it shows again);
// - the focus on a list view's new current row with the keyboard elsewhere, the value of a
//   scroll bar the keyboard never reaches, and a value change of an object with no value on the
//   bus (the bridge would send nothing, and warn).
// Those are left out; everything else goes on in order. Install once, for the whole application,
// before any other update handler.
class AccessibilityEventThinning {
public:
    AccessibilityEventThinning() = delete;

    static void install();
    // Hands an event to the platform's bridge past every update handler (as a handler that has
    // no handler before it does).
    static void sendToBridge(QAccessibleEvent *event);
    // How long a screen reader would still be working through the events sent so far, down to
    // a handful, at a slow reader's pace. Orca drops a notification that comes behind some 50
    // waiting events (and prunes it when a focus joins them): what is to be said waits this long.
    static std::chrono::milliseconds readerCatchUp();
};

} // namespace tessary
