#pragma once

#include "MarkdownRenderer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QAbstractAnimation;
class QHBoxLayout;
class QProgressBar;
class QVBoxLayout;

namespace tessary {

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
    void stopCursorBlink();

    double m_textScale = 1;
    bool m_reduceMotion = false;
    qreal m_opacity = 1;
    QAbstractAnimation *m_blink = nullptr;
};

// The body of a chat message: its markdown rendered as text views, with each pipe table as a
// table view; while a reply streams, a "Thinking…" placeholder before any text and a blinking
// cursor after it. Streamed updates are coalesced: the text is re-rendered at most once per
// screen frame, and the last update is always rendered.
class MessageContentView : public QWidget {
    Q_OBJECT

public:
    explicit MessageContentView(QWidget *parent = nullptr);

    void setContent(const QString &content, bool isStreaming);
    const QString &content() const { return m_content; }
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
    // One view per segment, in order: a MarkdownTextView or a MarkdownTableView.
    QList<QWidget *> segmentViews() const;
    QLabel *placeholderLabel() const { return m_placeholderLabel; }
    qreal segmentSpacing() const;

    // The screen's frame time, 1000 / refresh rate milliseconds (60 Hz when unknown).
    int frameInterval() const;

private:
    void scheduleRender();
    void render();
    void renderSegments();
    QWidget *textSegmentView(const MarkdownAttributedString &text, int position);
    // A segment view's height at a width without laying it out.
    int estimatedHeight(QWidget *view, int width) const;
    QWidget *tableSegmentView(const MarkdownTable &table, int position);

    QString m_content;
    bool m_isStreaming = false;
    double m_textScale = 1;
    bool m_reduceMotion = false;

    bool m_pending = false;
    int m_renderCount = 0;
    QElapsedTimer m_sinceRender;
    qint64 m_lastRenderDuration = 0;
    QTimer m_frameTimer;

    // The blocks the shown views were rendered from, so that a reply growing at its end renders
    // only what its new text can change.
    struct RenderedBlock {
        MarkdownRenderer::Block block;
        qsizetype start = 0;             // where its first line begins in the content
        MarkdownAttributedString styled; // empty for a table
        int segment = 0;
        qsizetype end = 0; // where it ends in its segment's text
    };
    QList<RenderedBlock> m_blocks;
    QString m_renderedContent;
    double m_renderedScale = 0;

    QHBoxLayout *m_row = nullptr;
    SegmentColumn *m_segments = nullptr;
    QWidget *m_placeholder = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_placeholderLabel = nullptr;
    StreamingCursor *m_cursor = nullptr;
};

} // namespace tessary
