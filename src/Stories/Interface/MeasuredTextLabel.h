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
    // The label fills its document again for each new text, when it is next measured or painted,
    // and makes a new one whenever its text becomes selectable: each filling is spaced before it
    // is laid out. False when the text has no document to space.
    bool spaceDocument() const;
    // Around the label's own painting, which lays its document out again after a new text or
    // width: once, at the width it gives. True after a painting that found its document not laid
    // out: it is laid out then, to be painted again.
    void prepareDocumentPaint();
    bool finishDocumentPaint();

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
    mutable QString m_spacedText; // the text last seen measured or painted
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
