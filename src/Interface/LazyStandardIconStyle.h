#pragma once

#include <QProxyStyle>

namespace tessary {

// The platform style, except that the tool bar's extension icons are read when first drawn.
// Every QToolBar asks for one while it is built, and reading it loads every image format
// plugin, so without this the main window's first frame waited for them.
class LazyStandardIconStyle final : public QProxyStyle {
    Q_OBJECT

public:
    LazyStandardIconStyle();

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

} // namespace tessary
