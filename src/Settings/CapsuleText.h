#pragma once

#include <QWidget>

namespace tessary {

// A short text on a filled capsule: badges beside model names. Drawn rather than a label so
// that it stays out of the accessibility tree; its owner already names what it shows.
class CapsuleText final : public QWidget {
    Q_OBJECT

public:
    CapsuleText(QString text, double fillOpacity, int horizontalPadding, int verticalPadding,
                QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    void setText(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_text;
    double m_fillOpacity;
    int m_horizontalPadding;
    int m_verticalPadding;
};

} // namespace tessary
