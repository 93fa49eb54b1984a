#include "RawResultBox.h"

#include "PimbrelTheme.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextOption>

#include <cmath>

namespace tessary {

RawResultBox::RawResultBox(QWidget *parent)
    : QWidget(parent)
    , m_edit(new QTextEdit(this))
{
    m_edit->setObjectName(QStringLiteral("tool-row-raw-text"));
    m_edit->setReadOnly(true);
    m_edit->setAcceptRichText(false);
    m_edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_edit->setLineWrapMode(QTextEdit::WidgetWidth);
    m_edit->document()->setDocumentMargin(0);
    m_edit->viewport()->setAutoFillBackground(false);
    m_edit->setAutoFillBackground(false);
    QPalette transparent = m_edit->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(transparent);

    m_measure.setDocumentMargin(0);
    QTextOption option = m_measure.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_measure.setDefaultTextOption(option);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void RawResultBox::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_edit->setPlainText(text);
    m_measure.setPlainText(text);
    invalidateMeasure();
}

QString RawResultBox::text() const
{
    return m_text;
}

void RawResultBox::setTextFont(const QFont &font)
{
    m_edit->setFont(font);
    m_edit->document()->setDefaultFont(font);
    m_measure.setDefaultFont(font);
    invalidateMeasure();
}

void RawResultBox::setMaximumBoxHeight(int height)
{
    if (height == m_maximumHeight)
        return;
    m_maximumHeight = height;
    invalidateMeasure();
}

void RawResultBox::invalidateMeasure()
{
    m_measuredWidth = -1;
    updateGeometry();
}

int RawResultBox::heightForWidth(int width) const
{
    const int textWidth = std::max(1, width - 2 * padding);
    if (textWidth != m_measuredWidth) {
        m_measure.setTextWidth(textWidth);
        m_measuredHeight = int(std::ceil(m_measure.size().height()));
        m_measuredWidth = textWidth;
    }
    return std::min(m_measuredHeight + 2 * padding, std::max(m_maximumHeight, 2 * padding + 1));
}

QSize RawResultBox::sizeHint() const
{
    const int width = this->width() > 2 * padding ? this->width() : 400;
    return {width, heightForWidth(width)};
}

QSize RawResultBox::minimumSizeHint() const
{
    return {2 * padding + 20, 2 * padding + 1};
}

void RawResultBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_edit->setGeometry(rect().adjusted(padding, padding, -padding, -padding));
}

void RawResultBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PimbrelTheme::codeBackground(palette()));
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

} // namespace tessary
