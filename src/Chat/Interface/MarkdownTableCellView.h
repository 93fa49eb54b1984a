#pragma once

#include "MarkdownTextView.h"

namespace tessary {

// One cell of a table's grid: selectable styled text padded inside its column, vertically
// centred in its row, with a hairline rule along the bottom between rows.
class MarkdownTableCellView : public MarkdownTextView {
    Q_OBJECT

public:
    MarkdownTableCellView(int row, int column, QWidget *parent = nullptr);

    int row() const { return m_row; }
    int column() const { return m_column; }
    bool isHeader() const { return m_row == 0; }

    void setBottomRule(bool shown);
    bool hasBottomRule() const { return m_bottomRule; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_row;
    int m_column;
    bool m_bottomRule = false;
};

} // namespace tessary
