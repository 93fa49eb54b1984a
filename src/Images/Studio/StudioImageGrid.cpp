#include "StudioImageGrid.h"

#include "LivePreviewDecoder.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"
#include "ScaledTextStyleFont.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary {

StudioLightbox::StudioLightbox(const LightboxPresentation &presentation, QList<QUuid> order,
                               PrivateImageReveals &reveals, bool masked, Source source, QWidget *owner)
    : QDialog(owner)
    , m_presentation(presentation)
    , m_order(std::move(order))
    , m_selected(presentation.item.image.id)
    , m_source(std::move(source))
    , m_image(new PrivateMaskedImage(reveals, this))
    , m_title(new QLabel(this))
    , m_previous(new QPushButton(QStringLiteral("Previous"), this))
    , m_next(new QPushButton(QStringLiteral("Next"), this))
    , m_reuse(new QPushButton(QStringLiteral("Reuse Settings"), this))
    , m_decoder(new LivePreviewDecoder(this))
{
    setObjectName(QStringLiteral("image-studio-lightbox"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Image"));
    if (!m_order.contains(m_selected))
        m_order = {m_selected};
    m_image->setMasked(masked);
    ScaledTextStyleFont::apply(*m_title, TextStyle::headline);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_image, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addStretch(1);
    row->addWidget(m_reuse);
    auto *closeButton = new QPushButton(QStringLiteral("Close"), this);
    row->addWidget(closeButton);
    layout->addLayout(row);
    m_reuse->setVisible(presentation.allowsReuse);
    connect(m_previous, &QPushButton::clicked, this, &StudioLightbox::showPrevious);
    connect(m_next, &QPushButton::clicked, this, &StudioLightbox::showNext);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_reuse, &QPushButton::clicked, this, [this] {
        const QUuid id = m_selected;
        const auto reuse = m_source.reuse;
        // The sheet closes before the form changes.
        close();
        if (reuse)
            reuse(id);
    });
    connect(m_decoder, &LivePreviewDecoder::decoded, this,
            [this](const QImage &image) { m_image->setImage(image, m_image->identity()); });
    if (owner && owner->window()) {
        const QSize area = owner->window()->size() * 0.9;
        resize(area.expandedTo(QSize(320, 240)));
    }
    showSelected();
}

void StudioLightbox::showPrevious()
{
    const qsizetype at = m_order.indexOf(m_selected);
    if (at > 0) {
        m_selected = m_order.at(at - 1);
        showSelected();
    }
}

void StudioLightbox::showNext()
{
    const qsizetype at = m_order.indexOf(m_selected);
    if (at >= 0 && at + 1 < m_order.size()) {
        m_selected = m_order.at(at + 1);
        showSelected();
    }
}

void StudioLightbox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left)
        return showPrevious();
    if (event->key() == Qt::Key_Right)
        return showNext();
    QDialog::keyPressEvent(event);
}

void StudioLightbox::showSelected()
{
    std::optional<GeneratedImage> image =
        m_selected == m_presentation.item.image.id ? std::optional(m_presentation.item.image) : std::nullopt;
    if (m_source.image) {
        if (std::optional<GeneratedImage> held = m_source.image(m_selected))
            image = held;
    }
    const qsizetype at = m_order.indexOf(m_selected);
    const bool alone = m_order.size() <= 1;
    const QString spoken = alone ? m_presentation.item.spokenName()
                                 : GeneratedImageGalleryItem{{}, at + 1, m_order.size(), m_order}.spokenName();
    const QString title = m_selected == m_presentation.item.image.id ? m_presentation.title.value_or(spoken) : spoken;
    m_title->setText(title);
    PrivateImageIdentity identity = image ? imageIdentity(*image) : PrivateImageIdentity{};
    if (m_selected == m_presentation.item.image.id)
        identity = identity.united(m_presentation.revealIdentity);
    m_image->setImage(QImage(), identity);
    m_image->setImageDescription(title);
    m_previous->setEnabled(at > 0);
    m_next->setEnabled(at >= 0 && at + 1 < m_order.size());
    m_previous->setVisible(!alone);
    m_next->setVisible(!alone);
    if (image && image->data)
        m_decoder->decode(*image->data, size() * devicePixelRatioF());
    else
        m_decoder->clear();
}

} // namespace tessary
