#pragma once

#include <QString>

class QWidget;

namespace tessary {

// A spoken message for screen readers that does not move focus. Qt 6.4 has no announcement
// event, so the text is set as the description of an invisible child of `source` and an
// alert is raised on it, which Orca and AT-SPI clients read out.
class AccessibilityAnnouncement {
public:
    AccessibilityAnnouncement() = delete;

    static void post(QWidget &source, const QString &text);
    // The last text posted from `source`, for tests.
    static QString lastText(const QWidget &source);
};

} // namespace tessary
