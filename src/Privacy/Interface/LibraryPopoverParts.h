#pragma once

#include "ScaledTextStyleFont.h"

#include <QColor>
#include <QString>

class QFont;
class QFrame;
class QLabel;
class QPainter;
class QLineEdit;
class QPalette;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tessary::libraryPopover {

// The red of a failure line, for the palette's light or dark look.
QColor errorRed(const QPalette &palette);
// A wrapping label of plain text in the style.
QLabel *plainText(const QString &text, TextStyle style, QWidget *parent);

// The caption style at the scale of a row button's body text, for its second lines.
QFont captionFont(const QWidget &button);
// The dotted frame of a row button that has the focus.
void paintFocusFrame(QPainter &painter, const QWidget &button);

// What every popover of saved items has below its title and notes: the name field with Save, a
// divider, the note for an empty list, the scrolling list of rows and the error line.
struct Parts {
    QLineEdit *name = nullptr;
    QPushButton *save = nullptr;
    QLabel *empty = nullptr;
    QScrollArea *list = nullptr;
    QWidget *rows = nullptr;
    QVBoxLayout *rowsLayout = nullptr;
    QWidget *errorRow = nullptr;
    QLabel *errorIcon = nullptr;
    QLabel *error = nullptr;
};

// Adds those parts to `layout`; object names start with `prefix` ("<prefix>-name" and so on).
Parts addParts(QFrame &popover, QVBoxLayout &layout, const QString &prefix, const QString &nameLabel,
               const QString &emptyText);

} // namespace tessary::libraryPopover
