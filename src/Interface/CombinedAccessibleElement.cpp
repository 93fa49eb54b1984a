#include "CombinedAccessibleElement.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace tessary {

namespace {

const char *const roleProperty = "tessaryCombinedAccessibleRole";

class CombinedAccessible final : public QAccessibleWidget {
public:
    CombinedAccessible(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {}

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
};

QAccessibleInterface *combinedFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(roleProperty);
    if (!role.isValid())
        return nullptr;
    return new CombinedAccessible(widget, QAccessible::Role(role.toInt()));
}

} // namespace

void makeCombinedAccessibleElement(QWidget &widget, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(combinedFactory);
        return true;
    }();
    Q_UNUSED(installed);
    widget.setProperty(roleProperty, int(role));
}

} // namespace tessary
