#include "LineEditFocusAccessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace tessary {

namespace {

// The field handling its focus now, if any. Only while it is set does the update handler below
// stand between Qt and the platform's bridge.
QPointer<QLineEdit> focusing;

void releaseUpdates();

void holdCaretUntilFocus(QAccessibleEvent *event)
{
    const bool ofField = focusing && event->object() == focusing.data();
    if (ofField && (event->type() == QAccessible::TextSelectionChanged || event->type() == QAccessible::TextCaretMoved))
        return;
    // Anything else goes on to the bridge, the focus that ends the hold among it.
    if (ofField && event->type() == QAccessible::Focus)
        focusing = nullptr;
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    if (focusing)
        QAccessible::installUpdateHandler(&holdCaretUntilFocus);
}

void releaseUpdates()
{
    focusing = nullptr;
    QAccessible::installUpdateHandler(nullptr);
}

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
        focusing = field;
        QAccessible::installUpdateHandler(&holdCaretUntilFocus);
        // Should no focus event follow, nothing stays held past this turn of the event loop.
        QTimer::singleShot(0, qApp, [] {
            if (focusing)
                releaseUpdates();
        });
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
