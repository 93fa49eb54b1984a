#include "LineEditFocusAccessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>

namespace tessary {

namespace {

class FocusToldFirst final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FocusIn || !QAccessible::isActive())
            return false;
        auto *field = qobject_cast<QLineEdit *>(watched);
        if (!field || !field->hasFocus())
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason)
            return false;
        QAccessibleEvent focus(field, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
        return false;
    }
};

} // namespace

void LineEditFocusAccessibility::install()
{
    static FocusToldFirst *const filter = [] {
        auto *made = new FocusToldFirst(qApp);
        qApp->installEventFilter(made);
        return made;
    }();
    Q_UNUSED(filter);
}

} // namespace tessary
