/*
 * Draws an image either as it is or as a blurred pixmap with a button over it. Concealment is
 * computed on demand from the masking flag, a local reveal flag and the shared reveals, so a
 * change to one of them has to end in a refresh, which updates the button, the accessible name and
 * the painting together. The blur is made lazily while painting and cached until the image or its
 * size in device pixels changes.
 */
#include "PrivateMaskedImage.h"

#include "AccessibleText.h"

#include "PrivateImageReveals.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QPainter>
#include <QPushButton>

namespace tessary {

namespace {

// The image as shown at `size` pixels under an opaque blur of about `radius` of those pixels:
// shrunk until each pixel stands for a radius-sized patch, then smoothly scaled back up twice,
// which leaves no edge to recognise.
QPixmap blurred(const QImage &image, QSize size, qreal radius)
{
    if (image.isNull() || size.isEmpty())
        return {};
    // At 320 by 240 with radius 28 this gives 11 by 8 pixels. The lower bound of 1 keeps a side
    // shorter than the radius from becoming 0, which would make the scaled image null.
    const QSize small(qMax(1, int(size.width() / radius)), qMax(1, int(size.height() / radius)));
    // RGB32 has no alpha channel, so the result is opaque even for a transparent image.
    QImage reduced =
        image.convertToFormat(QImage::Format_RGB32).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QSize middle(qMax(2, small.width() * 4), qMax(2, small.height() * 4));
    QImage spread = reduced.scaled(middle, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(std::move(spread));
}

} // namespace

PrivateMaskedImage::PrivateMaskedImage(PrivateImageReveals &reveals, QWidget *parent)
    : QWidget(parent)
    , m_reveals(&reveals)
    , m_reveal(new QPushButton(symbolIcon(QStringLiteral("eye")), QStringLiteral("Reveal"), this))
{
    setObjectName(QStringLiteral("private-masked-image"));
    m_reveal->setObjectName(QStringLiteral("private-image-reveal"));
    m_reveal->setToolTip(QStringLiteral("Show this image"));
    m_reveal->setAccessibleName(QStringLiteral("Reveal hidden image"));
    m_reveal->setAutoDefault(false);
    ScaledTextStyleFont::apply(*m_reveal, TextStyle::body);
    connect(m_reveal, &QPushButton::clicked, this, &PrivateMaskedImage::revealHere);
    connect(&reveals, &PrivateImageReveals::revealedChanged, this, &PrivateMaskedImage::refresh);
    connect(&reveals, &PrivateImageReveals::allRevealedChanged, this, &PrivateMaskedImage::refresh);
    connect(&reveals, &PrivateImageReveals::epochChanged, this, [this] {
        // The local flag has to go first, because refresh reads it when deciding whether to
        // conceal.
        m_revealedHere = false;
        refresh();
    });
    // Masking starts off, so this first pass hides the button.
    refresh();
}

void PrivateMaskedImage::setImage(const QImage &image, const PrivateImageIdentity &identity)
{
    m_image = image;
    // The cache is checked by size alone, so a new image of equal size would otherwise be painted
    // with the previous image's blur.
    m_blurred = QPixmap();
    // New pixels under the same identity keep the reveal; a different identity starts concealed
    // again unless the shared reveals already include it.
    if (m_identity != identity) {
        m_identity = identity;
        m_revealedHere = false;
    }
    updateGeometry();
    refresh();
}

void PrivateMaskedImage::setMasked(bool masked)
{
    if (m_masked == masked)
        return;
    m_masked = masked;
    if (!masked)
        m_revealedHere = false;
    refresh();
}

void PrivateMaskedImage::setImageDescription(const QString &description)
{
    m_description = description;
    refresh();
}

bool PrivateMaskedImage::isConcealed() const
{
    // Once the reveals object is destroyed, the guarded pointer is null and only the local flag
    // can lift the blur.
    return m_masked && !m_revealedHere && !(m_reveals && m_reveals->isRevealed(m_identity));
}

QSize PrivateMaskedImage::sizeHint() const
{
    // The longer side becomes 320 whether the image shrinks or grows: 4000 by 3000 hints 320 by
    // 240, and 100 by 50 hints 320 by 160.
    return m_image.isNull() ? QSize(160, 120) : m_image.size().scaled(QSize(320, 320), Qt::KeepAspectRatio);
}

void PrivateMaskedImage::revealHere()
{
    // Set before the shared call so that a refresh triggered from there already sees the image as
    // revealed here.
    m_revealedHere = true;
    if (m_reveals)
        m_reveals->reveal(m_identity);
    refresh();
}

void PrivateMaskedImage::refresh()
{
    const bool concealed = isConcealed();
    m_reveal->setVisible(concealed);
    // Blurred, the image says nothing to assistive technology; the Reveal button speaks.
    accessibleText::setName(*this, concealed ? QString() : m_description);
    placeRevealButton();
    update();
}

void PrivateMaskedImage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeRevealButton();
}

void PrivateMaskedImage::placeRevealButton()
{
    // The button sits in no layout, so it is sized and centred by hand, on each refresh and each
    // resize.
    m_reveal->resize(m_reveal->sizeHint());
    m_reveal->move((width() - m_reveal->width()) / 2, (height() - m_reveal->height()) / 2);
}

void PrivateMaskedImage::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    if (isConcealed()) {
        // Blurred at the size it is shown, so that the radius is in points on screen: an image
        // shown smaller than its pixels would otherwise come out sharper.
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (QSizeF(fitted) * ratio).toSize();
        // A pixmap's size counts device pixels whatever its ratio, so it compares directly with
        // the wanted size. At ratio 2, a 320 by 240 area needs 640 by 480 pixels and radius 56,
        // which gives the same 11 by 8 reduction as at ratio 1.
        if (m_blurred.size() != pixels) {
            m_blurred = blurred(m_image, pixels, blurRadius * ratio);
            m_blurred.setDevicePixelRatio(ratio);
        }
        painter.drawPixmap(target, m_blurred);
    } else
        painter.drawImage(target, m_image);
}

} // namespace tessary
