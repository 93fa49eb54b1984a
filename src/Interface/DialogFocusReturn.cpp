#include "DialogFocusReturn.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace tessary {

namespace {

bool canTakeFocus(const QWidget *widget)
{
    return widget && widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
}

// A popup that serves the dialog: one of its children, or one that stands in for a field of it
// (a completer's list, whose focus proxy is the field it completes).
bool servesDialog(const QWidget &popup, const QDialog &dialog)
{
    for (const QWidget *widget = &popup; widget; widget = widget->focusProxy()) {
        if (widget == &dialog || dialog.isAncestorOf(widget))
            return true;
        if (widget->focusProxy() == widget)
            break;
    }
    return false;
}

// While a popup is open Qt ignores the window the platform activates: a completer still showing
// over a file dialog's name field as Return closes the dialog leaves the window under it with the
// platform's keyboard but no active window, so no key reaches any control. Its popups close first.
void closePopupsOf(const QDialog &dialog)
{
    while (QWidget *popup = QApplication::activePopupWidget()) {
        if (!servesDialog(*popup, dialog))
            return;
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            return;
    }
}

class FocusBackToOpener final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (!dialog || !dialog->isWindow() || !dialog->parentWidget())
            return false;
        if (event->type() == QEvent::Show) {
            if (!m_openers.contains(dialog)) {
                QWidget *window = dialog->parentWidget()->window();
                m_openers.insert(dialog, {window, window->focusWidget()});
                connect(dialog, &QObject::destroyed, this, [this, dialog] { m_openers.remove(dialog); });
            }
            return false;
        }
        closePopupsOf(*dialog);
        const Opener opener = m_openers.take(dialog);
        // After whatever closing the dialog does (it may open the next one, or move the focus).
        QMetaObject::invokeMethod(
            this, [opener] { giveBack(opener); }, Qt::QueuedConnection);
        return false;
    }

private:
    struct Opener {
        QPointer<QWidget> window;
        QPointer<QWidget> control;
    };

    // The opener went away: the window's first Tab stop, as a window that opens does.
    static void focusFirstStop(QWidget &window)
    {
        for (QWidget *widget = window.nextInFocusChain(); widget && widget != &window;
             widget = widget->nextInFocusChain()) {
            if (widget->window() == &window && canTakeFocus(widget) && (widget->focusPolicy() & Qt::TabFocus)) {
                widget->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }

    static void giveBack(const Opener &opener)
    {
        QWidget *window = opener.window;
        if (!window || !window->isVisible())
            return;
        // Another window (the next dialog) has the keyboard, or a modal one waits for it.
        if (QWidget *active = QApplication::activeWindow(); active && active != window)
            return;
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window)
            return;
        QWidget *focused = window->focusWidget();
        if (!focused || focused == opener.control || !canTakeFocus(focused)) {
            if (canTakeFocus(opener.control))
                opener.control->setFocus(Qt::OtherFocusReason);
            else if (!canTakeFocus(focused))
                focusFirstStop(*window);
        }
        if (QApplication::activeWindow() != window)
            window->activateWindow();
    }

    QHash<QDialog *, Opener> m_openers;
};

} // namespace

void DialogFocusReturn::install()
{
    static QObject *const filter = [] {
        auto *installed = new FocusBackToOpener(qApp);
        qApp->installEventFilter(installed);
        return installed;
    }();
    Q_UNUSED(filter);
}

} // namespace tessary
