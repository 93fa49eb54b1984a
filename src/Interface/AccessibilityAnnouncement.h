#pragma once

#include <QString>

class QWidget;

namespace tessary {

// A spoken message for screen readers that does not move focus.
//
// Qt 6.4 has no announcement event and its AT-SPI bridge drops alerts, so each source widget
// gets one live status object: a polite status bar (no focus, one transparent pixel) whose
// text is the message. Posting changes that text, which raises the AT-SPI events screen
// readers act on: "object:text-changed:insert" with the new text and a change of the
// accessible name. Every window announces through this class; see docs/architecture.md.
class AccessibilityAnnouncement {
public:
    AccessibilityAnnouncement() = delete;

    // The status object's name, for tests that find it in the accessibility tree.
    static QString objectName();

    static void post(QWidget &source, const QString &text);
    // The last text posted from `source`, for tests.
    static QString lastText(const QWidget &source);
};

} // namespace tessary
