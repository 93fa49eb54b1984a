#include "ImageGalleryLightbox.h"

#include "AccessibilityAnnouncement.h"
#include "ConfirmationBox.h"
#include "ImageGenerationViewModel.h"
#include "PrivateImageReveals.h"

#include <QApplication>
#include <QBoxLayout>
#include <QMessageBox>
#include <QPushButton>

namespace tessary {

namespace {

qsizetype indexOfImage(const QList<GeneratedImageGalleryItem> &items, const QUuid &id)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).image.id == id)
            return i;
    }
    return -1;
}

} // namespace

std::optional<QUuid> neighbourID(const QUuid &id, const QList<GeneratedImageGalleryItem> &items)
{
    const qsizetype at = indexOfImage(items, id);
    if (at < 0 || items.size() < 2)
        return std::nullopt;
    return at + 1 < items.size() ? items.at(at + 1).image.id : items.at(at - 1).image.id;
}

ImageGalleryLightbox::ImageGalleryLightbox(LightboxPresentation initial, Environment environment, QWidget *owner)
    : QDialog(owner)
    , m_initial(std::move(initial))
    , m_environment(std::move(environment))
    , m_model(m_environment.model)
    , m_reveals(m_environment.reveals ? m_environment.reveals : new PrivateImageReveals(this))
    , m_selectedID(m_initial.item.image.id)
{
    setObjectName(QStringLiteral("image-lightbox"));
    setWindowTitle(m_initial.title.value_or(QStringLiteral("Image")));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    if (m_initial.allowsReuse) {
        m_order = !m_initial.item.galleryIDs.isEmpty() ? m_initial.item.galleryIDs
                  : m_model                            ? idsOf(m_model->generatedImages())
                                                       : QList<QUuid>{m_selectedID};
    }
    GeneratedImageDetailView::Environment paneEnvironment;
    paneEnvironment.dismiss = [this] { close(); };
    paneEnvironment.makeVideoDraft = m_environment.makeVideoDraft;
    paneEnvironment.privateImageSaved = m_environment.privateImageSaved;
    paneEnvironment.exportEnvironment = m_environment.exportEnvironment;
    m_detail = new GeneratedImageDetailView(*m_reveals, std::move(paneEnvironment), this);
    m_detail->setMasked(m_environment.masksImages);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_detail);
    setFixedSize(GeneratedImageDetailView::preferredSize().toSize());
    if (m_model) {
        m_shownIDs = idsOf(m_model->generatedImages());
        connect(m_model, &ImageGenerationViewModel::fieldChanged, this, [this](ImageWorkspaceField field) {
            if (field == ImageWorkspaceField::generatedImages)
                galleryChanged();
            refresh();
        });
    }
    refresh();
}

ImageGalleryLightbox *ImageGalleryLightbox::open(QWidget &owner, LightboxPresentation initial, Environment environment,
                                                 const QString &objectName)
{
    auto *lightbox = new ImageGalleryLightbox(std::move(initial), std::move(environment), &owner);
    lightbox->setObjectName(objectName);
    lightbox->QDialog::open();
    return lightbox;
}

ImageGalleryLightbox *ImageGalleryLightbox::openSingleImage(QWidget &owner, const GeneratedImage &image,
                                                            const QString &title, const QString &objectName)
{
    return open(owner, LightboxPresentation::singleImage(image, title), {}, objectName);
}

void ImageGalleryLightbox::setMasksImages(bool masks)
{
    m_environment.masksImages = masks;
    m_detail->setMasked(masks);
}

QList<GeneratedImageGalleryItem> ImageGalleryLightbox::orderedItems() const
{
    if (!m_model)
        return {};
    return galleryImagesByID(m_model->generatedImages(), m_order);
}

std::optional<LightboxPresentation> ImageGalleryLightbox::currentPresentation() const
{
    if (!m_initial.allowsReuse)
        return m_initial;
    const QList<GeneratedImageGalleryItem> items = orderedItems();
    const qsizetype at = indexOfImage(items, m_selectedID);
    if (at < 0)
        return std::nullopt;
    const GeneratedImageGalleryItem &item = items.at(at);
    return LightboxPresentation{item, true, std::nullopt, imageIdentity(item.image)};
}

