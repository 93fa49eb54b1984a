#pragma once

#include "MarkdownRenderer.h"
#include "MarkdownTablePart.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QProgressBar;
class QVBoxLayout;

namespace tessary {

class MarkdownTableView;
class MarkdownTextView;
class SegmentColumn;

// The thin accent bar after a streaming reply's text. It blinks between full opacity and a
// quarter unless reduce motion is on.
class StreamingCursor : public QWidget {
    Q_OBJECT

public:
    explicit StreamingCursor(QWidget *parent = nullptr);

    void setTextScale(double textScale);
    void setReduceMotion(bool reduceMotion);
    qreal opacity() const { return m_opacity; }
    bool isBlinking() const;

    // 2 wide, 16 × the unclamped text scale high.
    static QSizeF cursorSize(double textScale);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startCursorBlink();
    void stepCursorBlink();
    void stopCursorBlink();

    double m_textScale = 1;
    bool m_reduceMotion = false;
    qreal m_opacity = 1;
    QTimer m_blink;
    QElapsedTimer m_blinkClock;
};

// The body of a chat message: its markdown rendered as text views, with each pipe table as a
// table view; while a reply streams, a "Thinking…" placeholder before any text and a blinking
// cursor after it. Streamed updates are coalesced: the text is re-rendered at most once per
// screen frame, and the last update is always rendered.
//
// The reply is parsed into blocks, a long block cut into pieces of a few thousand characters,
// and the pieces are grouped into segments, each shown by one view. While a reply streams only
// its last two pieces are parsed, styled and laid out again; in a transcript, the views of
// segments far from what is shown are made from the text when they come near and dropped again.
class MessageContentView : public QWidget {
    Q_OBJECT

public:
    explicit MessageContentView(QWidget *parent = nullptr);

    void setContent(const QString &content, bool isStreaming);
    // Shows a reply that streams from `text`, which grows only at its end: it is read there
    // whenever it is needed and never copied (a copy would make its next growth copy it all).
    // A later setContent shows a fixed text again.
    void setStreamingText(std::shared_ptr<const QString> text);
    const QString &content() const { return m_streamingText ? *m_streamingText : m_content; }
    bool isStreaming() const { return m_isStreaming; }

    // Used unclamped for the cursor height and the segment spacing.
    void setTextScale(double textScale);
    double textScale() const { return m_textScale; }
    void setReduceMotion(bool reduceMotion);

    // Renders a pending update now.
    void flush();
    bool hasPendingRender() const { return m_pending; }
    // How many times the markdown was rendered into views; for tests and benchmarks.
    int renderCount() const { return m_renderCount; }

    bool isShowingPlaceholder() const;
    StreamingCursor *cursor() const { return m_cursor; }
    // The views of the segments that have one now, in order: a MarkdownTextView or a
    // MarkdownTableView. Outside a transcript every segment has its view.
    QList<QWidget *> segmentViews() const;
    int segmentCount() const { return int(m_segmentInfo.size()); }
    // The view of segment `index`, or null while it has none.
    QWidget *segmentView(int index) const;
    // What segment `index` shows, whether or not it has a view now.
    MarkdownRenderer::Segment segment(int index) const;
    QLabel *placeholderLabel() const { return m_placeholderLabel; }
    qreal segmentSpacing() const;

    // Its layout's hint, without the height at the hinted width, which would lay the whole text
    // out at a width it is never shown at; its height comes from heightForWidth.
    QSize sizeHint() const override;

    // The screen's frame time, 1000 / refresh rate milliseconds (60 Hz when unknown).
    int frameInterval() const;

    // Source characters a piece of a long block holds at most (about; a piece ends at a line).
    static constexpr qsizetype pieceCharacters = 2000;

private:
    QStringView text() const { return content(); }
    // How much of the text shown is known to begin `content` too.
    qsizetype unchangedPrefix(QStringView content, bool isStreaming) const;
    void showText(bool isStreaming);
    void scheduleRender();
    void render();
    // False when every segment kept its size.
    bool renderSegments();
    // The block a unit shows, parsed again from its source.
    MarkdownRenderer::Block unitBlock(qsizetype unit) const;
    MarkdownAttributedString segmentText(int index) const;
    QWidget *makeSegmentView(int index);
    MarkdownTextView *newTextView() const;
    // A segment's height at a width without making or laying out its view.
    int estimatedHeight(int index, int width) const;
    // Where a table segment stands in its table cut in pieces, with the table's columns: for
    // the grid the widest its pieces measured while they had views, for the text form the
    // widest of all its pieces.
    MarkdownTablePart tablePart(int index) const;
    // Scrolls every piece of the scrolled piece's table to the same place.
    void scrollTableSideways(const MarkdownTableView &scrolled, int value);
    // Notes the grid measure of a table segment's view.
    void measureTablePart(int index, const MarkdownTableView &view);
    // Gives every table view its part again; the segments from the first one that changed are
    // measured again. False when none changed.
    bool refreshTableParts();

    QString m_content;
    std::shared_ptr<const QString> m_streamingText;
    bool m_isStreaming = false;
    double m_textScale = 1;
    bool m_reduceMotion = false;

    bool m_pending = false;
    int m_renderCount = 0;
    QElapsedTimer m_sinceRender;
    qint64 m_lastRenderDuration = 0;
    QTimer m_frameTimer;

    // The pieces the segments show, in order, so that a reply growing at its end renders only
    // what its new text can change. They hold where their source lies, not their text.
    // What only some units have: kept apart, as a long reply of small blocks has many units.
    struct UnitExtra {
        // Pieces of a cut block: where parsing resumes.
        MarkdownRenderer::Resume resume;
        // A table piece's columns in characters, as its text form measures them, and in
        // points, as its grid measured them when it last had a view.
        QList<qsizetype> textColumns;
        QList<qreal> gridColumns;
    };
    struct Unit {
        qsizetype start = 0; // where its source begins in the content
        qsizetype end = 0;   // where the next one's begins
        std::shared_ptr<UnitExtra> extra;
        bool table = false;
        bool continues = false;
        int segment = 0;
        qsizetype segmentEnd = 0; // where it ends in its segment's styled text
        qsizetype characters = 0; // of its styled text
        qsizetype lines = 0;      // line feeds in its styled text, or a table's rows

        MarkdownRenderer::Resume resume() const { return extra ? extra->resume : MarkdownRenderer::Resume{}; }
    };
    struct SegmentInfo {
        qsizetype firstUnit = 0;
        bool table = false;
        bool joined = false; // goes on from the segment before
        qsizetype characters = 0;
        qsizetype lines = 0;
    };
    void addToSegment(const Unit &unit);
    QList<Unit> m_units;
    QList<SegmentInfo> m_segmentInfo;
    bool m_tablePartsQueued = false;
    // Leading characters of the content known to be as they were at the last render.
    qsizetype m_unchanged = 0;
    qsizetype m_renderedSize = 0;
    double m_renderedScale = 0;

    QHBoxLayout *m_row = nullptr;
    SegmentColumn *m_segments = nullptr;
    QWidget *m_placeholder = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_placeholderLabel = nullptr;
    StreamingCursor *m_cursor = nullptr;
};

} // namespace tessary
