#include "ComboBoxAccessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QPointer>

namespace tessary {

namespace {

const char *const watchedProperty = "tessaryComboBoxSpoken";

class ComboBoxAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(QComboBox *box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The pop-up list, as Qt's own interface has it.
    int childCount() const override { return box()->view() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && box()->view() ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && box()->view() && child->object() == box()->view() ? 0 : -1;
    }

    // The name is the box's own or its label's; the value is the choice.
    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        const bool open = box()->view() && box()->view()->isVisible();
        state.expanded = open;
        state.collapsed = !open;
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            box()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }

    // The read-only text: the current choice, selected as a whole, so that a new choice reads
    // as the text a key put there and is spoken.
    QString text(int startOffset, int endOffset) const override
    {
        return box()->currentText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(box()->currentText().size()); }
    void selection(int index, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = index == 0 ? characterCount() : 0;
    }
    int selectionCount() const override { return box()->currentText().isEmpty() ? 0 : 1; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

// A new choice is told as the box's text coming in, which screen readers speak for the focus.
void watch(QComboBox &box)
{
    if (box.property(watchedProperty).isValid())
        return;
    box.setProperty(watchedProperty, box.currentText());
    QObject::connect(&box, &QComboBox::currentTextChanged, &box,
                     [box = QPointer<QComboBox>(&box)](const QString &text) {
                         if (!box)
                             return;
                         const QString previous = box->property(watchedProperty).toString();
                         box->setProperty(watchedProperty, text);
                         if (previous == text || !QAccessible::isActive() || text.isEmpty())
                             return;
                         // Told as an insertion alone: the old choice was selected, and a
                         // reader hears its removal as "Selection deleted." before every value.
                         QAccessibleTextInsertEvent inserted(box, 0, text);
                         QAccessible::updateAccessibility(&inserted);
                     });
}

QAccessibleInterface *comboBoxFactory(const QString &, QObject *object)
{
    auto *box = qobject_cast<QComboBox *>(object);
    // An editable box reads its line edit's text already.
    if (!box || box->isEditable())
        return nullptr;
    watch(*box);
    return new ComboBoxAccessible(box);
}

} // namespace

void ComboBoxAccessibility::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(comboBoxFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tessary
