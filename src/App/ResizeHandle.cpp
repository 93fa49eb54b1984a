#include "ResizeHandle.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tessary {

namespace {

// One adjustable element whose children are ignored: label, "N points" and steps of 20.
class ResizeHandleAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ResizeHandleAccessible(ResizeHandle *handle)
        : QAccessibleWidget(handle, QAccessible::Slider)
    {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return handle()->accessibleName();
        case QAccessible::Value:
            return handle()->valueText();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return qlonglong(std::lround(handle()->widthValue())); }
    void setCurrentValue(const QVariant &value) override { Q_EMIT handle()->widthRequested(value.toDouble()); }
    QVariant maximumValue() const override { return handle()->upperBound(); }
    QVariant minimumValue() const override { return handle()->lowerBound(); }
    QVariant minimumStepSize() const override { return 20; }

    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    void doAction(const QString &name) override
    {
        if (name == increaseAction())
            Q_EMIT handle()->incrementRequested();
        else if (name == decreaseAction())
            Q_EMIT handle()->decrementRequested();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    ResizeHandle *handle() const { return static_cast<ResizeHandle *>(widget()); }
};

QAccessibleInterface *handleAccessibleFactory(const QString &, QObject *object)
{
    if (auto *handle = qobject_cast<ResizeHandle *>(object))
        return new ResizeHandleAccessible(handle);
    return nullptr;
}

} // namespace

ResizeHandle::ResizeHandle(const QString &label, QWidget *parent)
    : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(handleAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName(label);
    setFixedWidth(stripWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::SizeHorCursor);
    setMouseTracking(false);
    // A Tab stop: the arrow keys adjust it like any slider.
    setFocusPolicy(Qt::StrongFocus);
}

void ResizeHandle::setWidthValue(double width, double lower, double upper)
{
    const QString before = valueText();
    m_width = width;
    m_lower = lower;
    m_upper = upper;
    if (before != valueText() && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, int(std::lround(width)));
        QAccessible::updateAccessibility(&event);
    }
}

QString ResizeHandle::valueText() const
{
    return pointsText(m_width);
}

QString ResizeHandle::pointsText(double width)
{
    return QStringLiteral("%1 points").arg(std::lround(width));
}

QSize ResizeHandle::sizeHint() const
{
    return QSize(stripWidth, 1);
}

void ResizeHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // With keyboard focus the line widens in the highlight colour, so the focus can be seen.
    if (hasFocus())
        painter.fillRect(QRect(width() / 2 - 1, 0, 3, height()), palette().color(QPalette::Highlight));
    else
        painter.fillRect(QRect(width() / 2, 0, 1, height()), palette().color(QPalette::Mid));
}

void ResizeHandle::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
        Q_EMIT incrementRequested();
        return event->accept();
    case Qt::Key_Left:
    case Qt::Key_Down:
        Q_EMIT decrementRequested();
        return event->accept();
    default:
        return QWidget::keyPressEvent(event);
    }
}

void ResizeHandle::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void ResizeHandle::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void ResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Global coordinates: the handle itself moves while the column resizes.
    m_pressX = event->globalPosition().x();
    m_dragging = false;
    event->accept();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressX)
        return QWidget::mouseMoveEvent(event);
    const double translation = event->globalPosition().x() - *m_pressX;
    // A drag begins once the pointer has moved at least one point.
    if (!m_dragging && std::abs(translation) < 1.0)
        return;
    m_dragging = true;
    Q_EMIT dragChanged(translation);
    event->accept();
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressX)
        return QWidget::mouseReleaseEvent(event);
    m_pressX.reset();
    if (m_dragging) {
        m_dragging = false;
        Q_EMIT dragEnded();
    }
    event->accept();
}

} // namespace tessary
