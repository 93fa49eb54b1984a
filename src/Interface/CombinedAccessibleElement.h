#pragma once

#include <QAccessible>

class QWidget;

namespace tessary {

// Makes a widget one accessibility element: assistive technology reads its accessible name
// and none of its children (the labels and symbols it combines). Call before the widget is
// first shown.
void makeCombinedAccessibleElement(QWidget &widget, QAccessible::Role role = QAccessible::StaticText);

} // namespace tessary
