#pragma once

#include <QLabel>
#include <QPointer>

#include <utility>
#include <vector>

class QTextDocument;

namespace tessary {

// A label lays its whole text out for every height it is asked for a width, and Qt's layouts
// ask it many times, without a cache, whenever the layout around it changes. It answers from
// what it last measured for the same text, font and settings.
class MeasuredTextLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Room between its lines, in pixels. A label whose text can be selected lays it out in a text
    // document, which is given the spacing; one that lays out its own lines reads it here.
    void setLineSpacing(qreal spacing);
    qreal lineSpacing() const { return m_lineSpacing; }

    int heightForWidth(int width) const override;

protected:
    // The label's own measure, less the spacing below its last line.
    int spacedHeightForWidth(int width) const;
    void paintEvent(QPaintEvent *event) override;
    // Ties the spacing to the document the label lays its text out in, which it makes anew
    // whenever its text becomes selectable. False when the text has no document to space.
    bool spaceDocument() const;
    // After a new text or width, the label's painting fills its document, sets its options, its
    // frame's margins and its width, each laying the whole text out. Prepared, only the width
    // lays it out.
    void prepareDocumentPaint();
    // The label's own painting, laying the document out and painting again should the label not
    // have laid it out.
    void paintLabel(QPaintEvent *event);

private:
    struct MeasureKey {
        QString text;
        QFont font;
        Qt::TextInteractionFlags interaction;
        bool wordWrap = false;
        int margin = 0;
        int indent = 0;
        QMargins contents;
        bool operator==(const MeasureKey &) const = default;
    };
    // What a measuring document was last filled with.
    struct MeasuredText {
        QString text;
        QFont font;
        Qt::Alignment alignment;
        bool wordWrap = false;
        bool operator==(const MeasuredText &) const = default;
    };
    mutable MeasureKey m_measured;
    mutable std::vector<std::pair<int, int>> m_heights; // the widths last asked, oldest first
    qreal m_lineSpacing = 0;
    mutable QPointer<QTextDocument> m_spacedDocument;
    // The text and width last painted.
    QString m_paintedText;
    int m_paintedWidth = -1;
    mutable QMetaObject::Connection m_spacing;
};

// Word-wrapped text whose layouts take its height for the width they give. Its size hint is the
// width it has once laid out, so that the layouts ask for the height at the width the text is
// already broken for, and needs no layout of its own.
class WrappedTextLabel : public MeasuredTextLabel {
public:
    using MeasuredTextLabel::MeasuredTextLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace tessary
