/*
 * Keeps one width for the inspector and applies it to both the inspector and the drag handle.
 * Drags, steps and widths typed into the handle all end in store, which clamps and then calls
 * showWidth. reset goes round store and puts back the initial width, which showWidth still clamps
 * for display.
 */
#include "ChatInspectorColumn.h"

#include "ResizeHandle.h"

#include <QBoxLayout>

#include <algorithm>
#include <cmath>

namespace tessary {

ChatInspectorColumn::ChatInspectorColumn(QWidget *inspector, double lower, double upper, QWidget *parent)
    : QWidget(parent)
    , m_lower(lower)
    , m_upper(upper)
    , m_handle(new ResizeHandle(handleLabel(), this))
{
    setObjectName(QStringLiteral("chat-inspector-column"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_handle);
    // Needs the layout and the handle to exist already, since it adds to the one and updates the
    // other.
    setInspector(inspector);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    connect(m_handle, &ResizeHandle::dragChanged, this, &ChatInspectorColumn::dragChanged);
    connect(m_handle, &ResizeHandle::dragEnded, this, &ChatInspectorColumn::dragEnded);
    connect(m_handle, &ResizeHandle::incrementRequested, this, &ChatInspectorColumn::increment);
    connect(m_handle, &ResizeHandle::decrementRequested, this, &ChatInspectorColumn::decrement);
    connect(m_handle, &ResizeHandle::widthRequested, this, [this](double width) { store(width); });
    // Gives the handle its value and range even when no inspector was passed.
    showWidth();
}

void ChatInspectorColumn::setInspector(QWidget *inspector)
{
    // Deleting a child widget also takes it out of the layout; on the first call the pointer is
    // null and nothing happens.
    delete m_inspector;
    m_inspector = inspector;
    if (m_inspector) {
        layout()->addWidget(m_inspector);
        showWidth();
    }
}

double ChatInspectorColumn::clamped(double width) const
{
    return std::min(std::max(width, m_lower), m_upper);
}

double ChatInspectorColumn::displayedWidth() const
{
    return clamped(m_width);
}

void ChatInspectorColumn::dragChanged(double translation)
{
    // The first move of a drag fixes the origin, and it stays until dragEnded.
    if (!m_dragOrigin)
        m_dragOrigin = m_width;
    // The translation counts from the drag's start and is subtracted because the handle is on the
    // left. From 320 with the default bounds, -15 stores 335 and -50 gives 370, clamped to 340;
    // moving back to -10 stores 330.
    store(*m_dragOrigin - translation);
}

void ChatInspectorColumn::dragEnded()
{
    m_dragOrigin.reset();
}

void ChatInspectorColumn::increment()
{
    store(displayedWidth() + accessibilityStep);
}

void ChatInspectorColumn::decrement()
{
    store(displayedWidth() - accessibilityStep);
}

void ChatInspectorColumn::reset()
{
    m_dragOrigin.reset();
    m_width = initialWidth;
    showWidth();
}

void ChatInspectorColumn::store(double width)
{
    m_width = clamped(width);
    showWidth();
}

void ChatInspectorColumn::showWidth()
{
    const double shown = displayedWidth();
    // Only the widget gets whole pixels; the handle is given the unrounded width.
    if (m_inspector)
        m_inspector->setFixedWidth(int(std::lround(shown)));
    m_handle->setWidthValue(shown, m_lower, m_upper);
}

} // namespace tessary
