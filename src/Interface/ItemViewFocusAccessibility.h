#pragma once

class QAbstractItemView;

namespace tessary {

// Tells screen readers of a view's current item each time the view gets the keyboard. Qt tells
// of the item the view makes current as the focus comes, and only then of the view itself, which
// is what a reader speaks: "List with 1 item", and Down on the only row says nothing. The item is
// told a turn later, after the view.
void tellCurrentItemOnFocus(QAbstractItemView &view);

} // namespace tessary
