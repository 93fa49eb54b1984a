#pragma once

#include <QAccessible>

class QWidget;

namespace tessary {

// Makes a widget one accessibility element: assistive technology reads its accessible name
// and none of its children (the labels and symbols it combines). Call before the widget is
// first shown.
void makeCombinedAccessibleElement(QWidget &widget, QAccessible::Role role = QAccessible::StaticText);
// For an element whose own interface leaves its children out as such an element's does.
void noteCombinedAccessibleElement(QWidget &widget);
// Whether the widget is one of the parts such an element combines, which the tree leaves out.
bool isInsideCombinedAccessibleElement(const QWidget &widget);

} // namespace tessary
