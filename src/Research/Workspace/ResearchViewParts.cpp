#include "ResearchViewParts.h"

#include "AppTextSizeModifier.h"
#include "LineCappedLabel.h"
#include "PimbrelTheme.h"
#include "SymbolIcon.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

#include <functional>

namespace tessary::researchview {

namespace {

// Runs `apply` now and each time the window's text size reaches the widget as a new font.
class TextSizeFollower final : public QObject {
public:
    TextSizeFollower(QWidget &widget, std::function<void()> apply)
        : QObject(&widget)
        , m_widget(widget)
        , m_apply(std::move(apply))
    {
        m_apply();
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_widget && (event->type() == QEvent::FontChange || event->type() == QEvent::ParentChange))
            m_apply();
        return false;
    }

private:
    QWidget &m_widget;
    std::function<void()> m_apply;
};

} // namespace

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

ShrinkingButton::ShrinkingButton(const QIcon &icon, const QString &text, QWidget *parent)
    : QPushButton(icon, text, parent)
{
    // A push button never gets less than its full size otherwise.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setToolTip(text);
}

QSize ShrinkingButton::minimumSizeHint() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    const QSize content(option.iconSize.width() + 4, std::max(option.iconSize.height(), fontMetrics().height()));
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
}

void ShrinkingButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    if (!showsText())
        option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
}

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setLink(const QUrl &url)
{
    m_link = url;
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(url.host());
    setToolTip(url.toDisplayString());
    QPalette colors = palette();
    colors.setColor(QPalette::WindowText, PimbrelTheme::link(colors));
    setPalette(colors);
}

int WrappingLabel::layOut(QTextLayout &layout, int width) const
{
    // Line ends in the text start new lines.
    QString laidOut = text();
    laidOut.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    laidOut.replace(QLatin1Char('\r'), QChar::LineSeparator);
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(laidOut);
    layout.setFont(font());
    QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int lineSpacing = fontMetrics().lineSpacing();
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, lines * lineSpacing));
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QStringList WrappingLabel::linesAt(int width) const
{
    QTextLayout layout;
    layOut(layout, width);
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines.append(layout.text().mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed());
    }
    return lines;
}

int WrappingLabel::heightForWidth(int width) const
{
    if (text().isEmpty())
        return 0;
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    const int lines = layOut(layout, width - margins.left() - margins.right());
    return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize WrappingLabel::sizeHint() const
{
    // As wide as the text on one line, up to a readable column; the height follows the width.
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    int natural = 0;
    for (const QString &line : text().split(QLatin1Char('\n')))
        natural = std::max(natural, metrics.horizontalAdvance(line) + 1);
    const int width = std::min(natural, metrics.averageCharWidth() * 60) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width =
        std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 4 + margins.left() + margins.right());
    return {width, text().isEmpty() ? 0 : fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    QTextLayout layout;
    const int lines = layOut(layout, area.width());
    const int height = lines * fontMetrics().lineSpacing();
    int top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += std::max(0, (area.height() - height) / 2);
    else if (alignment() & Qt::AlignBottom)
        top += std::max(0, area.height() - height);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    layout.draw(&painter, QPointF(area.left(), top));
    if (!m_link.isEmpty() && hasFocus()) {
        QPen ring(palette().color(QPalette::Active, QPalette::Highlight), 2);
        painter.setPen(ring);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
}

void WrappingLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_link.isEmpty() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        QDesktopServices::openUrl(m_link);
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void WrappingLabel::keyPressEvent(QKeyEvent *event)
{
    if (!m_link.isEmpty()
        && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        QDesktopServices::openUrl(m_link);
        return;
    }
    QLabel::keyPressEvent(event);
}

QLabel *textLabel(QWidget *parent, const QString &text, TextStyle style, std::optional<QFont::Weight> weight, Tone tone,
                  std::optional<FontDesign> design)
{
    auto *label = new WrappingLabel(text, parent);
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
    auto *label = new WrappingLabel(text, parent);
    label->setLink(url);
    label->setAccessibleName(text);
    ScaledTextStyleFont::apply(*label, style, weight);
    return label;
}

QLabel *symbolLabel(QWidget *parent, const QString &symbol, TextStyle style)
{
    auto *label = new QLabel(parent);
    const QIcon icon = symbolIcon(symbol);
    label->setAlignment(Qt::AlignCenter);
    label->setVisible(!icon.isNull());
    new TextSizeFollower(*label, [label, icon, style] {
        const int side = int(ScaledTextStyleFont::baseSize(style) * AppTextSizeModifier::textScale(*label));
        label->setPixmap(icon.pixmap(QSize(side + 2, side + 2), label->devicePixelRatioF()));
        label->setFixedWidth(side + 6);
    });
    return label;
}

void scaleSymbolWithText(QAbstractButton &button)
{
    new TextSizeFollower(button, [&button] {
        // As tall as the body text, and never under the usual 16.
        const int body = ScaledTextStyleFont::font(TextStyle::body, AppTextSizeModifier::textScale(button)).pixelSize();
        const int side = std::max(16, body);
        button.setIconSize(QSize(side, side));
    });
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
