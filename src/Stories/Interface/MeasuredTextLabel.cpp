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
    cursor.mergeBlockFormat(format);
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
    if (document != m_spacedDocument) {
        m_spacedDocument = document;
        const qreal spacing = m_lineSpacing;
        QObject::disconnect(m_spacing);
        m_spacing =
            connect(document, &QTextDocument::contentsChange, document, [document, spacing](int from, int, int added) {
                spaceLines(*document, spacing, from, from + added);
            });
        spaceLines(*document, spacing, 0, document->characterCount());
    }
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
