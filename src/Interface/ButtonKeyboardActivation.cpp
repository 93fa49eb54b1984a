#include "ButtonKeyboardActivation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

namespace tessary {

namespace {

class ReturnPressesButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
            return false;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        // Check boxes and toggles keep Space: in a dialog, Return on them is the default button's.
        if (!button || button->isCheckable() || button != QApplication::focusWidget() || !button->isEnabled()
            || !button->isVisible())
            return false;
        // A dialog's push buttons already answer Return themselves.
        if (const auto *push = qobject_cast<QPushButton *>(button); push && (push->autoDefault() || push->isDefault()))
            return false;
        button->click();
        return true;
    }
};

} // namespace

void ButtonKeyboardActivation::install()
{
    static QObject *const filter = [] {
        auto *installed = new ReturnPressesButton(qApp);
        qApp->installEventFilter(installed);
        return installed;
    }();
    Q_UNUSED(filter);
}

} // namespace tessary
