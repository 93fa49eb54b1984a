#include "LineCappedLabel.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

namespace tessary {

QStringList cappedTextLines(const QString &text, const QFont &font, int width, int maximumLines)
{
    QStringList lines;
    if (width <= 0 || maximumLines <= 0 || text.isEmpty())
        return lines;
    // The layout breaks only at the Unicode line separator, so a text's own line ends become one.
    QString laidOut = text;
    laidOut.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    laidOut.replace(QLatin1Char('\r'), QChar::LineSeparator);
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetrics metrics(font);
    QTextLayout layout(laidOut, font);
    layout.beginLayout();
    while (lines.size() < maximumLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        if (lines.size() == maximumLines - 1 && end < laidOut.size()) {
            QString rest = laidOut.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines.append(metrics.elidedText(rest.simplified(), Qt::ElideRight, width));
            break;
        }
        QString shown = laidOut.mid(line.textStart(), line.textLength());
        shown.remove(QChar::LineSeparator);
        lines.append(shown.trimmed());
    }
    layout.endLayout();
    return lines;
}

LineCappedLabel::LineCappedLabel(const QString &text, int maximumLines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_maximumLines(maximumLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void LineCappedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QStringList LineCappedLabel::shownLines() const
{
    return cappedTextLines(m_text, font(), contentsRect().width(), m_maximumLines);
}

int LineCappedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const qsizetype lines =
        cappedTextLines(m_text, font(), width - margins.left() - margins.right(), m_maximumLines).size();
    return int(lines) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize LineCappedLabel::sizeHint() const
{
    // As wide as the text on one line, but never asking for more than a readable column; the
    // layout gives the width and the height follows it.
    const QFontMetrics metrics = fontMetrics();
    const int column = metrics.averageCharWidth() * 60;
    const QMargins margins = contentsMargins();
    const int natural = metrics.horizontalAdvance(m_text.simplified()) + 1;
    const int width = std::min(natural, column) + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

QSize LineCappedLabel::minimumSizeHint() const
{
    const int width = fontMetrics().averageCharWidth() * 8;
    return {width, m_text.isEmpty() ? 0 : fontMetrics().lineSpacing()};
}

void LineCappedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const int lineHeight = fontMetrics().lineSpacing();
    int top = area.top();
    for (const QString &line : shownLines()) {
        painter.drawText(QRect(area.left(), top, area.width(), lineHeight),
                         int(Qt::AlignLeading | Qt::AlignVCenter) | Qt::TextSingleLine, line);
        top += lineHeight;
    }
}

void LineCappedLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace tessary
