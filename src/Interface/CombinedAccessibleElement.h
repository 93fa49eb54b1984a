#pragma once

#include <QAccessible>

class QWidget;

namespace tessary {

// Makes a widget one accessibility element: assistive technology reads its accessible name
// and none of its children (the labels and symbols it combines). Call before the widget is
// first shown.
void makeCombinedAccessibleElement(QWidget &widget, QAccessible::Role role = QAccessible::StaticText);
// The description of such an element, for a text that changes on its own (a reading taken every
// few seconds): read when asked and never sent as a change, which a screen reader would have to
// take in however idle the app is.
void setLiveAccessibleDescription(QWidget &widget, const QString &description);
// For an element whose own interface leaves its children out as such an element's does.
void noteCombinedAccessibleElement(QWidget &widget);
// Whether the widget is one of the parts such an element combines, which the tree leaves out.
bool isInsideCombinedAccessibleElement(const QWidget &widget);

} // namespace tessary
