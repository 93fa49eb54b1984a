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
