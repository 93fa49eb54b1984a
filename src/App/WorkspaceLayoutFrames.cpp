/*
 * Keeps names and the observation switch as dynamic properties on the widgets themselves, so there
 * is no separate registry to maintain and a mark disappears with its widget. Collecting walks the
 * tree anew on each call.
 */
#include "WorkspaceLayoutFrames.h"

#include <QVariant>
#include <QWidget>

namespace tessary {

namespace {

const char *const nameProperty = "workspaceLayoutFrame";
const char *const observationProperty = "workspaceLayoutObservation";

// Depth first in child order, so a view that comes later in the tree is seen later.
void gather(const QWidget &widget, WorkspaceLayoutFrames::Frames &frames)
{
    for (const QObject *child : widget.children()) {
        const auto *view = qobject_cast<const QWidget *>(child);
        if (!view)
            continue;
        // An unmarked widget has no such property and gives an invalid QVariant. It adds no frame,
        // but its children are still searched.
        const QVariant name = view->property(nameProperty);
        if (name.isValid())
            frames.insert(name.toString(), QRect(view->mapToGlobal(QPoint(0, 0)), view->size()));
        gather(*view, frames);
    }
}

} // namespace

void WorkspaceLayoutFrames::mark(QWidget &view, const QString &name)
{
    view.setProperty(nameProperty, name);
}

void WorkspaceLayoutFrames::setObservation(QWidget &container, bool observed)
{
    container.setProperty(observationProperty, observed);
}

bool WorkspaceLayoutFrames::isObserved(const QWidget &container)
{
    return container.property(observationProperty).toBool();
}

WorkspaceLayoutFrames::Frames WorkspaceLayoutFrames::collect(const QWidget &container)
{
    Frames frames;
    // The container's own mark is not reported, since the walk starts at its children.
    if (isObserved(container))
        gather(container, frames);
    return frames;
}

} // namespace tessary
