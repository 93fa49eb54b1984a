// The Images workspace's results column: the bar above the results, the page of the results area
// that shows (the grid, the live preview, the queue-hold and stopped notices) and the preview's
// loading and decoding.
#include "ImageGenerationView.h"

#include "AccessibleText.h"
#include "CombinedAccessibleElement.h"
#include "DetachedTask.h"
#include "FlowLayout.h"
#include "ImageGenerationViewModel.h"
#include "ImageGenerationViewParts.h"
#include "LivePreviewDecoder.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "WordWrapLabel.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tessary {

using namespace ImageStudio;
using namespace imageGenerationViewParts;

namespace {

// Opens the preview full size on a click, Return or Space.
class PreviewActivation final : public QObject {
public:
    // The target becomes the parent, so the filter lives exactly as long as the widget it watches
    // and its creator need not keep the pointer.
    PreviewActivation(QWidget &target, std::function<void()> open)
        : QObject(&target)
        , m_open(std::move(open))
    {
        target.installEventFilter(this);
    }

protected:
    // Returning true consumes the click or key after opening the preview; everything else goes on
    // to the widget as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // Acts on release, and only inside the widget, so a press can be called off by
            // dragging out before letting go.
            if (mouse->button() == Qt::LeftButton && static_cast<QWidget *>(watched)->rect().contains(mouse->pos())) {
                m_open();
                return true;
            }
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Key_Enter is the one on the keypad. Keys arrive only while the view has the focus,
            // which showPreviewImage rules out for a blurred picture.
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                m_open();
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> m_open;
};

// Used for the large and the small preview, so that both look and behave alike; the small one gets
// its height limit from the caller.
PrivateMaskedImage *previewImageView(PrivateImageReveals &reveals, const QString &objectName, QWidget *parent)
{
    auto *view = new PrivateMaskedImage(reveals, parent);
    view->setObjectName(objectName);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setCursor(Qt::PointingHandCursor);
    view->setToolTip(QStringLiteral("View this image full size"));
    view->setAccessibleDescription(QStringLiteral("Shows this image full size"));
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return view;
}

// The results column scrolls only when its minimum does not fit: a scroll area sizes a column
// whose layout trades height for width by its preferred height, which wrapped notices and the
// grid make taller than the window even at normal text sizes.
class MinimumHeightColumnLayout : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    bool hasHeightForWidth() const override { return false; }
};

} // namespace

// Building.

