#pragma once

#include <QLabel>
#include <QMargins>

#include <utility>
#include <vector>

namespace tessary {

// A word-wrapped label that remembers the heights it measured. Layouts ask a wrapping label for
// its height at the same few widths many times while a window settles, and QLabel lays its text
// out again for every question. What it remembers is dropped as soon as anything its height
// depends on differs.
class WordWrapLabel : public QLabel {
public:
    explicit WordWrapLabel(QWidget *parent = nullptr);

    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    // Everything besides the width that the height depends on.
    struct Measure {
        QString text;
        QFont font;
        QMargins contents;
        int frame = 0;
        int margin = 0;
        int indent = -1;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::AutoText;
        bool wordWrap = true;
        int dpi = 0;
        bool operator==(const Measure &) const = default;
    };
    Measure current() const;

    mutable Measure m_measured;
    mutable std::vector<std::pair<int, int>> m_heights;
};

} // namespace tessary
