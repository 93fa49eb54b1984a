#pragma once

#include "MarkdownAttributedString.h"
#include "MarkdownTextDocument.h"

#include <QUrl>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <tuple>

class QTextDocument;

namespace tessary {

// A light, selectable view of styled text: it paints a QTextDocument built from an attributed
// string and is no scroll area, so wheel events reach the transcript around it. Its height
// follows its width; its ideal width is the text's unwrapped width. Web links open in the
// browser when clicked.
class MarkdownTextView : public QWidget {
    Q_OBJECT

public:
    explicit MarkdownTextView(QWidget *parent = nullptr);
    ~MarkdownTextView() override;

    // Runs without a font of their own take the widget's font. False when the view keeps its
    // size, as with replaceTail.
    bool setText(const MarkdownAttributedString &text);
    // Keeps the first `from` characters and puts `tail` after them; the document is changed in
    // place, so only the blocks from there on are laid out again. False when a view placed by
    // its owner keeps its size: its text filled the width it is shown at before and after, and
    // is as tall. Its owner then tells whatever keeps its heights at other widths.
    bool replaceTail(qsizetype from, const MarkdownAttributedString &tail);
    // For a view that no layout holds, placed and measured by its owner: a change that keeps its
    // size tells no layout, and the owner goes by what the change returned. Any other view tells
    // its layout of every change, which may keep its size hint and heights at other widths.
    void setPlacedByOwner(bool placed) { m_placedByOwner = placed; }
    const MarkdownAttributedString &text() const { return m_text; }
    QString plainText() const { return m_text.text(); }

    // Extra space between lines, in device-independent pixels.
    void setLineSpacing(qreal spacing);
    // Space around the text, in device-independent pixels (fractions kept).
    void setPadding(qreal horizontal, qreal vertical);
    qreal horizontalPadding() const { return m_horizontalPadding; }
    qreal verticalPadding() const { return m_verticalPadding; }
    // Horizontal alignment of the lines; a vertical flag centres or bottom-aligns the text when
    // the view is taller than it.
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }
    void setWordWrap(bool wrap);
    // When false, clicked links are only reported through linkActivated.
    void setOpenExternalLinks(bool open) { m_openExternalLinks = open; }

    QString selectedText() const;
    bool hasSelectedText() const { return m_selectionAnchor != m_selectionPosition; }
    void selectAll();
    void clearSelection();

    // The unwrapped width of the text plus the horizontal padding.
    qreal idealWidth() const;
    // The height of the text wrapped at `width` (padding included), not rounded.
    qreal heightForWidthF(qreal width) const;
    // The link under a point of the widget, if any.
    QUrl linkAt(const QPoint &point) const;

    // Filled from the text when first needed: a view never measured nor shown costs no document.
    QTextDocument *document() const;
    // How many times its document was laid out at a new width (each time the whole text is
    // shaped again); for tests and benchmarks.
    int layoutCount() const { return m_layoutCount; }

