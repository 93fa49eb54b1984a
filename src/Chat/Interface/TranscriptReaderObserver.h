#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractScrollArea;
class QWidget;

namespace tessary {

// Watches the application's input for the gestures of a user who starts reading back in a
// transcript: a wheel scroll towards the top over it, a left press on its vertical scroll bar,
// or Up, Home or Page Up while the focus is inside it. Each one calls `detach`. Events are only
// observed: they still reach their widgets unchanged. The application-wide filter is installed
// only while the scroll area is shown in a window, once per observer.
class TranscriptReaderObserver : public QObject {
    Q_OBJECT

public:
    TranscriptReaderObserver(QAbstractScrollArea *scrollView, std::function<void()> detach);
    ~TranscriptReaderObserver() override;

    void setDetach(std::function<void()> detach) { m_detach = std::move(detach); }
    bool isMonitoring() const { return m_monitoring; }
    // Observers with an installed application filter, across the application.
    static int activeMonitorCount();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reinstallMonitor();
    void removeMonitor();
    void handleEvent(QObject *receiver, QEvent *event);

    QPointer<QAbstractScrollArea> m_scrollView;
    std::function<void()> m_detach;
    bool m_monitoring = false;
};

} // namespace tessary
