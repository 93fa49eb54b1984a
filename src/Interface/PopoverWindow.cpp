#include "PopoverWindow.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tessary {

namespace {

constexpr const char *popoverProperty = "tessaryPopover";
constexpr const char *dismissedProperty = "tessaryPopoverDismissed";

class PopoverBehaviour final : public QObject {
public:
    PopoverBehaviour(QWidget &frame, QWidget &anchor)
        : QObject(&frame)
        , m_frame(&frame)
        , m_anchor(&anchor)
    {
        frame.installEventFilter(this);
        anchor.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_anchor) {
            // The press that closed the popover counts until its click has been handled.
            if (event->type() == QEvent::MouseButtonRelease && m_anchor->property(dismissedProperty).toBool())
                QTimer::singleShot(0, m_anchor, [anchor = m_anchor] { anchor->setProperty(dismissedProperty, false); });
            return false;
        }
        if (event->type() == QEvent::WindowActivate)
            m_active = true;
        // Closed while it had the focus (Escape, a choice made), the focus goes back to its control.
        if ((event->type() == QEvent::Close || event->type() == QEvent::Hide) && m_active) {
            m_active = false;
            if (m_anchor && m_anchor->isVisible()) {
                m_anchor->window()->activateWindow();
                m_anchor->setFocus(Qt::PopupFocusReason);
            }
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
            && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
            m_frame->close();
            return true;
        }
        if (event->type() == QEvent::WindowDeactivate && m_frame->isVisible()) {
            m_active = false;
            if (m_anchor && (QApplication::mouseButtons() & Qt::LeftButton)
                && m_anchor->rect().contains(m_anchor->mapFromGlobal(QCursor::pos())))
                m_anchor->setProperty(dismissedProperty, true);
            // Another window of this app or another app took over: the popover goes.
            QTimer::singleShot(0, m_frame, [frame = m_frame] {
                if (frame && frame->isVisible() && !frame->isActiveWindow())
                    frame->close();
            });
        }
        return false;
    }

private:
    QPointer<QWidget> m_frame;
    QPointer<QWidget> m_anchor;
    bool m_active = false;
};

QAccessibleInterface *popoverFactory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && widget->isWindow() && widget->property(popoverProperty).toBool())
        return new QAccessibleWidget(widget, QAccessible::Dialog);
    return nullptr;
}

} // namespace

void PopoverWindow::configure(QWidget &frame, QWidget &anchor, const QString &name)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(popoverFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    frame.setProperty(popoverProperty, true);
    frame.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    frame.setWindowTitle(name);
    frame.setAccessibleName(name);
    new PopoverBehaviour(frame, anchor);
}

void PopoverWindow::open(QWidget &frame)
{
    frame.show();
    frame.raise();
    frame.activateWindow();
}

bool PopoverWindow::isPopover(const QWidget &widget)
{
    return widget.isWindow() && widget.property(popoverProperty).toBool();
}

bool PopoverWindow::takeDismissal(QWidget &anchor)
{
    const bool dismissed = anchor.property(dismissedProperty).toBool();
    anchor.setProperty(dismissedProperty, false);
    return dismissed;
}

} // namespace tessary
