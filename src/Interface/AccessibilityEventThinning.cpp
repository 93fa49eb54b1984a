#include "AccessibilityEventThinning.h"

#include "CombinedAccessibleElement.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

QAccessible::UpdateHandler handlerBelowThinning = nullptr;

// What a reader has yet to read: each event sent on the bus adds one, and the reader takes one
// every `perEvent` (Orca on a busy machine works through some 90 a second).
constexpr std::chrono::milliseconds perEvent{12};
// Orca drops a notification with more than 50 events waiting behind it: this many before it
// leave room for what comes after.
constexpr double settledEvents = 25;

struct ReaderPace {
    double waiting = 0;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();

    void catchUp()
    {
        const auto now = std::chrono::steady_clock::now();
        const double read = std::chrono::duration<double, std::milli>(now - at).count() / double(perEvent.count());
        waiting = std::max(0.0, waiting - read);
        at = now;
    }
};

ReaderPace &readerPace()
{
    static ReaderPace pace;
    return pace;
}

// Moves and reorders reach the bridge and stay off the bus.
bool reachesTheBus(QAccessible::Event type)
{
    return type != QAccessible::LocationChanged && type != QAccessible::ObjectReorder;
}

void passThinnedOn(QAccessibleEvent *event)
{
    if (reachesTheBus(event->type())) {
        readerPace().catchUp();
        readerPace().waiting += 1;
    }
    if (handlerBelowThinning)
        handlerBelowThinning(event);
    else
        AccessibilityEventThinning::sendToBridge(event);
}

// The name and description each object last had on the bus, as a reader reads them.
struct Told {
    std::optional<QString> name;
    std::optional<QString> description;
};

QHash<const QObject *, Told> &toldByObject()
{
    static QHash<const QObject *, Told> told;
    return told;
}

// Whether the text differs from what the bus was last told of the object; remembers it.
bool isNews(QAccessibleEvent *event, QAccessible::Text kind)
{
    QObject *object = event->object();
    QAccessibleInterface *interface = event->accessibleInterface();
    if (!object || !interface)
        return true;
    auto found = toldByObject().find(object);
    if (found == toldByObject().end()) {
        found = toldByObject().insert(object, {});
        QObject::connect(object, &QObject::destroyed, [object] { toldByObject().remove(object); });
    }
    std::optional<QString> &told = kind == QAccessible::Name ? found->name : found->description;
    const QString now = interface->text(kind);
    if (told == now)
        return false;
    told = now;
    return true;
}

