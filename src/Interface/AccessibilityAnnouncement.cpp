#include "AccessibilityAnnouncement.h"

#include "AccessibilityEventThinning.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tessary {

namespace {

// The window's status bar that holds the notifications: it draws nothing, takes no focus and
// lets the mouse through. Not zero-sized: an object without extent reads as not showing.
class AnnouncementBar final : public QWidget {
public:
    explicit AnnouncementBar(QWidget &window)
        : QWidget(&window)
    {
        setObjectName(QStringLiteral("accessibility-announcements"));
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 1, 1);
        lower();
        setVisible(true);
        window.installEventFilter(this);
    }

protected:
    // What was said goes with the window: shown again with it, a notification would be read
    // as news when the window is opened again.
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Longest a message waits for a screen reader to catch up with the events before it.
constexpr std::chrono::seconds longestHold{6};

class Notice final : public QWidget {
public:
    explicit Notice(AnnouncementBar &bar)
        : QWidget(&bar)
    {
        setObjectName(AccessibilityAnnouncement::objectName());
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 1, 1);
        m_wait.setSingleShot(true);
        connect(&m_wait, &QTimer::timeout, this, &Notice::sayWhenCaughtUp);
    }

    // Says `message` once a screen reader has read what came before it: a burst of events
    // (a grid renamed, a dialog's typing, the focus coming back) would bury it. The check waits
    // a turn at least, for the changes made with the result.
    void hold(const QString &message)
    {
        // Read as its name already by whoever asks; said only as it comes on screen.
        text = message;
        pending = message;
        if (m_wait.isActive())
            return;
        m_heldSince = std::chrono::steady_clock::now();
        m_wait.start(0);
    }
    // Gone with its window, a message still held included: said later in the hidden window, it
    // would come on screen with it again.
    void drop()
    {
        m_wait.stop();
        pending.clear();
        hide();
    }
    void sayNow(QString message)
    {
        m_wait.stop();
        pending.clear();
        text = std::move(message);
        // Coming on screen is what a screen reader speaks; the same message twice is shown twice.
        hide();
        if (!text.isEmpty())
            show();
    }

    QString text;
    QString pending;

private:
    void sayWhenCaughtUp()
    {
        const auto held = std::chrono::steady_clock::now() - m_heldSince;
        const std::chrono::milliseconds catchUp = AccessibilityEventThinning::readerCatchUp();
        if (catchUp.count() > 0 && held < longestHold) {
            m_wait.start(std::min(catchUp, std::chrono::duration_cast<std::chrono::milliseconds>(longestHold - held)));
            return;
        }
        sayNow(std::exchange(pending, {}));
    }

    QTimer m_wait;
    std::chrono::steady_clock::time_point m_heldSince;
};

bool AnnouncementBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Hide) {
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (auto *notice = dynamic_cast<Notice *>(child))
                notice->drop();
        }
    }
    return false;
}

class NoticeAccessible final : public QAccessibleWidget {
public:
    explicit NoticeAccessible(Notice *notice)
        : QAccessibleWidget(notice, QAccessible::Notification)
    {}

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? static_cast<Notice *>(widget())->text : QString();
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.focusable = false;
        return state;
    }
};

// The bar reads as a window of its own, a child of the application: Orca speaks a notification
// after the windows it stands in, and a dialog there as its name with every label it holds.
class BarAccessible final : public QAccessibleWidget {
public:
    explicit BarAccessible(AnnouncementBar *bar)
        : QAccessibleWidget(bar, QAccessible::StatusBar)
    {}

    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
};

QAccessibleInterface *announcementFactory(const QString &, QObject *object)
{
    if (auto *notice = dynamic_cast<Notice *>(object))
        return new NoticeAccessible(notice);
    if (auto *bar = dynamic_cast<AnnouncementBar *>(object))
        return new BarAccessible(bar);
    return nullptr;
}

// Each source keeps its notification while it lives, in whichever window it stands.
QHash<const QWidget *, QPointer<Notice>> &notices()
{
    static QHash<const QWidget *, QPointer<Notice>> bySource;
    return bySource;
}

AnnouncementBar &barOf(QWidget &window)
{
    for (QObject *child : window.children())
        if (auto *bar = dynamic_cast<AnnouncementBar *>(child))
            return *bar;
    return *new AnnouncementBar(window);
}

// Holds a text until the window is active again, then says it once the window has handed out
// its focus and a screen reader has begun to read it.
class ActivationWait final : public QObject {
public:
    ActivationWait(QWidget &source, QString text)
        : QObject(&source)
        , m_text(std::move(text))
    {
        source.window()->installEventFilter(this);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, &ActivationWait::say);
        m_deadline.start(std::chrono::seconds(5));
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate && !m_activated) {
            m_activated = true;
            m_deadline.start(std::chrono::milliseconds(300));
        }
        return false;
    }

private:
    void say()
    {
        if (auto *source = qobject_cast<QWidget *>(parent()))
            AccessibilityAnnouncement::post(*source, m_text);
        deleteLater();
    }

    QString m_text;
    QTimer m_deadline;
    bool m_activated = false;
};

} // namespace

QString AccessibilityAnnouncement::objectName()
{
    return QStringLiteral("accessibility-announcement");
}

void AccessibilityAnnouncement::post(QWidget &source, const QString &text)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(announcementFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    AnnouncementBar &bar = barOf(*source.window());
    if (!notices().contains(&source)) {
        QObject::connect(&source, &QObject::destroyed, [key = &source] {
            if (const QPointer<Notice> gone = notices().take(key))
                delete gone;
        });
    }
    QPointer<Notice> &notice = notices()[&source];
    if (!notice)
        notice = new Notice(bar);
    else if (notice->parentWidget() != &bar)
        notice->setParent(&bar);
    // Without a screen reader listening nothing can bury it.
    if (text.isEmpty() || !QAccessible::isActive())
        notice->sayNow(text);
    else
        notice->hold(text);
}

void AccessibilityAnnouncement::postWhenWindowActive(QWidget &source, const QString &text)
{
    // A window that is not on screen gets no keyboard to wait for.
    const QWidget *window = source.window();
    if (!window->isVisible() || (window->isActiveWindow() && !QApplication::activeModalWidget())) {
        post(source, text);
        return;
    }
    new ActivationWait(source, text);
}

void AccessibilityAnnouncement::postNewName(QWidget &source, const QWidget &control, const QString &name)
{
    if (control.hasFocus())
        post(source, name);
}

QString AccessibilityAnnouncement::lastText(const QWidget &source)
{
    const QPointer<Notice> notice = notices().value(&source);
    if (!notice)
        return QString();
    return notice->pending.isEmpty() ? notice->text : notice->pending;
}

} // namespace tessary
