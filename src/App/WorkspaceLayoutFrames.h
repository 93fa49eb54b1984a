#pragma once

#include <QMap>
#include <QRect>
#include <QString>

class QWidget;

namespace tessary {

// Named views that can report where they sit on screen. A view is marked with a name; a
// container with observation switched on collects the global frames of the marked views
// inside it, a later view replacing an earlier one of the same name. Marking changes nothing
// about the view itself, and with observation off (the default) nothing is reported.
class WorkspaceLayoutFrames {
public:
    using Frames = QMap<QString, QRect>;

    static void mark(QWidget &view, const QString &name);
    static void setObservation(QWidget &container, bool observed);
    static bool isObserved(const QWidget &container);

    // The frames of the marked views inside `container`, in global coordinates; empty while
    // its observation is off.
    static Frames collect(const QWidget &container);
};

} // namespace tessary
