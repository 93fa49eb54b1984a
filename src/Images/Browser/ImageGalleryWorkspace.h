#pragma once

#include "GeneratedImageExportActions.h"
#include "ImageLightboxPresentation.h"
#include "ImageWorkspaceRecords.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace tessary {

class GalleryBrowserPane;
class ImageGenerationCancelButton;
class ImageGenerationViewModel;
class PrivateImageReveals;
class UserDefaults;

namespace ImageGalleryTexts {
// The status row's text while images render.
QString statusText(bool isStoppingBatch, const std::optional<ImageQueueHold> &hold, bool isRetryScheduled,
                   const std::optional<ImageBatchProgress> &progress, qsizetype waiting);
QString emptyDescription(bool isGenerating);
QString emptyTitle(bool isLoadingHistory);
} // namespace ImageGalleryTexts

// The Gallery destination's images: the status row with Cancel Current Batch while images
// render, every image of the workspace through the gallery browser (or "No images yet"), and
// Clear Images… after a confirmation. Opening an image asks for the lightbox through
// `lightboxRequested`.
class ImageGalleryWorkspace final : public QWidget {
    Q_OBJECT

public:
    struct Environment {
        UserDefaults *defaults = nullptr;
        // Run after a reuse that filled the Images form.
        std::function<void()> onReuse;
        ImageExportEnvironment exportEnvironment;
    };

    ImageGalleryWorkspace(ImageGenerationViewModel &model, PrivateImageReveals &reveals, Environment environment,
                          QWidget *parent = nullptr);

    static QString navigationTitle() { return QStringLiteral("Gallery"); }

    void setMasksImages(bool masks);
    // Reuse from the lightbox: the lightbox closes first, then the form is filled.
    void reuseFromLightbox(const QUuid &imageID);

    GalleryBrowserPane *browser() const { return m_browser; }
    QWidget *emptyState() const { return m_empty; }
    QLabel *emptyTitleLabel() const { return m_emptyTitle; }
    QLabel *emptyDescriptionLabel() const { return m_emptyDescription; }
    QWidget *statusRow() const { return m_statusRow; }
    QLabel *statusLabel() const { return m_status; }
    QToolButton *clearButton() const { return m_clear; }
    QMessageBox *clearConfirmation() const { return m_clearConfirmation; }
    void askToClear();

Q_SIGNALS:
    // Show `presentation` in the lightbox, paging through `order`.
    void lightboxRequested(const tessary::LightboxPresentation &presentation, const QList<QUuid> &order);
    // The lightbox shown for this workspace should close.
    void lightboxDismissRequested();

private:
    void refresh();
    // The page shown, Clear and the texts, for the images the browser holds.
    void refreshPages();
    void refreshStatus();
    void open(const GeneratedImageGalleryItem &item);
    void reuse(const QUuid &imageID);

    ImageGenerationViewModel &m_model;
    Environment m_env;
    bool m_masks = false;
    QStackedWidget *m_pages;
    GalleryBrowserPane *m_browser;
    QWidget *m_empty;
    QLabel *m_emptyTitle;
    QLabel *m_emptyDescription;
    QWidget *m_statusRow;
    QLabel *m_status;
    ImageGenerationCancelButton *m_cancel;
    QToolButton *m_clear;
    QPointer<QMessageBox> m_clearConfirmation;
};

} // namespace tessary
