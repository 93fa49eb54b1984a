#pragma once

#include "MarkdownTable.h"

#include <QStringList>
#include <QWidget>

class QScrollArea;

namespace tessary {

class MarkdownTextView;

// The table as aligned monospaced text in a horizontally scrolling area on a code-coloured
// rounded background; shown when the grid's columns cannot all get their minimum width.
// Assistive technology reads "Columns: …" and one "Row n: …" text per row instead of the
// characters.
class MarkdownTableTextForm : public QWidget {
    Q_OBJECT

public:
    explicit MarkdownTableTextForm(QWidget *parent = nullptr);

    void setTable(const MarkdownTable &table, double textScale);
    QStringList accessibilityTexts() const { return m_accessibilityTexts; }

    MarkdownTextView *textView() const { return m_text; }
    QScrollArea *scrollArea() const { return m_scrollArea; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    MarkdownTextView *m_text;
    QScrollArea *m_scrollArea;
    QStringList m_accessibilityTexts;
};

} // namespace tessary
