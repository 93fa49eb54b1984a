#include "StoryTabOrder.h"

#include <QProgressBar>
#include <QWidget>

namespace tessary {

namespace {

bool isTabStop(const QWidget *widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && !widget->isWindow();
}

void collect(QWidget *widget, QList<QWidget *> &stops)
{
    for (QObject *child : widget->children()) {
        auto *next = qobject_cast<QWidget *>(child);
        if (!next || next->isWindow())
            continue;
        if (isTabStop(next))
            stops.append(next);
        collect(next, stops);
    }
}

} // namespace

QList<QWidget *> storyTabStops(QWidget *root)
{
    QList<QWidget *> stops;
    if (!root)
        return stops;
    if (isTabStop(root))
        stops.append(root);
    collect(root, stops);
    return stops;
}

void chainStoryTabStops(const QList<QWidget *> &stops)
{
    for (qsizetype index = 1; index < stops.size(); ++index) {
        if (stops.at(index - 1)->nextInFocusChain() != stops.at(index))
            QWidget::setTabOrder(stops.at(index - 1), stops.at(index));
    }
}

QProgressBar *storyBusyIndicator(const QString &accessibleName, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    // A square this small would show the moving chunk as a still block.
    bar->setFixedSize(32, 6);
    bar->setAccessibleName(accessibleName);
    return bar;
}

} // namespace tessary
