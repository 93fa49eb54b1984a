/*
 * Keeps a button's spoken value in a dynamic property, which an accessible interface reads back at
 * each query, so a new value needs no new interface. The factory makes that interface only for
 * buttons that already carry the property. The setter therefore stores the value first, then drops
 * a plain interface made earlier, and last tells of the change.
 */
#include "AccessibleValue.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace tessary {

namespace {

const char *const valueProperty = "tessaryAccessibleValue";

class ValuedButtonAccessible final : public QAccessibleWidget {
public:
    explicit ValuedButtonAccessible(QAbstractButton *button)
        : QAccessibleWidget(button, QAccessible::Button)
    {}

    QString text(QAccessible::Text t) const override
    {
        const QString value = widget()->property(valueProperty).toString();
        if (t == QAccessible::Value)
            return value;
        // With the value "Pinned" and the hint "Opens the note" this reads "Pinned. Opens the
        // note".
        if (t == QAccessible::Description) {
            const QString hint = widget()->accessibleDescription();
            return hint.isEmpty() ? value : value + QStringLiteral(". ") + hint;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        // The base class knows nothing of buttons, so the pressed and checked states are added
        // here.
        QAccessible::State state = QAccessibleWidget::state();
        const QAbstractButton *b = button();
        state.pressed = b->isDown();
        if (b->isCheckable()) {
            state.checkable = true;
            state.checked = b->isChecked();
        }
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &name) override
    {
        // A click toggles a checkable button and does nothing on a disabled one, as with the
        // mouse.
        if (name == pressAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

QAccessibleInterface *valuedButtonFactory(const QString &, QObject *object)
{
    auto *button = qobject_cast<QAbstractButton *>(object);
    // Null leaves the object to the other factories.
    if (!button || !button->property(valueProperty).isValid())
        return nullptr;
    return new ValuedButtonAccessible(button);
}

} // namespace

void setAccessibleValue(QAbstractButton &button, const QString &value)
{
    static const bool installed = [] {
        QAccessible::installFactory(valuedButtonFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // An unset property also converts to an empty string: without the validity test, a first empty
    // value would pass for no change.
    const QVariant previous = button.property(valueProperty);
    if (previous.isValid() && previous.toString() == value)
        return;
    button.setProperty(valueProperty, value);
    // Qt makes and keeps a widget's interface on its first accessibility event (setting its
    // name makes one, shown or not): the plain one made before goes.
    if (!previous.isValid()) {
        // The property is set by now, so this query may itself make the valued interface, which
        // the cast spares. Once a plain one is deleted, the next query goes through the factory
        // again.
        if (QAccessibleInterface *plain = QAccessible::queryAccessibleInterface(&button);
            plain && !dynamic_cast<ValuedButtonAccessible *>(plain))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(plain));
    }
    // Sent after the swap, so that whoever handles it reads the new text.
    QAccessibleEvent changed(&button, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

} // namespace tessary
