#pragma once

#include <QProxyStyle>

namespace tessary {

// The platform style, with two changes:
// - the tool bar's extension icons are read when first drawn. Every QToolBar asks for one while
//   it is built, and reading it loads every image format plugin, so without this the main
//   window's first frame waited for them;
// - Fusion draws a check box's edge in the window colour made darker: faint on a light palette
//   (1.7:1) and all but gone on a dark one. It is drawn again halfway between the window and
//   its text, which stands out by 3:1 or more on either;
// - check boxes and radio buttons grow with their text: a window at twice the text size draws
//   them twice as large, as the desktop does at a larger font.
class ApplicationStyle final : public QProxyStyle {
    Q_OBJECT

public:
    ApplicationStyle();
    explicit ApplicationStyle(QStyle *base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace tessary
