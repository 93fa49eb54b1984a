#include "MeasuredTextLabel.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

// Gives each block of a text document `spacing` pixels more room below each of its lines.
void spaceLines(QTextDocument &document, qreal spacing, int from, int to)
{
    QTextBlockFormat format;
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(&document);
    cursor.setPosition(std::clamp(from, 0, document.characterCount() - 1));
    cursor.setPosition(std::clamp(to, 0, document.characterCount() - 1), QTextCursor::KeepAnchor);
    // One change for all the blocks: each block's own would lay the text out again.
    cursor.beginEditBlock();
    cursor.mergeBlockFormat(format);
    cursor.endEditBlock();
}

} // namespace

void MeasuredTextLabel::setLineSpacing(qreal spacing)
{
    m_lineSpacing = spacing;
    QObject::disconnect(m_spacing);
    m_spacedDocument = nullptr;
    spaceDocument();
    updateGeometry();
}

int MeasuredTextLabel::heightForWidth(int width) const
{
    const MeasureKey key{text(), font(), textInteractionFlags(), wordWrap(), margin(), indent(), contentsMargins()};
    if (key != m_measured) {
        m_measured = key;
        m_heights.clear();
    }
    for (const auto &[measuredWidth, height] : m_heights) {
        if (measuredWidth == width)
            return height;
    }
    const int height = spacedHeightForWidth(width);
    if (m_heights.size() == 4)
        m_heights.erase(m_heights.begin());
    m_heights.emplace_back(width, height);
    return height;
}

int MeasuredTextLabel::spacedHeightForWidth(int width) const
{
    const bool spaced = spaceDocument();
    const int height = QLabel::heightForWidth(width);
    return spaced && !text().isEmpty() ? height - int(std::ceil(m_lineSpacing)) : height;
}

void MeasuredTextLabel::paintEvent(QPaintEvent *event)
{
    spaceDocument();
    QLabel::paintEvent(event);
}

bool MeasuredTextLabel::spaceDocument() const
{
    if (m_lineSpacing <= 0)
        return false;
    auto *document = findChild<QTextDocument *>();
    if (!document)
        return false;
    const bool fresh = document != m_spacedDocument;
    if (fresh) {
        m_spacedDocument = document;
        const qreal spacing = m_lineSpacing;
        QObject::disconnect(m_spacing);
        m_spacing =
            connect(document, &QTextDocument::contentsChange, document, [document, spacing](int from, int, int added) {
                spaceLines(*document, spacing, from, from + added);
            });
    }
    // The label fills its document with a new text as it next measures or paints, then gives it
    // its width. Filling it and spacing its lines would each lay the whole text out on the page
    // it had: without a page they lay out nothing, and the width the label gives is the one
    // layout. A document already holding the text only has its lines spaced.
    if (fresh || text() != m_spacedText) {
        if (document->toPlainText() != text())
            document->setPageSize(QSizeF(0, 0));
        else if (fresh)
            spaceLines(*document, m_lineSpacing, 0, document->characterCount());
    }
    m_spacedText = text();
    return true;
}

QSize WrappedTextLabel::sizeHint() const
{
    const int laidOut = contentsRect().width();
    return {laidOut > 0 ? laidOut : fontMetrics().averageCharWidth() * 40, fontMetrics().lineSpacing()};
}

QSize WrappedTextLabel::minimumSizeHint() const
{
    return {0, fontMetrics().lineSpacing()};
}

} // namespace tessary
