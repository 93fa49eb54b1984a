#include "AccessibilityAnnouncement.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace tessary {

namespace {

// The live status object: it draws nothing, takes no focus and lets the mouse through.
class LiveStatus final : public QWidget {
public:
    explicit LiveStatus(QWidget &source)
        : QWidget(&source)
    {
        setObjectName(AccessibilityAnnouncement::objectName());
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Not zero-sized: an object without extent reads as not showing, and its text is ignored.
        setGeometry(0, 0, 1, 1);
        lower();
        setVisible(true);
    }

    QString text;
};

class LiveStatusAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LiveStatusAccessible(LiveStatus *status)
        : QAccessibleWidget(status, QAccessible::StatusBar)
    {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return status()->text;
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.focusable = false;
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text interface: the whole message, read-only, without a caret or selection.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString &all = status()->text;
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(status()->text.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    LiveStatus *status() const { return static_cast<LiveStatus *>(widget()); }
};

QAccessibleInterface *liveStatusFactory(const QString &, QObject *object)
{
    if (auto *status = dynamic_cast<LiveStatus *>(object))
        return new LiveStatusAccessible(status);
    return nullptr;
}

LiveStatus *statusOf(const QWidget &source)
{
    for (QObject *child : source.children())
        if (auto *status = dynamic_cast<LiveStatus *>(child))
            return status;
    return nullptr;
}

} // namespace

QString AccessibilityAnnouncement::objectName()
{
    return QStringLiteral("accessibility-announcement");
}

void AccessibilityAnnouncement::post(QWidget &source, const QString &text)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(liveStatusFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    LiveStatus *status = statusOf(source);
    if (!status)
        status = new LiveStatus(source);
    const QString previous = status->text;
    status->text = text;
    // The old text goes, then the new one arrives: the same message twice is spoken twice.
    if (!previous.isEmpty()) {
        QAccessibleTextRemoveEvent removed(status, 0, previous);
        QAccessible::updateAccessibility(&removed);
    }
    if (!text.isEmpty()) {
        QAccessibleTextInsertEvent inserted(status, 0, text);
        QAccessible::updateAccessibility(&inserted);
    }
    QAccessibleEvent renamed(status, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
}

QString AccessibilityAnnouncement::lastText(const QWidget &source)
{
    const LiveStatus *status = statusOf(source);
    return status ? status->text : QString();
}

} // namespace tessary
