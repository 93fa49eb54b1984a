#pragma once

#include "PrivateImageIdentity.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QPushButton;

namespace tessary {

class PrivateImageReveals;

// One of the user's images, drawn fitted into the widget, that stays blurred beyond
// recognition while masking is on, until it is revealed: here with its Reveal button, in
// another view of the same image, or all at once. While blurred it is hidden from assistive
// technology; only the Reveal button is there. A reveal made here is forgotten when masking
// ends, when another image is shown, and when the reveals are withdrawn.
class PrivateMaskedImage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int blurRadius = 28;

    explicit PrivateMaskedImage(PrivateImageReveals &reveals, QWidget *parent = nullptr);

    void setImage(const QImage &image, const PrivateImageIdentity &identity);
    const PrivateImageIdentity &identity() const { return m_identity; }
    // The masking flag as the view receives it.
    void setMasked(bool masked);
    bool isMasked() const { return m_masked; }
    // What assistive technology reads for the image while it shows.
    void setImageDescription(const QString &description);

    // Whether the image is blurred now.
    bool isConcealed() const;
    QPushButton *revealButton() const { return m_reveal; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void revealHere();
    void refresh();
    void placeRevealButton();

    QPointer<PrivateImageReveals> m_reveals;
    QImage m_image;
    // Made for the size shown when first painted there.
    QPixmap m_blurred;
    PrivateImageIdentity m_identity;
    QString m_description;
    bool m_masked = false;
    bool m_revealedHere = false;
    QPushButton *m_reveal;
};

} // namespace tessary
