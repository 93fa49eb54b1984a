#pragma once

#include <QWidget>

namespace tessary::accessibleText {

// Every set of a name or description is an event on the accessibility bus, even when nothing
// changed; views that refresh often set them through these.
inline void setName(QWidget &widget, const QString &name)
{
    if (widget.accessibleName() != name)
        widget.setAccessibleName(name);
}

inline void setDescription(QWidget &widget, const QString &description)
{
    if (widget.accessibleDescription() != description)
        widget.setAccessibleDescription(description);
}

} // namespace tessary::accessibleText
