#include "CombinedAccessibleElement.h"

#include <QAccessibleWidget>
#include <QSet>
#include <QWidget>

namespace tessary {

namespace {

const char *const roleProperty = "tessaryCombinedAccessibleRole";
const char *const liveDescriptionProperty = "tessaryLiveAccessibleDescription";

QSet<const QWidget *> &combinedElements()
{
    static QSet<const QWidget *> elements;
    return elements;
}

class CombinedAccessible final : public QAccessibleWidget {
public:
    CombinedAccessible(QWidget *widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role)
    {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Description) {
            if (const QVariant live = widget()->property(liveDescriptionProperty); live.isValid())
                return live.toString();
        }
        return QAccessibleWidget::text(kind);
    }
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
    // One made earlier (a name set while a screen reader listens makes it) would keep the parts
    // apart and read none of what this element reads when asked.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(&widget);
        made && !dynamic_cast<CombinedAccessible *>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    noteCombinedAccessibleElement(widget);
}

void noteCombinedAccessibleElement(QWidget &widget)
{
    if (combinedElements().contains(&widget))
        return;
    combinedElements().insert(&widget);
    QObject::connect(&widget, &QObject::destroyed, [key = &widget] { combinedElements().remove(key); });
}

void setLiveAccessibleDescription(QWidget &widget, const QString &description)
{
    widget.setProperty(liveDescriptionProperty, description);
}

bool isInsideCombinedAccessibleElement(const QWidget &widget)
{
    if (combinedElements().isEmpty())
        return false;
    for (const QWidget *above = widget.parentWidget(); above; above = above->parentWidget()) {
        if (combinedElements().contains(above))
            return true;
        if (above->isWindow())
            break;
    }
    return false;
}

} // namespace tessary