QWidget *ImageGenerationView::buildPreviewColumn()
{
    // From outside in: the column holds a scroll area and, below it, the progress section; the
    // scroll area holds the header bar and the stack of pages. The stack has to be created before
    // the pages, which take it as their parent.
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("image-preview-column"));
    auto *outer = new QVBoxLayout(column);
    outer->setContentsMargins(24, 0, 24, 0);
    outer->setSpacing(0);

    // Large text in a small window makes the bars and the results taller than the column: they
    // scroll then, rather than squeezing the grid or clipping the bars; the progress stays in view.
    auto *scroll = new QScrollArea(column);
    scroll->setObjectName(QStringLiteral("image-results-scroll"));
    // Lets the content fill the viewport when there is room, so scrolling starts only below its
    // minimum size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *results = new QWidget(scroll);
    auto *layout = new MinimumHeightColumnLayout(results);
    layout->setContentsMargins(0, 24, 0, 0);
    layout->setSpacing(0);

    // Header bar over the results, at the right; its buttons wrap rather than being cut at large
    // text sizes.
    auto *headerRow = new QWidget(results);
    auto *header = new FlowLayout(headerRow, 8, 8);
    header->setContentsMargins(16, 16, 16, 16);
    header->setLineAlignment(Qt::AlignRight);
    auto *gallery = new QPushButton(symbolIcon(QStringLiteral("photo.stack")), QStringLiteral("Gallery"), results);
    gallery->setObjectName(QStringLiteral("open-image-gallery"));
    gallery->setToolTip(QStringLiteral("Open the gallery. Finished images appear there as soon as they are ready."));
    gallery->setAccessibleDescription(gallery->toolTip());
    connect(gallery, &QPushButton::clicked, this, [this] {
        // The callback is optional; without one the click does nothing.
        if (m_env.openGallery)
            m_env.openGallery();
    });
    m_clearImages = new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Clear Images…"), results);
    m_clearImages->setObjectName(QStringLiteral("clear-generated-images"));
    connect(m_clearImages, &QPushButton::clicked, this, &ImageGenerationView::requestClearingImages);
    header->addWidget(gallery);
    header->addWidget(m_clearImages);
    layout->addWidget(headerRow);

    // Holds one page for each state of the results; refreshResults chooses the one that shows.
    m_results = new QStackedWidget(results);
    m_results->setObjectName(QStringLiteral("image-results"));
    m_results->setFrameShape(QFrame::StyledPanel);
    m_results->setBackgroundRole(QPalette::Base);
    m_results->setAutoFillBackground(true);
    m_results->setFocusPolicy(Qt::NoFocus);

    // The three members point to the notices' contents, not to pages of the stack: each is wrapped
    // in a scroll area further down, and pageOf finds that one.
    m_holdNotice = buildHoldNotice();
    m_waitingStatus = buildWaitingStatus();
    m_stoppedNotice = buildStoppedNotice();

    m_previewPage = new QWidget(m_results);
    m_previewPage->setObjectName(QStringLiteral("image-live-preview"));
    {
        auto *page = new QVBoxLayout(m_previewPage);
        page->setContentsMargins(4, 4, 4, 4);
        m_previewImageView = previewImageView(*m_reveals, QStringLiteral("image-live-preview-image"), m_previewPage);
        // Needs no variable, since the preview view owns it.
        new PreviewActivation(*m_previewImageView, [this] { openLivePreview(); });
        m_previewStatus = note(m_previewPage, TextStyle::callout, QStringLiteral("image-live-preview-status"));
        m_previewStatus->setAlignment(Qt::AlignCenter);
        page->addWidget(m_previewImageView, 1);
        page->addWidget(m_previewStatus);
    }

    m_galleryPage = new QWidget(m_results);
    m_galleryPage->setObjectName(QStringLiteral("image-gallery-area"));
    {
        auto *page = new QVBoxLayout(m_galleryPage);
        page->setContentsMargins(0, 0, 0, 0);
        page->setSpacing(0);
        m_smallPreview = new QWidget(m_galleryPage);
        auto *small = new QVBoxLayout(m_smallPreview);
        small->setContentsMargins(8, 8, 8, 0);
        m_smallPreviewImageView =
            previewImageView(*m_reveals, QStringLiteral("image-live-preview-small"), m_smallPreview);
        // Limits the preview above the grid, which has the stretch and takes the remaining height.
        m_smallPreviewImageView->setMaximumHeight(200);
        new PreviewActivation(*m_smallPreviewImageView, [this] { openLivePreview(); });
        m_smallPreviewStatus = note(m_smallPreview, TextStyle::caption);
        m_smallPreviewStatus->setAlignment(Qt::AlignCenter);
        small->addWidget(m_smallPreviewImageView);
        small->addWidget(m_smallPreviewStatus);
        page->addWidget(m_smallPreview);

        GeneratedImageGallery::Actions actions;
        actions.view = [this](const GeneratedImageGalleryItem &item) { openGridImage(item); };
        // Set only when the environment can reuse a recipe; otherwise the action stays empty.
        if (m_env.reuseRecipe)
            actions.reuse = [this](const QUuid &id) { reuseGridImage(id); };
        actions.remove = [this](const QUuid &id) { m_model.deleteImages({id}); };
        actions.removeSelected = [this](const QSet<QUuid> &ids) { m_model.deleteImages(ids); };
        // No value stands for both an image without a recipe and a recipe without a seed.
        actions.seed = [this](const QUuid &id) -> std::optional<std::int64_t> {
            const std::optional<GeneratedImageRecipe> recipe = m_model.recipeForImage(id);
            return recipe ? recipe->seed : std::nullopt;
        };
        actions.privateImageSaved = [this](const QUuid &id) { m_model.notePrivateImage(id); };
        actions.exportEnvironment = m_env.exportEnvironment;
        actions.upscale = m_model.galleryUpscaleActions();
        // The actions are moved into the grid, so they must be complete by now; a change to the
        // local variable afterwards would have no effect.
        m_grid = new GeneratedImageGallery(m_env.defaults, m_env.thumbnailPoints, *m_reveals, std::move(actions),
                                           m_galleryPage);
        page->addWidget(m_grid, 1);
    }

    m_openSettingsPage = new QWidget(m_results);
    m_openSettingsPage->setObjectName(QStringLiteral("image-open-settings"));
    {
        auto *page = new QVBoxLayout(m_openSettingsPage);
        auto *open = largeButton(QStringLiteral("gearshape"), QStringLiteral("open-generation-settings"), true,
                                 m_openSettingsPage);
        open->setText(QStringLiteral("Open Generation Settings"));
        open->setAccessibleDescription(QStringLiteral("Opens Settings to choose generation models"));
        // The fixed height keeps the button from growing into the space that belongs to the
        // stretches around it.
        open->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        connect(open, &QPushButton::clicked, this, [this] {
            if (m_env.openGenerationSettings)
                m_env.openGenerationSettings();
        });
        page->addStretch(1);
        page->addWidget(open, 0, Qt::AlignCenter);
        page->addStretch(1);
    }

    m_emptyPage = new QWidget(m_results);
    m_emptyPage->setObjectName(QStringLiteral("image-empty-state"));
    {
        auto *page = new QVBoxLayout(m_emptyPage);
        auto *icon = new SymbolLabel(QStringLiteral("wand.and.stars"), 32, m_emptyPage);
        auto *title = new QLabel(QStringLiteral("Create an image"), m_emptyPage);
        ScaledTextStyleFont::apply(*title, TextStyle::title3);
        auto *description = note(m_emptyPage, TextStyle::body);
        description->setText(
            QStringLiteral("Describe what you want to see, then adjust the selected model’s settings."));
        description->setAlignment(Qt::AlignCenter);
        page->addStretch(1);
        page->addWidget(icon, 0, Qt::AlignCenter);
        page->addWidget(title, 0, Qt::AlignCenter);
        page->addWidget(description);
        page->addStretch(1);
        // The page's name repeats the title and the description, so both are announced together.
        m_emptyPage->setAccessibleName(QStringLiteral("Create an image. ") + description->text());
    }

    // The notices scroll rather than squeeze when large text meets a small window.
    for (QWidget *notice : {m_holdNotice, m_waitingStatus, m_stoppedNotice}) {
        auto *scroll = new QScrollArea(m_results);
        // The scroll area takes over the notice's name, and only then is the notice renamed. The
        // page is thus found as image-queue-hold and its content as image-queue-hold-content; the
        // other way round the page would get the suffix too.
        scroll->setObjectName(notice->objectName());
        notice->setObjectName(notice->objectName() + QStringLiteral("-content"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(notice);
        // The stack knows only the scroll areas, so code that compares or sets the current page
        // has to go through pageOf for these three notices.
        m_pageOf.insert(notice, scroll);
    }
    for (QWidget *page : {pageOf(m_holdNotice), m_previewPage, pageOf(m_waitingStatus), pageOf(m_stoppedNotice),
                          m_galleryPage, m_openSettingsPage, m_emptyPage})
        m_results->addWidget(page);
    // Only the page shown asks for room; a tall hidden page would otherwise make the column scroll.
    const auto sizeToCurrentPage = [this](int current) {
        // A page with the Ignored policy adds nothing to the size the stack asks for. Both
        // directions are set for every page on each change, so the page just left gives its claim
        // up as the new one makes its own.
        for (int i = 0; i < m_results->count(); ++i)
            m_results->widget(i)->setSizePolicy(i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                                i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    };
    // Called once by hand: the stack made its first page current while the pages were added,
    // before the signal below was connected.
    sizeToCurrentPage(m_results->currentIndex());
    connect(m_results, &QStackedWidget::currentChanged, this, sizeToCurrentPage);
    layout->addWidget(m_results, 1);
    scroll->setWidget(results);
    outer->addWidget(scroll, 1);

    // Added to the outer layout and not to the scrolled one, which is what keeps it in view.
    m_progressSection = buildProgressSection();
    outer->addWidget(m_progressSection);
    return column;
}

// Builds the page for a batch that waits to be tried again. The title, countdown and message stay
// empty here; refreshClocks writes them while the page shows and a hold exists.
QWidget *ImageGenerationView::buildHoldNotice()
{
    auto *notice = new QWidget(m_results);
    notice->setObjectName(QStringLiteral("image-queue-hold"));
    auto *layout = new QVBoxLayout(notice);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(14);
    m_holdTitle = note(notice, TextStyle::headline);
    m_holdTitle->setForegroundRole(QPalette::WindowText);
    m_holdTitle->setAlignment(Qt::AlignCenter);
    m_holdCountdown = note(notice, TextStyle::callout);
    // Digits of equal width keep the centred countdown from shifting at every tick.
    ScaledTextStyleFont::apply(*m_holdCountdown, TextStyle::callout, std::nullopt, FontDesign::monospaced);
    m_holdMessage = note(notice, TextStyle::caption);
    auto *footer = note(notice, TextStyle::caption);
    footer->setText(QStringLiteral("Every waiting batch is kept. Cancel Current Batch skips only this one."));
    for (QLabel *label : {m_holdCountdown, m_holdMessage, static_cast<QLabel *>(footer)})
        label->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    // As on the waiting page: wrapping texts take the width and centre their lines.
    QWidget *bar = busyBar(notice);
    for (QWidget *w : std::initializer_list<QWidget *>{m_holdTitle, bar, m_holdCountdown, m_holdMessage, footer})
        layout->addWidget(w, 0, w == bar ? Qt::AlignHCenter : Qt::Alignment());
    layout->addStretch(1);
    // The notice is named and described as a whole by refreshClocks, from the title, the countdown
    // and the message.
    makeCombinedAccessibleElement(*notice);
    return notice;
}

// Holds both ways to go on after a failure. refreshResults shows Resume Queue while the queue is
// paused and Try Again otherwise, and fills in the message; Review Settings is there in both
// cases.
QWidget *ImageGenerationView::buildStoppedNotice()
{
    auto *notice = new QWidget(m_results);
    notice->setObjectName(QStringLiteral("image-generation-stopped"));
    auto *layout = new QVBoxLayout(notice);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(10);
    // The symbol above the title, which wraps at large text sizes rather than being cut.
    auto *icon = iconLabel(notice);
    setSymbol(*icon, QStringLiteral("exclamationmark.triangle"));
    auto *title = new WordWrapLabel(notice);
    title->setText(QStringLiteral("Image generation stopped"));
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    ScaledTextStyleFont::apply(*title, TextStyle::title3);
    m_stoppedMessage = note(notice, TextStyle::body, QStringLiteral("image-generation-stopped-message"));
    m_stoppedMessage->setAlignment(Qt::AlignCenter);
    // The message can be selected and copied. Selecting by keyboard needs the focus, hence the
    // policy below.
    m_stoppedMessage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_stoppedMessage->setFocusPolicy(Qt::StrongFocus);
    m_stoppedResume = new QPushButton(QStringLiteral("Resume Queue"), notice);
    m_stoppedResume->setObjectName(QStringLiteral("stopped-resume-queue"));
    m_stoppedResume->setDefault(true);
    connect(m_stoppedResume, &QPushButton::clicked, this, [this] { m_model.resumeQueue(); });
    m_tryAgain = new QPushButton(QStringLiteral("Try Again"), notice);
    m_tryAgain->setObjectName(QStringLiteral("stopped-try-again"));
    // Two buttons of this notice are marked as default, but refreshResults shows only one of them
    // at a time.
    m_tryAgain->setDefault(true);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { m_model.generate(); });
    auto *review = new QPushButton(QStringLiteral("Review Settings"), notice);
    connect(review, &QPushButton::clicked, this, [this] {
        if (m_env.openGenerationSettings)
            m_env.openGenerationSettings();
    });
    // Side by side while they fit, else on more lines, rather than cut at large text sizes.
    auto *buttons = new QWidget(notice);
    auto *buttonFlow = new FlowLayout(buttons, 8, 8);
    buttonFlow->setContentsMargins(0, 0, 0, 0);
    buttonFlow->addWidget(m_stoppedResume);
    buttonFlow->addWidget(m_tryAgain);
    buttonFlow->addWidget(review);
    layout->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(title);
    layout->addWidget(m_stoppedMessage);
    layout->addWidget(buttons, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return notice;
}

// Refreshing.

void ImageGenerationView::refreshHeader()
{
    // Hidden rather than disabled while there is nothing to clear.
    m_clearImages->setVisible(!m_model.generatedImages().isEmpty());
}

void ImageGenerationView::refreshPreview()
{
    // Bytes in the source come first, then a location to load from, and with neither the preview
    // is emptied. m_requestedBytes and m_requestedURL record what was last asked for, so that
    // repeated refreshes do not start the same work again.
    const PreviewSource source = previewSource();
    const std::optional<QByteArray> data = shownData(source);
    if (data) {
        if (data != m_requestedBytes || m_requestedURL) {
            m_requestedBytes = data;
            m_requestedURL.reset();
            // Makes a download that is still running out of date: loadPreviewURL drops its result
            // when its number is no longer the current one.
            ++m_urlAttempt;
            // At least 512 on each side, in device pixels, so a view that is small or not laid out
            // yet still gets a usable picture. A view of 300 x 800 at a pixel ratio of 2 gives 512
            // x 800 and then 1024 x 1600.
            const QSize bound = m_previewImageView->size().expandedTo(QSize(512, 512)) * devicePixelRatioF();
            m_decoder->decode(*data, bound);
            // A picture already on screen stays in the shown state while its successor is decoded,
            // so a series of previews does not flash the loading text.
            if (m_previewState == PreviewState::none || m_previewState == PreviewState::unavailable)
                m_previewState = PreviewState::loading;
        }
    } else if (const std::optional<QUrl> url = livePreviewURL(source)) {
        // A location is asked for once. One that failed stays recorded as requested, so later
        // refreshes do not fetch it over and over.
        if (url != m_requestedURL) {
            m_requestedURL = url;
            m_requestedBytes.reset();
            m_decoder->clear();
            // The number is stored in the member and handed to the coroutine, which compares the
            // two when the download ends.
            const std::uint64_t attempt = ++m_urlAttempt;
            // A location that does not pass the check against the model's base URL is never
            // requested; the preview is reported as unavailable straight away.
            if (isLoadablePreviewURL(*url, m_model.baseURL())) {
                m_previewState = PreviewState::loading;
                startDetached(loadPreviewURL(*url, attempt));
            } else {
                m_previewState = PreviewState::unavailable;
            }
        }
    } else if (m_requestedBytes || m_requestedURL || m_previewState != PreviewState::none) {
        m_requestedBytes.reset();
        m_requestedURL.reset();
        // Without this a download still under way could put a picture back into the emptied
        // preview.
        ++m_urlAttempt;
        m_decoder->clear();
        // The picture is dropped only when there is no source left. While another location loads,
        // the previous picture stays on screen.
        m_previewImage = QImage();
        m_previewState = PreviewState::none;
    }
    showPreviewImage();
}

// Fetches a preview and passes its bytes to the decoder. The URL is taken by value because the
// coroutine goes on after the caller has returned and its reference may be gone.
QCoro::Task<> ImageGenerationView::loadPreviewURL(QUrl url, std::uint64_t attempt)
{
    // The view can be destroyed during the wait, so everything after co_await goes through this
    // pointer and not through this.
    const QPointer<ImageGenerationView> self(this);
    // A copy of the shared pointer keeps the service alive until the fetch is over, even if the
    // model lets go of it meanwhile.
    const std::shared_ptr<KelvoImageJobServing> service = m_model.service();
    std::optional<QByteArray> bytes;
    // Any failure just leaves bytes without a value, which is handled below; no exception leaves
    // the detached task.
    try {
        const GeneratedImage image = co_await service->fetchOutputImage(url);
        bytes = image.data;
    } catch (...) {
    }
    // Has to come before any member is touched. If attempt 4 is still loading when a refresh
    // raises the count to 5, the result of 4 ends here and changes neither state nor picture.
    if (!self || self->m_urlAttempt != attempt)
        co_return;
    // An empty answer counts as a failure, the same as none.
    if (!bytes || bytes->isEmpty()) {
        self->m_previewState = PreviewState::unavailable;
        self->showPreviewImage();
        co_return;
    }
    // Keeps the loaded bytes for a full-size view; the URL stays the one requested.
    self->m_requestedBytes = bytes;
    // Measured after the download, since the view may have been resized or moved to another screen
    // in the meantime.
    const QSize bound = self->m_previewImageView->size().expandedTo(QSize(512, 512)) * self->devicePixelRatioF();
    self->m_decoder->decode(*bytes, bound);
}

// Takes the decoder's result. A null image means the bytes could not be decoded; any other
// replaces the picture on screen.
void ImageGenerationView::previewDecoded(const QImage &image)
{
    if (image.isNull()) {
        // Bytes that do not decode fall back to the location, when there is one.
        const PreviewSource source = previewSource();
        // Empty when the source itself has bytes. If it has none, the failed bytes came from a
        // location, and the branch below is skipped: the same location is not fetched again, and
        // the state remains unavailable.
        const std::optional<QUrl> url = shownData(source) ? std::nullopt : livePreviewURL(source);
        m_previewState = PreviewState::unavailable;
        if (!url && shownData(source)) {
            // Works on a copy without either kind of bytes, so that livePreviewURL can answer with
            // the location alone and the source itself stays as it was.
            PreviewSource withoutBytes = source;
            withoutBytes.outputImageData.reset();
            withoutBytes.previewImageData.reset();
            if (const std::optional<QUrl> fallback = livePreviewURL(withoutBytes);
                fallback && isLoadablePreviewURL(*fallback, m_model.baseURL())) {
                // Replaces the unavailable state set just above, so no failure is announced while
                // there still is something to try.
                m_previewState = PreviewState::loading;
                m_requestedURL = fallback;
                startDetached(loadPreviewURL(*fallback, ++m_urlAttempt));
            }
        }
    } else {
        m_previewImage = image;
        m_previewState = PreviewState::shown;
    }
    showPreviewImage();
}

// Brings both preview views and their status lines in step with the current state. The two are
// updated together, whichever page shows, so a change of page needs no extra work.
void ImageGenerationView::showPreviewImage()
{
    const PreviewSource source = previewSource();
    const PrivateImageIdentity identity = livePreviewIdentity(source, m_model.generatedImages(), m_revealToken);
    const QString description =
        m_model.isGenerating() ? QStringLiteral("Image generation preview") : QStringLiteral("Generated image");
    QString status;
    // The loading text appears only when there is no picture; an earlier one stays visible without
    // a message until the new one is ready.
    if (m_previewState == PreviewState::loading && m_previewImage.isNull())
        status = QStringLiteral("Loading preview…");
    else if (m_previewState == PreviewState::unavailable)
        status = QStringLiteral("Preview unavailable");
    for (PrivateMaskedImage *view : {m_previewImageView, m_smallPreviewImageView}) {
        // Set before the picture is handed over, so a new picture arrives with the current masking
        // already in place.
        view->setMasked(m_masksImages);
        // Handing the same picture over again would only throw its blurred copy away.
        const qint64 key = m_previewImage.cacheKey();
        // A new identity counts as a change even for the same pixels. Before the first call the
        // property is unset and reads as 0, which is also the cache key of a null image, so an
        // empty preview is not set again just for its key.
        if (view->identity() != identity || view->property("shownKey").toLongLong() != key) {
            view->setImage(m_previewImage, identity);
            view->setProperty("shownKey", key);
        }
        view->setImageDescription(description);
        // Blurred, it is not a control: its Reveal button is.
        view->setFocusPolicy(view->isConcealed() ? Qt::NoFocus : Qt::StrongFocus);
    }
    for (QLabel *label : {m_previewStatus, m_smallPreviewStatus}) {
        // The line is hidden when there is nothing to say, which leaves its height to the picture.
        label->setVisible(!status.isEmpty());
        setText(*label, status);
    }
}

// Picks one page by the first condition that holds, moves the focus if its page went away, then
// fills the page chosen. As soon as there are images the grid wins over the notices and the empty
// states; a running batch then shows its preview above the grid.
void ImageGenerationView::refreshResults()
{
    const bool generating = m_model.isGenerating();
    const bool noImages = m_model.generatedImages().isEmpty();
    const bool preview = hasLivePreview();
    QWidget *page = nullptr;
    // Tested before the failure, so starting a new batch replaces the stopped notice even if the
    // model still holds the old error.
    if (generating && noImages) {
        // A hold takes the page only when a retry is scheduled; then it goes before a preview, as
        // the countdown is what matters.
        if (m_model.queueHold() && m_model.isRetryScheduled())
            page = pageOf(m_holdNotice);
        else if (preview)
            page = m_previewPage;
        else
            page = pageOf(m_waitingStatus);
    } else if (m_model.generationDidFail() && m_model.errorMessage() && noImages) {
        // Needs an error text as well as the failure, and shows only when there are no images it
        // would push aside.
        page = pageOf(m_stoppedNotice);
    } else if (!noImages) {
        page = m_galleryPage;
    } else if (preview) {
        // No batch runs here, yet a preview is left: it stays visible as long as no finished image
        // takes its place.
        page = m_previewPage;
    } else if (selectedLocalModelUnavailable()
               || !hasImageModels(m_model.providerModels().size(), m_model.models().size())) {
        page = m_openSettingsPage;
    } else {
        page = m_emptyPage;
    }
    // Read before the switch, because the stack hides the old page and the focus moves with that.
    const bool focusInResults = m_results->isAncestorOf(QApplication::focusWidget());
    m_results->setCurrentWidget(page);
    if (focusInResults && !page->isAncestorOf(QApplication::focusWidget())) {
        // Searched after the switch, when widgets of the new page count as visible. The first one
        // that Tab can reach and that is enabled gets the focus; if there is none, the focus is
        // left alone.
        const QList<QWidget *> children = page->findChildren<QWidget *>();
        const auto first = std::find_if(children.begin(), children.end(), [](QWidget *w) {
            return (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled();
        });
        if (first != children.end())
            (*first)->setFocus(Qt::OtherFocusReason);
    }

    // Passed on even while the grid is hidden, so its images are masked as they should be from the
    // moment the page shows.
    m_grid->setMasked(m_masksImages);
    if (page == m_galleryPage) {
        // The grid is given images only while its page shows; when the page becomes current it
        // gets the full list in the same call.
        m_grid->setImages(m_model.generatedImages());
        // The small preview belongs to the running batch and disappears with it.
        m_smallPreview->setVisible(generating && preview);
    }
    if (page == pageOf(m_stoppedNotice)) {
        setText(*m_stoppedMessage, m_model.errorMessage().value_or(QString()));
        // Exactly one of the two buttons shows: Resume Queue for a paused queue, Try Again
        // otherwise. Resume also needs a waiting batch, and Try Again follows the same rule that
        // disables Generate.
        const bool paused = m_model.isQueuePaused();
        m_stoppedResume->setVisible(paused);
        m_stoppedResume->setEnabled(!m_model.queuedImages().isEmpty());
        m_tryAgain->setVisible(!paused);
        m_tryAgain->setEnabled(!isGenerateDisabled());
        // Reads the label back, so it has to come after the message was written above.
        setName(*m_stoppedNotice, QStringLiteral("Image generation stopped. ") + m_stoppedMessage->text());
    }
}

} // namespace tessary
