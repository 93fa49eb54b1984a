#pragma once

#include <QWidget>

#include <optional>

namespace tessary {

// The strip between two resizable columns: 8 wide, a 1-wide separator line in the middle,
// the left-right resize cursor over all of it. It measures drags and forwards assistive
// adjustments; the column that owns it decides what the width becomes.
class ResizeHandle final : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripWidth = 8;

    explicit ResizeHandle(const QString &label, QWidget *parent = nullptr);

    // What assistive technologies read: the width in whole points and its bounds.
    void setWidthValue(double width, double lower, double upper);
    double widthValue() const { return m_width; }
    double lowerBound() const { return m_lower; }
    double upperBound() const { return m_upper; }
    // "300 points": the width rounded to a whole number, halves away from zero.
    QString valueText() const;
    static QString pointsText(double width);

    QSize sizeHint() const override;

Q_SIGNALS:
    // The pointer moved `translation` to the right of where the drag began (left is negative).
    void dragChanged(double translation);
    void dragEnded();
    // Assistive technologies adjust in steps, or set a width outright.
    void incrementRequested();
    void decrementRequested();
    void widthRequested(double width);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    double m_width = 0;
    double m_lower = 0;
    double m_upper = 0;
    std::optional<double> m_pressX;
    bool m_dragging = false;
};

} // namespace tessary
