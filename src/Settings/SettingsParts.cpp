#include "SettingsParts.h"

#include "PimbrelTheme.h"
#include "SymbolIcon.h"

#include <QDesktopServices>
#include <QLabel>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tessary::settingsParts {

QLabel *plainLabel(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, style);
    return label;
}

QLabel *sectionHeader(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, TextStyle::headline, parent);
    label->setAccessibleName(text);
    return label;
}

QLabel *captionText(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, TextStyle::caption, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QPushButton *button(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    b->setAutoDefault(false);
    ScaledTextStyleFont::apply(*b, TextStyle::body);
    return b;
}

QPushButton *linkButton(const QString &text, const QString &objectName, const QUrl &url, QWidget *parent)
{
    auto *link = new QPushButton(text, parent);
    link->setObjectName(objectName);
    link->setFlat(true);
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    link->setAccessibleDescription(u"Opens in your web browser."_s);
    QObject::connect(link, &QPushButton::clicked, link, [url] { QDesktopServices::openUrl(url); });
    return link;
}

void styleLink(QPushButton &link, const QPalette &palette)
{
    const QString sheet = u"QPushButton { border: none; padding: 0; text-align: left; color: %1; }"_s.arg(
        palette.color(QPalette::Link).name());
    // Polishing again costs a relayout, so only a changed sheet is set.
    if (link.styleSheet() != sheet)
        link.setStyleSheet(sheet);
}

QColor errorColor(const QPalette &palette)
{
    return PimbrelTheme::isDark(palette) ? QColor(0xff, 0x69, 0x61) : QColor(0xd7, 0x00, 0x15);
}

QColor warningColor(const QPalette &palette)
{
    return PimbrelTheme::isDark(palette) ? QColor(0xff, 0xb3, 0x40) : QColor(0xb2, 0x52, 0x00);
}

void setTextColor(QWidget &widget, const QColor &color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

QPixmap tintedSymbol(const QString &symbol, const QColor &color, int side, qreal devicePixelRatio)
{
    const QIcon icon = symbolIcon(symbol);
    if (icon.isNull())
        return {};
    QImage image = icon.pixmap(QSize(side, side), devicePixelRatio).toImage();
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(QPoint(0, 0), image.size()), color);
    }
    return QPixmap::fromImage(std::move(image));
}

QProgressBar *busyIndicator(QWidget *parent)
{
    auto *progress = new QProgressBar(parent);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(48);
    progress->setMaximumHeight(10);
    return progress;
}

QWidget *symbolCaption(const QString &symbol, const QString &text, QWidget *parent)
{
    auto *pair = new QWidget(parent);
    auto *layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *icon = new QLabel(pair);
    QLabel *label = plainLabel(text, TextStyle::caption, pair);
    label->setForegroundRole(QPalette::PlaceholderText);
    const int side = label->fontMetrics().height();
    icon->setPixmap(
        tintedSymbol(symbol, pair->palette().color(QPalette::PlaceholderText), side, pair->devicePixelRatioF()));
    // The symbol keeps its size beside the text; a long caption wraps rather than widening its row.
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label->setWordWrap(true);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    pair->setAccessibleName(text);
    return pair;
}

} // namespace tessary::settingsParts
