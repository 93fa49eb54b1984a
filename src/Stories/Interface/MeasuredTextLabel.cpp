#include "MeasuredTextLabel.h"

#include <QCoreApplication>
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
    // A change of formats only (the label sets its frame's margins as it lays out) leaves the
    // blocks spaced: merging again would lay the text out once more.
    bool spaced = true;
    for (QTextBlock block = document.findBlock(from); spaced && block.isValid() && block.position() <= to;
         block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        spaced = format.lineHeightType() == QTextBlockFormat::LineDistanceHeight && format.lineHeight() == spacing;
    }
    if (spaced)
        return;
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
    if (!spaceDocument() || textFormat() != Qt::PlainText)
        return QLabel::heightForWidth(width);
    // The label would lay its own document out three times for each height asked (at the width
    // it has, at the one asked, and back): a document of the measures' own is laid out once, as
    // the label's is when painted.
    static QPointer<QTextDocument> measuring;
    static MeasuredText filled;
    if (!measuring) {
        measuring = new QTextDocument(qApp);
        measuring->setUndoRedoEnabled(false);
        measuring->setDocumentMargin(0);
        filled = {};
    }
    const MeasuredText wanted{text(), font(), alignment() & Qt::AlignHorizontal_Mask, wordWrap()};
    if (wanted != filled) {
        // Without a page neither the filling nor the spacing lays anything out.
        measuring->setPageSize(QSizeF(0, 0));
        measuring->setDefaultFont(wanted.font);
        QTextOption option;
        option.setAlignment(wanted.alignment);
        option.setWrapMode(wanted.wordWrap ? QTextOption::WordWrap : QTextOption::ManualWrap);
        measuring->setDefaultTextOption(option);
        measuring->setPlainText(wanted.text);
        spaceLines(*measuring, m_lineSpacing, 0, measuring->characterCount());
        filled = wanted;
    }
    if (minimumWidth() > 0)
        width = std::max(width, minimumWidth());
    const QMargins contents = contentsMargins();
    const int extra = 2 * margin();
    measuring->setTextWidth(wordWrap() ? std::max(0, width - extra - contents.left() - contents.right()) : -1);
    int height = int(std::ceil(measuring->size().height())) + extra + contents.top() + contents.bottom();
    height = std::max(height, minimumHeight());
    return text().isEmpty() ? height : height - int(std::ceil(m_lineSpacing));
}

void MeasuredTextLabel::paintEvent(QPaintEvent *event)
{
    prepareDocumentPaint();
    paintLabel(event);
}

void MeasuredTextLabel::prepareDocumentPaint()
{
    if (!spaceDocument())
        return;
    // Without a page, filling the document, setting its options and spacing its lines lay
    // nothing out.
    const int width = contentsRect().width();
    if (width != m_paintedWidth || text() != m_paintedText) {
        m_paintedWidth = width;
        m_paintedText = text();
        m_spacedDocument->setPageSize(QSizeF(0, 0));
    }
}

void MeasuredTextLabel::paintLabel(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    QTextDocument *document = m_spacedDocument.data();
    if (!document || document->pageSize() != QSizeF(0, 0))
        return;
    // The label found nothing to lay out again.
    document->setTextWidth(std::max(0, contentsRect().width() - 2 * margin()));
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
        // The label fills its document again for each new text.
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
