#include "WorkingControl.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace tessary::workingControl {

namespace {

const char *heldProperty = "tessaryWorkingHeld";

class InputRefusal final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *control = qobject_cast<QWidget *>(watched);
        if (!control || !isHeld(*control))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Shortcut:
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // Tab and the arrows still move on; what would press the control does nothing.
            const int key = static_cast<QKeyEvent *>(event)->key();
            return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select;
        }
        default:
            return false;
        }
    }
};

InputRefusal &refusal()
{
    static InputRefusal *const filter = new InputRefusal(qApp);
    return *filter;
}

bool holdsFocus(const QWidget &control)
{
    if (control.hasFocus())
        return true;
    // A dialog the control opened has the keyboard now; its window gives it back here.
    const QWidget *window = control.window();
    return window && window->focusWidget() == &control;
}

} // namespace

bool isHeld(const QWidget &control)
{
    return control.property(heldProperty).toBool();
}

void setWorking(QWidget &control, bool working)
{
    if (working && control.isEnabled() && holdsFocus(control)) {
        if (!isHeld(control)) {
            control.setProperty(heldProperty, true);
            control.installEventFilter(&refusal());
        }
        return;
    }
    if (isHeld(control)) {
        control.setProperty(heldProperty, QVariant());
        control.removeEventFilter(&refusal());
    }
    control.setEnabled(!working);
}

} // namespace tessary::workingControl
