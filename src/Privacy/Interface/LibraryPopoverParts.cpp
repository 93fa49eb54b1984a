/*
 * Builds the widgets that popovers of saved items share and the text styling and focus drawing
 * their rows use. One call creates the whole block inside a given popover and layout and hands
 * back plain pointers, while Qt's parent chain owns the widgets. Nothing is connected, filled or
 * hidden here, so rows, error text and visibility are left to the caller.
 */
#include "LibraryPopoverParts.h"

#include "PimbrelTheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessary::libraryPopover {

QColor errorRed(const QPalette &palette)
{
    return PimbrelTheme::isDark(palette) ? QColor(0xff, 0x69, 0x61) : QColor(0xd7, 0x00, 0x15);
}

QLabel *plainText(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // A QLabel otherwise guesses the format, and text that looks like markup would be rendered
    // instead of shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, style);
    return label;
}

QFont captionFont(const QWidget &button)
{
    // The scale is recovered from the button's own font, so a body text at 1.5 times its base size
    // gives a caption at 1.5 times too. A font set in points reports a pixel size of -1, and the
    // negative scale then falls back to 1.0.
    const double scale = double(button.font().pixelSize()) / ScaledTextStyleFont::baseSize(TextStyle::body);
    return ScaledTextStyleFont::font(TextStyle::caption, scale > 0 ? scale : 1.0);
}

void paintFocusFrame(QPainter &painter, const QWidget &button)
{
    if (!button.hasFocus())
        return;
    painter.setPen(QPen(button.palette().color(QPalette::Highlight), 1, Qt::DotLine));
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so a 100 by 30
    // button needs a 99 by 29 rectangle to keep its right and bottom edges visible.
    painter.drawRect(button.rect().adjusted(0, 0, -1, -1));
}

Parts addParts(QFrame &popover, QVBoxLayout &layout, const QString &prefix, const QString &nameLabel,
               const QString &emptyText)
{
    Parts parts;
    auto *saveRow = new QHBoxLayout;
    parts.name = new QLineEdit(&popover);
    parts.name->setObjectName(prefix + QStringLiteral("-name"));
    parts.name->setPlaceholderText(nameLabel);
    parts.name->setAccessibleName(nameLabel);
    ScaledTextStyleFont::apply(*parts.name, TextStyle::body);
    saveRow->addWidget(parts.name, 1, Qt::AlignVCenter);
    parts.save = new QPushButton(QStringLiteral("Save"), &popover);
    parts.save->setObjectName(prefix + QStringLiteral("-save"));
    // Inside a dialog, an auto-default button could be pressed by Return while another widget has
    // the focus.
    parts.save->setAutoDefault(false);
    ScaledTextStyleFont::apply(*parts.save, TextStyle::body);
    saveRow->addWidget(parts.save, 0, Qt::AlignVCenter);
    layout.addLayout(saveRow);

    auto *divider = new QFrame(&popover);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout.addWidget(divider);

    parts.empty = plainText(emptyText, TextStyle::callout, &popover);
    parts.empty->setObjectName(prefix + QStringLiteral("-empty"));
    parts.empty->setForegroundRole(QPalette::PlaceholderText);
    layout.addWidget(parts.empty);

    parts.list = new QScrollArea(&popover);
    parts.list->setObjectName(prefix + QStringLiteral("-list"));
    parts.list->setFrameShape(QFrame::NoFrame);
    parts.list->setWidgetResizable(true);
    parts.list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area itself takes no focus, so tabbing goes straight to the rows.
    parts.list->setFocusPolicy(Qt::NoFocus);
    parts.rows = new QWidget(parts.list);
    parts.rowsLayout = new QVBoxLayout(parts.rows);
    parts.rowsLayout->setContentsMargins(0, 0, 0, 0);
    parts.rowsLayout->setSpacing(6);
    // The layout has to be on the rows widget before this call, or the widget may not show. The
    // scroll area owns the widget from here on.
    parts.list->setWidget(parts.rows);
    parts.list->viewport()->setAutoFillBackground(false);
    // Must follow setWidget, which turns background filling on for the widget it receives; the
    // popover's own background then shows through.
    parts.rows->setAutoFillBackground(false);
    layout.addWidget(parts.list);

    parts.errorRow = new QWidget(&popover);
    auto *errorLayout = new QHBoxLayout(parts.errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    parts.errorIcon = new QLabel(parts.errorRow);
    errorLayout->addWidget(parts.errorIcon, 0, Qt::AlignTop);
    parts.error = plainText(QString(), TextStyle::caption, parts.errorRow);
    parts.error->setObjectName(prefix + QStringLiteral("-error"));
    errorLayout->addWidget(parts.error, 1);
    layout.addWidget(parts.errorRow);
    return parts;
}

} // namespace tessary::libraryPopover