// No reader reaches a widget outside every window or inside a combined element, and none has met
// one never shown yet (being put together: it is news as a whole when it shows).
bool isOutOfReach(const QObject *object)
{
    const auto *widget = qobject_cast<const QWidget *>(object);
    if (!widget)
        return false;
    for (const QWidget *shown = widget; !shown->isVisible(); shown = shown->parentWidget()) {
        if (!shown->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return true;
        if (shown->isWindow() || !shown->parentWidget())
            break;
    }
    return !widget->window()->windowHandle() || isInsideCombinedAccessibleElement(*widget);
}

// What always goes on: the bridge keeps its own account of objects made and gone.
bool alwaysGoesOn(QAccessible::Event type)
{
    switch (type) {
    case QAccessible::ObjectCreated:
    case QAccessible::ObjectDestroyed:
    case QAccessible::ObjectReorder:
    case QAccessible::ParentChanged:
    case QAccessible::Focus:
        return true;
    default:
        return false;
    }
}

// Roles a reader speaks as they show.
bool isReadOnShowing(QWidget *widget)
{
    if (widget->isWindow())
        return true;
    QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(widget);
    if (!interface)
        return false;
    switch (interface->role()) {
    case QAccessible::Notification:
    case QAccessible::AlertMessage:
    case QAccessible::ToolTip:
    case QAccessible::PopupMenu:
    case QAccessible::Dialog:
        return true;
    default:
        return false;
    }
}

// Widgets shown and not yet told. Qt shows a widget's children before it: a widget whose show
// comes after theirs takes their place. Anything else that goes out goes after them.
QList<QPointer<QWidget>> &heldShows()
{
    static QList<QPointer<QWidget>> held;
    return held;
}
bool releaseQueued = false;

// Widgets whose hide went untold because their parent hid with them. Hidden on their own
// meanwhile (a sheet's page left for another), they stay hidden when the parent shows again, and
// a reader that still takes them as showing would read them out with it.
QList<QPointer<QWidget>> &untoldHides()
{
    static QList<QPointer<QWidget>> untold;
    return untold;
}

void tellHidesWithin(const QWidget &shown)
{
    QList<QPointer<QWidget>> &untold = untoldHides();
    QList<QWidget *> hidden;
    untold.removeIf([&](const QPointer<QWidget> &widget) {
        if (!widget)
            return true;
        if (!shown.isAncestorOf(widget))
            return false;
        // The topmost hidden one says it for what it holds.
        if (!widget->isVisible() && widget->parentWidget() && widget->parentWidget()->isVisible())
            hidden.append(widget.data());
        return true;
    });
    for (QWidget *widget : std::as_const(hidden)) {
        QAccessibleEvent gone(widget, QAccessible::ObjectHide);
        passThinnedOn(&gone);
    }
}

void releaseShows()
{
    if (heldShows().isEmpty())
        return;
    const QList<QPointer<QWidget>> held = std::exchange(heldShows(), {});
    for (const QPointer<QWidget> &widget : held) {
        // One hidden again since (with a parent that hid) never showed to anyone.
        if (!widget || !widget->isVisible())
            continue;
        QAccessibleEvent shown(widget.data(), QAccessible::ObjectShow);
        passThinnedOn(&shown);
        tellHidesWithin(*widget);
    }
}

void holdShow(QWidget *widget)
{
    QList<QPointer<QWidget>> &held = heldShows();
    held.removeIf([widget](const QPointer<QWidget> &inside) {
        return !inside || (widget->isAncestorOf(inside) && !isReadOnShowing(inside));
    });
    held.append(widget);
    if (!std::exchange(releaseQueued, true)) {
        QTimer::singleShot(0, qApp, [] {
            releaseQueued = false;
            releaseShows();
        });
    }
}

// Qt 6.4's list views tell each new current row as the focus, with the keyboard elsewhere (a list
// whose rows are set again): a reader would go there.
bool isFocusElsewhere(QAccessibleEvent *event)
{
    const auto *view = qobject_cast<const QAbstractItemView *>(event->object());
    return view && !view->hasFocus() && view->window()->windowType() != Qt::Popup;
}

// A scroll bar the keyboard never reaches tells where its view is scrolled, as each line of a
// growing text moves it: a reader asks for that when it wants it.
bool isUnreachedScrollBar(const QObject *object)
{
    const auto *bar = qobject_cast<const QScrollBar *>(object);
    return bar && bar->focusPolicy() == Qt::NoFocus;
}

// A value change of an object with no value on the bus (a slider read by its name): the bridge
// has nothing to send, and warns each time.
bool hasNoValueToTell(QAccessibleEvent *event)
{
    QAccessibleInterface *interface = event->accessibleInterface();
    return interface && !interface->valueInterface() && interface->role() != QAccessible::ComboBox;
}

void thin(QAccessibleEvent *event)
{
    const QAccessible::Event type = event->type();
    QObject *object = event->object();
    if ((type == QAccessible::Focus && isFocusElsewhere(event))
        || (type == QAccessible::ValueChanged && (isUnreachedScrollBar(object) || hasNoValueToTell(event))))
        return;
    const bool outOfReach = !alwaysGoesOn(type) && isOutOfReach(object);
    if (type == QAccessible::NameChanged || type == QAccessible::DescriptionChanged) {
        // Told or not, what a reader would read from now on.
        if (!isNews(event, type == QAccessible::NameChanged ? QAccessible::Name : QAccessible::Description))
            return;
    }
    if (outOfReach)
        return;
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && type == QAccessible::ObjectShow) {
        holdShow(widget);
        return;
    }
    // A widget hiding with its parent: the parent's own change follows.
    if (widget && type == QAccessible::ObjectHide && !widget->isWindow() && widget->parentWidget()
        && !widget->parentWidget()->isVisible()) {
        untoldHides().append(widget);
        return;
    }
    releaseShows();
    passThinnedOn(event);
}

} // namespace

void AccessibilityEventThinning::install()
{
    static const bool installed = [] {
        handlerBelowThinning = QAccessible::installUpdateHandler(&thin);
        return true;
    }();
    Q_UNUSED(installed);
}

std::chrono::milliseconds AccessibilityEventThinning::readerCatchUp()
{
    ReaderPace &pace = readerPace();
    pace.catchUp();
    const double beyond = pace.waiting - settledEvents;
    if (beyond <= 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(qint64(std::ceil(beyond * double(perEvent.count()))));
}

void AccessibilityEventThinning::sendToBridge(QAccessibleEvent *event)
{
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(current);
}

} // namespace tessary
