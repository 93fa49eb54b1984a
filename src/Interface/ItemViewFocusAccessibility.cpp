#include "ItemViewFocusAccessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QEvent>
#include <QPointer>

namespace tessary {

namespace {

void tellCurrentItem(QAbstractItemView &view)
{
    const QModelIndex current = view.currentIndex();
    if (!view.hasFocus() || !current.isValid() || !QAccessible::isActive())
        return;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
    QAccessibleTableInterface *table = list ? list->tableInterface() : nullptr;
    QAccessibleInterface *item = table ? table->cellAt(current.row(), current.column()) : nullptr;
    const int child = item ? list->indexOfChild(item) : -1;
    if (child < 0)
        return;
    QAccessibleEvent focus(&view, QAccessible::Focus);
    focus.setChild(child);
    QAccessible::updateAccessibility(&focus);
}

class CurrentItemTeller final : public QObject {
public:
    explicit CurrentItemTeller(QAbstractItemView &view)
        : QObject(&view)
    {
        view.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn && QAccessible::isActive()) {
            QMetaObject::invokeMethod(
                this,
                [view = QPointer(static_cast<QAbstractItemView *>(watched))] {
                    if (view)
                        tellCurrentItem(*view);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void tellCurrentItemOnFocus(QAbstractItemView &view)
{
    for (QObject *child : view.children()) {
        if (dynamic_cast<CurrentItemTeller *>(child))
            return;
    }
    new CurrentItemTeller(view);
}

} // namespace tessary
