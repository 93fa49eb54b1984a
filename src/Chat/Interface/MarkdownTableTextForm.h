#pragma once

#include "MarkdownTable.h"
#include "MarkdownTablePart.h"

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
    // What assistive technology reads for a table: "Columns: …" then "Row n: …" per row. The
    // table view that owns the form hands it down, so that both read a table alike.
    using AccessibilityTexts = QStringList (*)(const MarkdownTable &table);

    explicit MarkdownTableTextForm(AccessibilityTexts accessibilityTexts, QWidget *parent = nullptr);

    // The text is made when the form is first shown or measured, the texts for assistive
    // technology when first asked for: a table shown as a grid never lays its text out.
    void setTable(const MarkdownTable &table, double textScale, const MarkdownTablePart &part = {});
    QStringList accessibilityTexts() const;

    MarkdownTextView *textView() const;
    QScrollArea *scrollArea() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fill() const;
    // Space above and below the text: a piece that another continues has none on that side.
    int marginAbove() const;
    int marginBelow() const;

    AccessibilityTexts m_accessibilityTextsOf;
    MarkdownTextView *m_text;
    QScrollArea *m_scrollArea;
    MarkdownTable m_table;
    double m_textScale = 1;
    MarkdownTablePart m_part;
    mutable bool m_filled = true;
    mutable bool m_accessibilityTextsStale = false;
    mutable QStringList m_accessibilityTexts;
};

} // namespace tessary
