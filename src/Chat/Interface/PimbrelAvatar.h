#pragma once

#include <QImage>
#include <QWidget>

namespace tessary {

// The persona's round picture with a light ring and a soft accent shadow. Decoration only:
// hidden from assistive technology, the rows around it carry the labels.
class PimbrelAvatar : public QWidget {
    Q_OBJECT

public:
    explicit PimbrelAvatar(qreal size, QWidget *parent = nullptr);

    qreal avatarSize() const { return m_size; }
    // The application's "PimbrelAvatar" artwork from the resources, or a null image when the
    // build carries none (then the circle is filled with the accent colour).
    static QImage artwork();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_size;
};

} // namespace tessary
