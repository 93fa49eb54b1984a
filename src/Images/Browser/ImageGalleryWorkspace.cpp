// The Gallery destination's image workspace.
#include "ImageGalleryWorkspace.h"

#include "GalleryBrowserPane.h"
#include "ImageBatchButtons.h"
#include "ImageGenerationViewModel.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

namespace ImageGalleryTexts {

// The first matching case wins: a stop, then a hold with a retry scheduled, then a render without
// progress, then one with progress. A hold without a scheduled retry isn't mentioned and falls
// through to the rendering texts.
QString statusText(bool isStoppingBatch, const std::optional<ImageQueueHold> &hold, bool isRetryScheduled,
                   const std::optional<ImageBatchProgress> &progress, qsizetype waiting)
{
    if (isStoppingBatch)
        return QStringLiteral("Stopping the current batch. Queued batches are kept.");
    // Both conditions are needed, as the reason is read from the hold. A memory hold with 2
    // batches queued reads "Memory check blocked this image request; trying again shortly. 2
    // batches waiting."
    if (isRetryScheduled && hold) {
        QString reason;
        switch (hold->reason) {
        case ImageQueueHold::Reason::memory:
            reason = QStringLiteral("Memory check blocked this image request");
            break;
        case ImageQueueHold::Reason::busy:
            reason = QStringLiteral("The local renderer is still busy");
            break;
        case ImageQueueHold::Reason::bridgeUnavailable:
            reason = QStringLiteral("The local bridge is not answering");
            break;
        }
        return QStringLiteral("%1; trying again shortly. %2 batches waiting.").arg(reason).arg(waiting);
    }
    // Without progress there are no numbers to show, so the text speaks of an image only. With
    // current 3, total 8 and 1 waiting, the line below gives "Rendering image 3 of 8. 1 batches
    // waiting."
    if (!progress)
        return QStringLiteral("Rendering an image. %1 batches waiting.").arg(waiting);
    return QStringLiteral("Rendering image %1 of %2. %3 batches waiting.")
        .arg(progress->current)
        .arg(progress->total)
        .arg(waiting);
}

// Shown only once the history has been read; while it loads, refreshPages blanks and hides the
// description instead.
QString emptyDescription(bool isGenerating)
{
    return isGenerating ? QStringLiteral("A render is in progress. Each finished image shows up here as soon as it is "
                                         "ready.")
                        : QStringLiteral("Images you generate are kept here. A batch adds each image as it finishes, "
                                         "and you can queue another render while one is running.");
}

QString emptyTitle(bool isLoadingHistory)
{
    // The history is still being read: nothing says there are no images yet.
    return isLoadingHistory ? QStringLiteral("Loading images\u2026") : QStringLiteral("No images yet");
}

} // namespace ImageGalleryTexts