    bool hasHeightForWidth() const override { return m_wrap; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void linkActivated(const QUrl &url);

protected:
    // For views made in great numbers (a table's cells): until such a view is painted or its
    // document is asked for, it is measured in one document shared by all of them, so that
    // thousands do not each hold a document and its layout; and it shows its parent's mouse
    // cursor until the mouse moves over it.
    struct OneOfMany {};
    MarkdownTextView(OneOfMany, QWidget *parent);

    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    MarkdownTextView(QWidget *parent, bool oneOfMany);
    // False when the view kept its size.
    bool rebuild(const MarkdownAttributedString *previous = nullptr);
    MarkdownTextDocument::Options documentOptions() const;
    // Puts the text from `from` on into the document in place, laying out and painting only what
    // that can change. None when the document cannot take it so; otherwise whether the view's
    // size may have changed.
    std::optional<bool> changeInPlace(qsizetype from);
    // After a change of the text: measured again, and painted again from `changedTop` (a view's
    // y) down, or whole. A view that keeps its size tells no layout.
    void textChanged(std::optional<int> changedTop = std::nullopt, bool sizeKept = false);
    // The height at the width a view placed by its owner is shown at, when its text is laid out
    // there and fills it (so the view's ideal width is past the shown one); none otherwise.
    std::optional<qreal> filledHeight() const;
    // The unwrapped width of the widest block, from the lines it is laid out in.
    qreal widestLaidOutBlock() const;
    // The top, in the view, of the lines a change of the text from `from` on can move or
    // change: that of the block holding `from`. None when the whole view may change.
    std::optional<int> changedLinesTop(qsizetype from) const;
    // The lines of the block holding `from` above the one holding the character before it, as
    // laid out before a change of the text from `from` on; none where such a change may move or
    // reshape them (text not read left to right, or of a script that joins or reorders).
    struct KeptLines {
        int blockPosition = -1;
        qreal blockTop = 0;
        QList<std::tuple<int, int, QRectF>> lines; // start, length and place in the block
    };
    KeptLines keptLines(qsizetype from) const;
    // `blockTop`, or the bottom of the kept lines when the change left them as they were.
    std::optional<int> changedTop(std::optional<int> blockTop, const KeptLines &kept) const;
    // Keeps the shaped glyphs of the last block, the one a streaming reply grows in: Qt drops
    // them once a block is laid out, and painting its lines after every token and at every
    // relayout would shape the whole paragraph again. At most two blocks in the program keep them.
    void keepLastBlockGlyphs();
    void releaseKeptGlyphs();
    void layoutToWidth(qreal textWidth) const;
    // The width the text is laid out at in a view this wide: -1 (unwrapped) when it does not wrap.
    qreal textWidthAt(qreal width) const;
    // The shared document holding the view's text laid out at `textWidth`, or null when the
    // view measures in its own.
    QTextDocument *sharedMeasuringDocument(qreal textWidth) const;
    QPointF textOrigin() const;
    // The view's height with `document` laid out as it is.
    qreal heightOf(QTextDocument &document) const;
    int positionAt(const QPoint &point) const;
    void copySelection() const;

    MarkdownAttributedString m_text;
    mutable std::unique_ptr<QTextDocument> m_document;
    // The document is behind the text until document() fills it.
    mutable bool m_documentStale = true;
    // The position of the block that keeps its glyphs, or -1.
    int m_glyphBlock = -1;
    qreal m_lineSpacing = 0;
    qreal m_horizontalPadding = 0;
    qreal m_verticalPadding = 0;
    Qt::Alignment m_alignment = Qt::AlignLeading | Qt::AlignTop;
    bool m_wrap = true;
    bool m_openExternalLinks = true;
    bool m_measuredInSharedDocument = false;
    bool m_placedByOwner = false;
    // Tells the shared measuring document which view's text it holds; new for every change.
    quint64 m_contentStamp = 0;
    mutable qreal m_idealWidth = -1;
    // The text's width and height laid out unwrapped, once known; -1 before.
    mutable qreal m_unwrappedTextWidth = -1;
    mutable qreal m_unwrappedHeight = 0;
    mutable qreal m_laidOutWidth = -2;
    mutable int m_layoutCount = 0;
    // Heights at the last few text widths; kept inline, as a long table has thousands of views.
    struct MeasuredHeight {
        qreal textWidth = -3;
        qreal height = 0;
    };
    mutable std::array<MeasuredHeight, 8> m_heights;
    mutable quint8 m_nextHeight = 0;
    // The last height asked for, the usual question again.
    mutable qreal m_lastHeightWidth = -3;
    mutable qreal m_lastHeight = 0;
    int m_selectionAnchor = 0;
    int m_selectionPosition = 0;
    bool m_selecting = false;
    bool m_dragged = false;
    QPoint m_pressPoint;
    QUrl m_pressedLink;
};

} // namespace tessary
