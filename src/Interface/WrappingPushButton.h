#pragma once

#include <QPushButton>

#include <vector>

namespace tessary {

// A push button whose title wraps onto more lines when its column is narrower than the title,
// so a large text size shows the whole title instead of clipping it. Its accessible name stays
// the title.
class WrappingPushButton final : public QPushButton {
public:
    explicit WrappingPushButton(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The icon's width and the gap after it; zero without an icon.
    int iconAdvance() const;
    // The title's area within `width` of button: its width and, wrapped, its height.
    QSize wrappedTitle(int width) const;
    // What the style adds around the contents.
    QSize chrome() const;

    // Titles as last wrapped: layouts ask for the height of each button at a width many times
    // whenever the layout around it changes, and the button paints from the same measure.
    struct Wrapped {
        QString text;
        QFont font;
        int available = 0;
        QSize size;
    };
    mutable std::vector<Wrapped> m_wrapped; // oldest first
};

} // namespace tessary
