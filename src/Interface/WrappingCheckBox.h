#pragma once

#include <QCheckBox>

namespace tessary {

// A check box whose title wraps onto more lines when its column is narrower than the title, so
// a large text size shows the whole title instead of cutting it. Its accessible name stays the
// title, and the whole title is its click target.
class WrappingCheckBox final : public QCheckBox {
public:
    explicit WrappingCheckBox(const QString &title, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool hitButton(const QPoint &position) const override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Where the title starts, after the indicator and its gap.
    int titleOffset() const;
    QRect titleArea(int width, int height) const;
};

} // namespace tessary
