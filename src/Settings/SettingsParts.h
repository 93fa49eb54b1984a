#pragma once

#include "ScaledTextStyleFont.h"

#include <QColor>
#include <QPixmap>
#include <QString>

class QLabel;
class QPalette;
class QPushButton;
class QWidget;

class QProgressBar;
class QWidget;

namespace tessary::settingsParts {

// A plain-text label in a text style.
QLabel *plainLabel(const QString &text, TextStyle style, QWidget *parent);
// A section's heading, read by a screen reader under its text.
QLabel *sectionHeader(const QString &text, QWidget *parent);
// Secondary text in the caption style, wrapped.
QLabel *captionText(const QString &text, QWidget *parent);
QPushButton *button(const QString &text, const QString &objectName, QWidget *parent);
// A borderless button drawn as a link that opens `url` in the browser.
QPushButton *linkButton(const QString &text, const QString &objectName, const QUrl &url, QWidget *parent);
// Gives a link button the link colour of `palette` (its page's, which is current when the page
// sees a palette change), which a borderless button would not take by itself.
void styleLink(QPushButton &link, const QPalette &palette);

// Red and orange that keep their contrast as small text on the light and dark window colour.
QColor errorColor(const QPalette &palette);
QColor warningColor(const QPalette &palette);
void setTextColor(QWidget &widget, const QColor &color);

// A symbol drawn in one colour.
QPixmap tintedSymbol(const QString &symbol, const QColor &color, int side, qreal devicePixelRatio);
// A small busy indicator, for a row that waits.
QProgressBar *busyIndicator(QWidget *parent);
// A symbol and a text, in the caption style and the secondary colour; read as the text.
QWidget *symbolCaption(const QString &symbol, const QString &text, QWidget *parent);

} // namespace tessary::settingsParts
