/*
 * Tells a transcript's owner when the user starts reading back, through two event filters. The one
 * on the scroll area stays from construction on, and its show, hide and parent changes install or
 * remove the one on the application. Input seen while monitoring goes to handleEvent, which calls
 * the callback. One gesture can call it more than once, since an event passed from child to parent
 * is filtered at each step, so the callback must bear repetition.
 */
#include "TranscriptReaderObserver.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace tessary {

namespace {
// Moves together with m_monitoring, so an observer counts once at most.
int monitorCount = 0;
}

TranscriptReaderObserver::TranscriptReaderObserver(QAbstractScrollArea *scrollView, std::function<void()> detach)
    : QObject(scrollView)
    , m_scrollView(scrollView)
    , m_detach(std::move(detach))
{
    scrollView->installEventFilter(this);
    // A scroll area that is already visible sends no Show event to start the monitor.
    reinstallMonitor();
}

TranscriptReaderObserver::~TranscriptReaderObserver()
{
    removeMonitor();
}

int TranscriptReaderObserver::activeMonitorCount()
{
    return monitorCount;
}

void TranscriptReaderObserver::removeMonitor()
{
    if (!m_monitoring)
        return;
    // The application object may already be gone when an observer is destroyed late.
    if (qApp)
        qApp->removeEventFilter(this);
    m_monitoring = false;
    --monitorCount;
}

void TranscriptReaderObserver::reinstallMonitor()
{
    // Removing first makes repeated Show events harmless to the count, and leaves the monitor off
    // if the checks below fail.
    removeMonitor();
    if (!m_scrollView || !m_scrollView->isVisible() || !qApp)
        return;
    qApp->installEventFilter(this);
    m_monitoring = true;
    ++monitorCount;
}

bool TranscriptReaderObserver::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scrollView) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            reinstallMonitor();
            break;
        default:
            break;
        }
    }
    if (m_monitoring)
        handleEvent(watched, event);
    return false;
}

void TranscriptReaderObserver::handleEvent(QObject *receiver, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::Wheel && type != QEvent::MouseButtonPress && type != QEvent::KeyPress)
        return;
    // Widgets only: the window sees the same input first and hands it on to a widget.
    if (!receiver->isWidgetType() || !m_scrollView || !m_detach)
        return;
    auto *target = static_cast<QWidget *>(receiver);
    // The application filter also sees input for other windows, which must not detach this
    // transcript.
    if (target->window() != m_scrollView->window())
        return;

    switch (type) {
    case QEvent::Wheel: {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        const QPoint point = m_scrollView->mapFromGlobal(wheel->globalPosition().toPoint());
        // The angle is preferred, with pixels as the fallback. Positive means towards the top, so
        // +120 detaches, while -120 or a purely sideways scroll (0) does not.
        const int delta = wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->pixelDelta().y();
        if (m_scrollView->rect().contains(point) && delta > 0)
            m_detach();
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto *press = static_cast<QMouseEvent *>(event);
        QScrollBar *scroller = m_scrollView->verticalScrollBar();
        if (press->button() != Qt::LeftButton || !scroller || !scroller->isVisible())
            return;
        // Global coordinates are used because the receiver can be another widget of the window,
        // with its own origin.
        const QPoint point = scroller->mapFromGlobal(press->globalPosition().toPoint());
        if (scroller->rect().contains(point))
            m_detach();
        break;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Up && key != Qt::Key_Home && key != Qt::Key_PageUp)
            return;
        QWidget *focus = QApplication::focusWidget();
        if (focus && (focus == m_scrollView || m_scrollView->isAncestorOf(focus)))
            m_detach();
        break;
    }
    default:
        break;
    }
}

} // namespace tessary
