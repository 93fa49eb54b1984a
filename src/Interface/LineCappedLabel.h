#pragma once

#include <QWidget>

namespace tessary {

// `text` wrapped at `width` into at most `maximumLines` lines; the last one elided when text is
// left over. Line breaks in the text start new lines. Nothing for a width or cap under 1.
QStringList cappedTextLines(const QString &text, const QFont &font, int width, int maximumLines);

// Plain text wrapped to the width it is given and cut off after a number of lines, the last
// shown line ending in an ellipsis. Its height follows its width; its accessible name is the
// whole text, so nothing cut off is lost to a screen reader.
class LineCappedLabel final : public QWidget {
    Q_OBJECT

public:
    LineCappedLabel(const QString &text, int maximumLines, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int maximumLines() const { return m_maximumLines; }
    // The lines drawn at the current width.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_text;
    int m_maximumLines;
};

} // namespace tessary
