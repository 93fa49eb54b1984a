#include "ResearchViewParts.h"

#include "AppTextSizeModifier.h"
#include "LineCappedLabel.h"
#include "PimbrelTheme.h"
#include "SymbolIcon.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>

namespace tessary::researchview {

void setTone(QWidget &widget, Tone tone)
{
    if (tone == Tone::primary)
        return;
    QPalette palette = widget.palette();
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(tone == Tone::secondary ? 0.62f : 0.45f);
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

QLabel *textLabel(QWidget *parent, const QString &text, TextStyle style, std::optional<QFont::Weight> weight, Tone tone,
                  std::optional<FontDesign> design)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    ScaledTextStyleFont::apply(*label, style, weight, design);
    setTone(*label, tone);
    return label;
}

LineCappedLabel *cappedTextLabel(QWidget *parent, const QString &text, int maximumLines, TextStyle style,
                                 std::optional<QFont::Weight> weight, Tone tone)
{
    auto *label = new LineCappedLabel(text, maximumLines, parent);
    ScaledTextStyleFont::apply(*label, style, weight);
    setTone(*label, tone);
    return label;
}

QLabel *linkLabel(QWidget *parent, const QString &text, const QUrl &url, TextStyle style,
                  std::optional<QFont::Weight> weight)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    const QString color = PimbrelTheme::link(parent ? parent->palette() : QPalette()).name();
    label->setText(QStringLiteral("<a style=\"color:%1; text-decoration:none\" href=\"#\">%2</a>")
                       .arg(color, text.toHtmlEscaped()));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    label->setAccessibleName(text);
    label->setAccessibleDescription(url.host());
    label->setToolTip(url.toDisplayString());
    QObject::connect(label, &QLabel::linkActivated, label, [url] { QDesktopServices::openUrl(url); });
    ScaledTextStyleFont::apply(*label, style, weight);
    return label;
}

QLabel *symbolLabel(QWidget *parent, const QString &symbol, TextStyle style)
{
    auto *label = new QLabel(parent);
    const double scale = parent ? AppTextSizeModifier::textScale(*parent) : 1.0;
    const int side = int(ScaledTextStyleFont::baseSize(style) * scale);
    const QIcon icon = symbolIcon(symbol);
    label->setPixmap(icon.pixmap(side + 2, side + 2));
    label->setFixedWidth(side + 6);
    label->setAlignment(Qt::AlignCenter);
    label->setVisible(!icon.isNull());
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(0.15f);
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    return line;
}

} // namespace tessary::researchview