std::optional<QUuid> ImageGalleryLightbox::neighbourAt(int step) const
{
    if (!m_initial.allowsReuse)
        return std::nullopt;
    const QList<GeneratedImageGalleryItem> items = orderedItems();
    const qsizetype at = indexOfImage(items, m_selectedID);
    if (at < 0 || at + step < 0 || at + step >= items.size())
        return std::nullopt;
    return items.at(at + step).image.id;
}

void ImageGalleryLightbox::page(int step)
{
    const std::optional<QUuid> neighbour = neighbourAt(step);
    if (!neighbour)
        return;
    m_selectedID = *neighbour;
    refresh();
    // Said once: Save… and Copy, when they keep the keyboard, say the new image as they take it.
    const QWidget *focused = QApplication::focusWidget();
    GeneratedImageExportActions *exports = m_detail->exportActions();
    if (focused && exports && exports->isAncestorOf(focused))
        return;
    if (const std::optional<LightboxPresentation> shown = currentPresentation())
        AccessibilityAnnouncement::post(*this, shown->item.spokenName());
}

void ImageGalleryLightbox::confirmDeletion()
{
    if (m_confirmation)
        return;
    m_confirmation = openConfirmationBox(
        this,
        {.title = QStringLiteral("Delete This Image?"),
         .message = QStringLiteral("This removes the image and its settings from the gallery. Copies saved elsewhere "
                                   "are kept."),
         .confirmLabel = QStringLiteral("Delete"),
         .objectName = QStringLiteral("image-lightbox-delete-confirmation")},
        [this] { deleteCurrent(); });
}

void ImageGalleryLightbox::deleteCurrent()
{
    if (!m_model || !m_initial.allowsReuse)
        return;
    const QUuid removed = m_selectedID;
    const std::optional<QUuid> neighbour = neighbourID(removed, orderedItems());
    // The selection moves first, so the gallery's change finds the neighbour and keeps the sheet.
    if (neighbour)
        m_selectedID = *neighbour;
    m_model->deleteImages({removed});
    AccessibilityAnnouncement::post(*this, QStringLiteral("Image deleted from the gallery"));
    if (!neighbour)
        close();
    else
        refresh();
}

void ImageGalleryLightbox::galleryChanged()
{
    if (!m_model)
        return;
    const QList<QUuid> ids = idsOf(m_model->generatedImages());
    if (ids == m_shownIDs)
        return;
    m_shownIDs = ids;
    if (m_initial.allowsReuse && !currentPresentation())
        close();
}

void ImageGalleryLightbox::refresh()
{
    const std::optional<LightboxPresentation> presentation = currentPresentation();
    m_detail->setVisible(presentation.has_value());
    if (!presentation)
        return;
    GeneratedImageDetailView::Inputs inputs;
    inputs.presentation = *presentation;
    inputs.reduceMotion = m_environment.reduceMotion;
    if (m_model) {
        // The batch runs whatever the lightbox shows.
        inputs.isGenerating = m_model->isGenerating();
        if (m_model->isGenerating()) {
            inputs.cancelGeneration = [this] {
                if (m_model)
                    m_model->cancelCurrentBatch();
            };
        }
        inputs.isCancelling = m_model->isStoppingBatch();
        inputs.canRetryCancellation = m_model->isStoppingBatch() && !m_model->cancellationTask().has_value();
    }
    if (m_initial.allowsReuse && m_model) {
        if (neighbourAt(-1))
            inputs.previous = [this] { page(-1); };
        if (neighbourAt(+1))
            inputs.next = [this] { page(+1); };
        inputs.remove = [this] { confirmDeletion(); };
        inputs.reuse = [this] {
            const QUuid id = m_selectedID;
            if (const auto reuse = m_environment.reuse)
                reuse(id);
        };
    }
    m_detail->setInputs(std::move(inputs));
}

} // namespace tessary
