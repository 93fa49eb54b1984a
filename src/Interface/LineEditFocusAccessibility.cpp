#include "LineEditFocusAccessibility.h"

#include "AccessibilityEventThinning.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace tessary {

namespace {

// The field handling its focus now, if any. Only while it is set does the update handler below
// stand between Qt and whoever handled updates before it (another filter, or the bridge).
QPointer<QLineEdit> focusingField;
QAccessible::UpdateHandler handlerBefore = nullptr;
bool passingOn = false;

void passOn(QAccessibleEvent *event)
{
    // Through the handler that was there; should that lead back here, straight to the bridge.
    if (handlerBefore && !passingOn) {
        passingOn = true;
        handlerBefore(event);
        passingOn = false;
        return;
    }
    AccessibilityEventThinning::sendToBridge(event);
}

void releaseUpdates()
{
    if (!focusingField)
        return;
    focusingField = nullptr;
    QAccessible::installUpdateHandler(handlerBefore);
}

void holdCaretUntilFocus(QAccessibleEvent *event)
{
    const bool ofField = focusingField && event->object() == focusingField.data();
    if (ofField && (event->type() == QAccessible::TextSelectionChanged || event->type() == QAccessible::TextCaretMoved))
        return;
    // The focus that ends the hold goes on with everything else.
    if (ofField && event->type() == QAccessible::Focus)
        releaseUpdates();
    passOn(event);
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
        if (focusingField)
            releaseUpdates();
        focusingField = field;
        handlerBefore = QAccessible::installUpdateHandler(&holdCaretUntilFocus);
        // Should no focus event follow, nothing stays held past this turn of the event loop.
        QTimer::singleShot(0, qApp, [] { releaseUpdates(); });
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
