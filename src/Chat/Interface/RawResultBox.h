#pragma once

#include <QTextDocument>
#include <QWidget>

class QTextEdit;

namespace tessary {

// A tool's raw output as selectable monospaced text on the code surface: as tall as the text
// up to a limit, then scrolling. Long unbroken runs (encoded data, long URLs) wrap anywhere
// rather than widening the transcript.
class RawResultBox : public QWidget {
public:
    explicit RawResultBox(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    void setTextFont(const QFont &font);
    void setMaximumBoxHeight(int height);
    int maximumBoxHeight() const { return m_maximumHeight; }

    QTextEdit *textEdit() const { return m_edit; }
    // The text between two positions of the shown document (which shows long lines cut).
    QString sourceText(int from, int to) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int padding = 8;
    static constexpr int cornerRadius = 8;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void invalidateMeasure();

    QTextEdit *m_edit;
    QString m_text;
    // Shown positions of the line feeds that cut long lines, in order.
    QList<qsizetype> m_cuts;
    int m_maximumHeight = 260;
    // A copy of the text laid out off screen, to measure heights for widths the box has not
    // taken yet.
    mutable QTextDocument m_measure;
    mutable int m_measuredWidth = -1;
    mutable int m_measuredHeight = 0;
};

} // namespace tessary