// Builds the widgets first, then connects to the model and refreshes last, because refresh touches
// the browser, both pages, Clear and the status row. The model is held by reference and has to
// outlive the workspace.
ImageGalleryWorkspace::ImageGalleryWorkspace(ImageGenerationViewModel &model, PrivateImageReveals &reveals,
                                             Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_env(std::move(environment))
{
    setObjectName(QStringLiteral("workspace-detail-gallery"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_statusRow = new QWidget(this);
    {
        auto *row = new QHBoxLayout(m_statusRow);
        row->setContentsMargins(20, 12, 20, 12);
        row->setSpacing(12);
        m_status = new QLabel(m_statusRow);
        m_status->setObjectName(QStringLiteral("gallery-status"));
        m_status->setForegroundRole(QPalette::PlaceholderText);
        m_status->setWordWrap(true);
        ScaledTextStyleFont::apply(*m_status, TextStyle::caption);
        // Not prominent, so it stays at its own width while the status text, with stretch 1, takes
        // the rest of the row.
        m_cancel = new ImageGenerationCancelButton(model, false, m_statusRow);
        row->addWidget(m_status, 1);
        row->addSpacing(8);
        row->addWidget(m_cancel);
    }
    column->addWidget(m_statusRow);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(20, 8, 20, 0);
    actions->addStretch(1);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("gallery-clear-images"));
    m_clear->setText(QStringLiteral("Clear Images\u2026"));
    m_clear->setIcon(symbolIcon(QStringLiteral("trash")));
    m_clear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_clear->setAutoRaise(true);
    m_clear->setFocusPolicy(Qt::StrongFocus);
    connect(m_clear, &QToolButton::clicked, this, &ImageGalleryWorkspace::askToClear);
    actions->addWidget(m_clear);
    column->addLayout(actions);

    GalleryBrowserPane::Actions paneActions;
    // The lookups handed to the pane hold the model through this guarded pointer and answer with
    // nothing, an empty table or an empty label once it is gone. The handlers that capture `this`
    // use m_model directly.
    const QPointer<ImageGenerationViewModel> owner(&model);
    paneActions.recipe = [owner](const QUuid &id) { return owner ? owner->recipeForImage(id) : std::nullopt; };
    paneActions.recipes = [owner] { return owner ? owner->recipesByImageID() : GalleryRecipes(); };
    paneActions.modelLabel = [owner](const GeneratedImageRecipe::Model &recipeModel) {
        return owner ? owner->recipeModelLabel(recipeModel) : QString();
    };
    // The pane only reports what the user chose. Opening and reusing go through this class, which
    // raises the lightbox signal or runs onReuse; deletions go straight to the model, a single one
    // as a set of one id.
    paneActions.view = [this](const GeneratedImageGalleryItem &item) { open(item); };
    paneActions.reuse = [this](const QUuid &id) { reuse(id); };
    paneActions.remove = [this](const QUuid &id) { m_model.deleteImages({id}); };
    paneActions.removeSelected = [this](const QSet<QUuid> &ids) { m_model.deleteImages(ids); };
    paneActions.privateImageSaved = [owner](const QUuid &id) {
        if (owner)
            owner->notePrivateImage(id);
    };
    paneActions.exportEnvironment = m_env.exportEnvironment;
    paneActions.upscale = model.galleryUpscaleActions();

    m_pages = new QStackedWidget(this);
    // paneActions is moved from here, so every handler has to be set above this line.
    m_browser = new GalleryBrowserPane(m_env.defaults, reveals, std::move(paneActions), m_pages);
    m_empty = new QWidget(m_pages);
    m_empty->setObjectName(QStringLiteral("gallery-no-images"));
    {
        auto *empty = new QVBoxLayout(m_empty);
        empty->addStretch(1);
        // Drawn when painted, so it follows a switch to the dark palette.
        auto *symbol = new SymbolLabel(QStringLiteral("photo.stack"), 40, m_empty);
        symbol->setAlignment(Qt::AlignCenter);
        m_emptyTitle = new QLabel(m_empty);
        m_emptyTitle->setAlignment(Qt::AlignCenter);
        ScaledTextStyleFont::apply(*m_emptyTitle, TextStyle::title2, QFont::Bold);
        m_emptyDescription = new QLabel(m_empty);
        m_emptyDescription->setAlignment(Qt::AlignCenter);
        m_emptyDescription->setWordWrap(true);
        m_emptyDescription->setForegroundRole(QPalette::PlaceholderText);
        empty->addWidget(symbol);
        empty->addWidget(m_emptyTitle);
        empty->addWidget(m_emptyDescription);
        empty->addStretch(1);
    }
    // A stacked widget shows the first page it is given, so the browser is current until the
    // refresh at the end of the constructor chooses by the images.
    m_pages->addWidget(m_browser);
    m_pages->addWidget(m_empty);
    column->addWidget(m_pages, 1);

    // Fields are sorted by how much they make stale: images and recipes need the browser filled
    // again, the generating and loading flags only the pages, and the cancellation, hold, progress
    // and queue fields only the status row. A new field that affects this screen needs a case
    // here, or the default ignores it.
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, [this](ImageWorkspaceField field) {
        switch (field) {
        case ImageWorkspaceField::generatedImages:
        case ImageWorkspaceField::recipesByImageID:
            // A change of both tables at once is announced twice: the first one shows it all.
            if (!m_browser->shows(m_model.generatedImages(), m_model.recipesByImageID()))
                refresh();
            break;
        case ImageWorkspaceField::providerModels:
            // No shows() test here: it is given images and recipes only, neither of which this
            // field changes, so it could not tell that a refresh is due.
            refresh();
            break;
        case ImageWorkspaceField::isGenerating:
        case ImageWorkspaceField::isLoadingHistory:
            // The images are as they were: the browser's catalog of them is not built again.
            refreshPages();
            break;
        case ImageWorkspaceField::cancellationTaskID:
        case ImageWorkspaceField::cancellationTask:
        case ImageWorkspaceField::queueHold:
        case ImageWorkspaceField::batchProgress:
        case ImageWorkspaceField::queuedImages:
            refreshStatus();
            break;
        default:
            break;
        }
    });
    refresh();
}

void ImageGalleryWorkspace::setMasksImages(bool masks)
{
    m_masks = masks;
    m_browser->setMasked(masks);
}

// The full update: hands the images to the browser, then refreshPages, which ends in
// refreshStatus. Each narrower change enters further down this chain.
void ImageGalleryWorkspace::refresh()
{
    m_browser->setImages(m_model.generatedImages());
    refreshPages();
}

void ImageGalleryWorkspace::refreshPages()
{
    const bool empty = m_model.generatedImages().isEmpty();
    const bool loading = m_model.isLoadingHistory();
    // Read before the page is switched, because hiding the old page makes Qt take the focus away
    // from it. For the same reason the focus is moved before Clear is hidden further down.
    const bool focusInside = m_pages->currentWidget() && m_pages->currentWidget()->isAncestorOf(focusWidget());
    m_pages->setCurrentWidget(empty ? m_empty : static_cast<QWidget *>(m_browser));
    // The focus leaves a gallery that empties for Clear's place, never for nowhere.
    if (empty && (focusInside || m_clear->hasFocus()))
        setFocus(Qt::OtherFocusReason);
    // Clearing before the history is in would leave the stored images to come back.
    m_clear->setVisible(!empty && !loading);
    // While loading, the title alone speaks: "Loading images…" with the description hidden.
    // Afterwards an empty gallery says "No images yet" with a text that depends on whether a
    // render is running.
    m_emptyTitle->setText(ImageGalleryTexts::emptyTitle(loading));
    m_emptyDescription->setText(loading ? QString() : ImageGalleryTexts::emptyDescription(m_model.isGenerating()));
    m_emptyDescription->setVisible(!loading);
    refreshStatus();
}

// The row is shown only while generating. Its text is set even when hidden, so it is already
// current when the row appears.
void ImageGalleryWorkspace::refreshStatus()
{
    m_statusRow->setVisible(m_model.isGenerating());
    m_status->setText(ImageGalleryTexts::statusText(m_model.isStoppingBatch(), m_model.queueHold(),
                                                    m_model.isRetryScheduled(), m_model.batchProgress(),
                                                    m_model.queuedImages().size()));
    m_cancel->refresh();
}

// Shows nothing itself; whoever listens to lightboxRequested presents the item.
void ImageGalleryWorkspace::open(const GeneratedImageGalleryItem &item)
{
    const LightboxPresentation presentation = LightboxPresentation::gridItem(item);
    QList<QUuid> order = item.galleryIDs;
    // An item that brings its own list is paged in that list's order. One without falls back to
    // every image of the workspace in the model's order, so the lightbox still has something to
    // page through.
    if (order.isEmpty()) {
        for (const GeneratedImage &image : m_model.generatedImages())
            order.append(image.id);
    }
    Q_EMIT lightboxRequested(presentation, order);
}

// reuseRecipe runs first, and its result decides: if it returns false, onReuse is not run. The
// callback may also be unset, which is why it is tested before the call.
void ImageGalleryWorkspace::reuse(const QUuid &imageID)
{
    if (m_model.reuseRecipe(imageID) && m_env.onReuse)
        m_env.onReuse();
}

void ImageGalleryWorkspace::reuseFromLightbox(const QUuid &imageID)
{
    // Emitted before the reuse, so a directly connected receiver has handled the dismissal by the
    // time onReuse runs.
    Q_EMIT lightboxDismissRequested();
    reuse(imageID);
}

void ImageGalleryWorkspace::askToClear()
{
    // Removes a question that is still open, or does nothing if it is already gone, so pressing
    // Clear twice leaves one box.
    delete m_clearConfirmation;
    m_clearConfirmation = askToClearGeneratedImages(this, m_model);
}

} // namespace tessary
