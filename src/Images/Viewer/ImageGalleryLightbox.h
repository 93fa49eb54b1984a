#pragma once

#include "GeneratedImageDetailView.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

namespace tessary {

class ImageGenerationViewModel;
class PrivateImageReveals;

// The sheet that shows one of the workspace's images full size in the detail pane: paging
// through the order it was opened with (the host's list, else the workspace's images at that
// moment), deleting after a confirmation and moving on to a neighbour, stopping the running
// batch, and Reuse Settings through the host. The images are read live from the workspace, so
// an image removed elsewhere disappears here too. A presentation without reuse (one image
// alone, as chat opens it) is shown unchanged, with no workspace at all. Window-modal over
// its owner; deletes itself when closed.
class ImageGalleryLightbox final : public QDialog {
    Q_OBJECT

public:
    struct Environment {
        // The workspace; may be none only for a presentation without reuse.
        ImageGenerationViewModel *model = nullptr;
        // The window's reveals; none: the lightbox keeps its own.
        PrivateImageReveals *reveals = nullptr;
        bool masksImages = false;
        bool reduceMotion = false;
        // The host's Reuse Settings; it closes the lightbox.
        std::function<void(const QUuid &)> reuse;
        std::function<void(const GeneratedImage &)> makeVideoDraft;
        std::function<void(const QUuid &)> privateImageSaved;
        ImageExportEnvironment exportEnvironment;
    };

    ImageGalleryLightbox(LightboxPresentation initial, Environment environment, QWidget *owner);

    // Opens a lightbox on `owner` and returns it.
    static ImageGalleryLightbox *open(QWidget &owner, LightboxPresentation initial, Environment environment,
                                      const QString &objectName = QStringLiteral("image-lightbox"));

    // One image alone under `title`, as chat and the stories show theirs: no paging, deleting,
    // reuse or video draft, nothing of the workspace.
    static ImageGalleryLightbox *openSingleImage(QWidget &owner, const GeneratedImage &image, const QString &title,
                                                 const QString &objectName);

    const QList<QUuid> &order() const { return m_order; }
    const QUuid &selectedID() const { return m_selectedID; }
    // What the pane shows now; nothing once the shown image left the workspace.
    std::optional<LightboxPresentation> currentPresentation() const;
    GeneratedImageDetailView *detailView() const { return m_detail; }
    QMessageBox *deleteConfirmation() const { return m_confirmation; }
    void setMasksImages(bool masks);

    void page(int step);
    void deleteCurrent();

private:
    QList<GeneratedImageGalleryItem> orderedItems() const;
    std::optional<QUuid> neighbourAt(int step) const;
    void confirmDeletion();
    void refresh();
    void galleryChanged();

    LightboxPresentation m_initial;
    Environment m_environment;
    QPointer<ImageGenerationViewModel> m_model;
    PrivateImageReveals *m_reveals;
    QList<QUuid> m_order;
    QUuid m_selectedID;
    QList<QUuid> m_shownIDs;
    GeneratedImageDetailView *m_detail;
    QPointer<QMessageBox> m_confirmation;
};

// The id after the first item with `id`; at the last item, the one before; none when it is
// the only item or not there.
std::optional<QUuid> neighbourID(const QUuid &id, const QList<GeneratedImageGalleryItem> &items);

} // namespace tessary
