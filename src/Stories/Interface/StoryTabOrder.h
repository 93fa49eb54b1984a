#pragma once

#include <QList>

class QProgressBar;
class QWidget;

namespace tessary {

// Qt's focus chain follows the order widgets were made, and the story screens make cards, the
// composer and toolbar items as they are needed; these put Tab back into the order of the screen.

// The Tab stops in and under `root` in the order they were made (a depth-first walk), `root`
// first when it is one itself. Widgets that hand their focus on to a proxy are left out.
QList<QWidget *> storyTabStops(QWidget *root);
// Makes Tab go through `stops` in this order; the rest of the chain keeps its order.
void chainStoryTabStops(const QList<QWidget *> &stops);

// The busy indicator of the story screens: a short indeterminate bar, as the chat's.
QProgressBar *storyBusyIndicator(const QString &accessibleName, QWidget *parent);

} // namespace tessary
