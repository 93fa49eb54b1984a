/*
 * Turns a text style, a symbol name or a palette into the font, icon, pixmap or colour that a view
 * paints with. Fonts take their size from pixelSize, and tinted pixmaps take their shape from
 * symbol. No state is kept besides the constant name table, so a result does not follow a later
 * change of scale, palette or pixel ratio.
 */
#include "ToolViewStyle.h"

#include <QLabel>

#include "MarkdownRenderer.h"

#include <QFontDatabase>
#include <QHash>
#include <QPainter>

#include <QImage>

#include <cmath>

namespace tessary {

// The product is rounded to the nearest pixel: a headline at 1.25, if the clamp keeps that scale,
// gives 13 * 1.25 = 16.25, so 16. The floor of 1 is there because QFont takes no pixel size of
// zero or less.
int ToolViewStyle::pixelSize(Text style, double textScale)
{
    int base = 10;
    switch (style) {
    case Text::caption:
    case Text::caption2:
        base = 10;
        break;
    case Text::smallControl:
        base = 11;
        break;
    case Text::headline:
        base = 13;
        break;
    case Text::title2:
        base = 17;
        break;
    }
    return std::max(1, int(std::lround(base * MarkdownRenderer::clampedScale(textScale))));
}

QFont ToolViewStyle::font(const QFont &base, Text style, double textScale, bool semibold, bool monospaced)
{
    QFont font = base;
    // Only the families change, so the base font's other attributes, such as italics, carry over.
    if (monospaced)
        font.setFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    font.setPixelSize(pixelSize(style, textScale));
    font.setWeight(style == Text::headline ? QFont::Bold : (semibold ? QFont::DemiBold : QFont::Normal));
    return font;
}

QIcon ToolViewStyle::symbol(const QString &name)
{
    // Symbolic icons of the freedesktop naming scheme, present in Adwaita and Breeze.
    static const QHash<QString, QString> themeNames{
        {QStringLiteral("wrench.and.screwdriver"), QStringLiteral("applications-engineering-symbolic")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("cloud.sun"), QStringLiteral("weather-few-clouds-symbolic")},
        {QStringLiteral("cloud.sun.fill"), QStringLiteral("weather-few-clouds-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic-symbolic")},
        {QStringLiteral("link"), QStringLiteral("insert-link-symbolic")},
        {QStringLiteral("checkmark.square"), QStringLiteral("checkbox-checked-symbolic")},
    };
    // A name missing from the table gives an empty string, which becomes a null icon without a
    // theme lookup.
    const QString themeName = themeNames.value(name);
    return themeName.isEmpty() ? QIcon() : QIcon::fromTheme(themeName);
}

QPixmap ToolViewStyle::tintedSymbol(const QString &name, const QColor &color, int side, qreal devicePixelRatio)
{
    const QIcon icon = symbol(name);
    if (icon.isNull())
        return {};
    QImage image = icon.pixmap(QSize(side, side), devicePixelRatio).toImage();
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // Keep the symbol's shape, replace its colour.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // The size is in device pixels but the painter works in logical ones: at a ratio of 2, a
        // 32-pixel image spans 16 logical units, so the rectangle overshoots and is clipped.
        painter.fillRect(QRect(QPoint(0, 0), image.size()), color);
    }
    // The painter's scope has closed, so nothing is painting on the image when it is moved from.
    return QPixmap::fromImage(std::move(image));
}

QLabel *ToolViewStyle::plainLabel(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QColor ToolViewStyle::secondary(const QPalette &palette)
{
    // The Active group is named so that the colour stays the same when the window loses focus.
    return palette.color(QPalette::Active, QPalette::PlaceholderText);
}

QColor ToolViewStyle::failure(const QPalette &palette)
{
    const bool dark = palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
    return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

} // namespace tessary
