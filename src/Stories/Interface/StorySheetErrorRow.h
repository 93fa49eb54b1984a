#pragma once

class QLabel;
class QWidget;

namespace tessary {

// A sheet's error line: the warning symbol, then `message` wrapping beside it. The row is made
// the message's parent; showing and hiding it is the sheet's.
QWidget *makeStorySheetErrorRow(QLabel *message, QWidget *parent);

} // namespace tessary
