/*
 * Shows one generated image in a pane with zoom, paging, export and follow-up actions. `setInputs`
 * is the entry for data: it stores the inputs, loads the picture if it changed and lets `refresh`
 * bring the controls in line with them. Loading and decoding run in a detached coroutine whose
 * answer counts only if no newer request was made. Buttons, keys and canvas gestures change a copy
 * of the zoom state and pass it to `setZoom`, which updates the label, buttons and canvas
 * together. The click handlers look up their callbacks when clicked, so new inputs need no new
 * connections.
 */
#include "GeneratedImageDetailView.h"

#include "BackgroundWorkPool.h"
#include "DetachedTask.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"

#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <QtConcurrent>

#include <QCoro/QCoroFuture>

namespace tessary {

namespace {

QPushButton *paneButton(const QString &title, const QString &symbol, QWidget *parent)
{
    auto *button = new QPushButton(symbolIcon(symbol), title, parent);
    // Otherwise a focused button in a dialog would take the Enter key; this leaves Enter to the
    // button made default in buildActions.
    button->setAutoDefault(false);
    return button;
}

// A button that shows its symbol only; its title stays its accessible name.
QPushButton *iconButton(const QString &label, const QString &symbol, QWidget *parent)
{
    auto *button = paneButton(QString(), symbol, parent);
    button->setAccessibleName(label);
    return button;
}

// The shown image: decoded at full size with its stored orientation.
QImage decodedImage(QByteArray bytes)
{
    // Runs on a pool thread and therefore works on its own copy of the byte array and returns a
    // QImage. Any failure to open or decode comes back as a null image.
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

// Changes the text colour only: the button stays enabled, keeps the keyboard focus and can still
// be clicked at its limit. The colours come from the parent's palette, so switching back restores
// the normal one.
void setDrawnTertiary(QPushButton &button, bool tertiary)
{
    button.setProperty("drawnTertiary", tertiary);
    QPalette palette = button.palette();
    const QPalette base = button.parentWidget() ? button.parentWidget()->palette() : QPalette();
    palette.setColor(QPalette::ButtonText,
                     tertiary ? base.color(QPalette::PlaceholderText) : base.color(QPalette::ButtonText));
    button.setPalette(palette);
}

// Gets the bytes from the image or, failing that, through the loader, then decodes them on the
// background pool so a large picture does not block the window. `done` is not called if the view
// is gone by then.
QCoro::Task<> loadShownImage(QPointer<GeneratedImageDetailView> self, GeneratedImage image,
                             GeneratedImageBytesLoader loader, std::function<void(QImage, bool)> done)
{
    QImage decoded;
    try {
        QByteArray bytes;
        if (image.data)
            bytes = *image.data;
        else
            bytes = co_await loader.load(image);
        QFuture<QImage> decoding = QtConcurrent::run(backgroundWorkPool(), decodedImage, bytes);
        // Errors from loading and decoding are swallowed below, which leaves `decoded` null;
        // showImage turns that into a visible message.
        decoded = co_await decoding;
    } catch (...) {
    }
    if (self)
        done(decoded, true);
}

} // namespace

GeneratedImageDetailView::GeneratedImageDetailView(PrivateImageReveals &reveals, Environment environment,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_reveals(reveals)
    , m_environment(std::move(environment))
{
    setObjectName(QStringLiteral("image-detail-pane"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(18);
    // Tab visits widgets in the order they were created, so the sequence of header, toolbar,
    // canvas and actions also sets the keyboard order. Moving one of these build calls changes it.
    buildHeader();
    buildToolbar();
    m_canvas = new ImageLightboxCanvas(reveals, this);
    // The canvas reports sizes and gestures and this view answers with a new zoom state; the
    // canvas receives its zoom back through setZoom.
    connect(m_canvas, &ImageLightboxCanvas::fittedSizeChanged, this, &GeneratedImageDetailView::updateFittedSize);
    connect(m_canvas, &ImageLightboxCanvas::viewportChanged, this, &GeneratedImageDetailView::updateViewportSize);
    connect(m_canvas, &ImageLightboxCanvas::magnified, this, &GeneratedImageDetailView::magnify);
    connect(m_canvas, &ImageLightboxCanvas::dragged, this, &GeneratedImageDetailView::pan);
    connect(m_canvas, &ImageLightboxCanvas::doubleClicked, this, &GeneratedImageDetailView::doubleClick);
    buildActions();
    m_note = new QLabel(
        QStringLiteral("Reuse Settings loads this image’s prompt and settings into Images. Save… and Copy export "
                       "only the image, without metadata."),
        this);
    m_note->setWordWrap(true);
    m_note->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    m_note->setForegroundRole(QPalette::PlaceholderText);
    ScaledTextStyleFont::apply(*m_note, TextStyle::caption);

    // The build methods only create these widgets; their place in the header and toolbar rows is
    // decided here.
    auto *header = new QHBoxLayout;
    header->addWidget(m_heading);
    header->addStretch(1);
    header->addWidget(m_stop);
    header->addWidget(m_close);
    layout->addLayout(header);
    auto *toolbar = new QHBoxLayout;
    toolbar->setSpacing(12);
    toolbar->addWidget(m_paging);
    toolbar->addStretch(1);
    for (QWidget *item : {static_cast<QWidget *>(m_zoomOut), static_cast<QWidget *>(m_zoomValue),
                          static_cast<QWidget *>(m_zoomIn), static_cast<QWidget *>(m_fit)})
        toolbar->addWidget(item);
    layout->addLayout(toolbar);
    // The only item with a stretch factor, so the canvas takes the height that the other rows
    // leave.
    layout->addWidget(m_canvas, 1);
    layout->addWidget(m_actionsRow);
    layout->addWidget(m_note);
    // Must come after everything is built, because setZoom writes to the zoom label, both zoom
    // buttons and the canvas.
    setZoom({});
}

void GeneratedImageDetailView::buildHeader()
{
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("image-lightbox-title"));
    // Titles are shown literally; without this Qt could interpret markup inside one.
    m_heading->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*m_heading, TextStyle::headline);
    m_stop = paneButton(QStringLiteral("Cancel Current Batch"), QStringLiteral("stop.fill"), this);
    m_stop->setObjectName(QStringLiteral("image-lightbox-stop"));
    m_stop->setToolTip(QStringLiteral("Keeps finished images and the remaining queue"));
    m_stop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    connect(m_stop, &QPushButton::clicked, this, [this] {
        // Calls a copy of the callback, since the call may lead to setInputs, which would replace
        // the stored function while it is running. The other handlers do the same.
        if (const auto cancel = m_inputs.cancelGeneration)
            cancel();
    });
    m_close = iconButton(QStringLiteral("Close"), QStringLiteral("xmark"), this);
    m_close->setObjectName(QStringLiteral("image-lightbox-close"));
    m_close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (const auto dismiss = m_environment.dismiss)
            dismiss();
    });
}

void GeneratedImageDetailView::buildToolbar()
{
    // A container of its own, so refresh can hide both paging buttons and the position label with
    // one call.
    m_paging = new QWidget(this);
    auto *paging = new QHBoxLayout(m_paging);
    paging->setContentsMargins(0, 0, 0, 0);
    paging->setSpacing(12);
    // The arrow shortcuts are not set here: refresh sets or clears them depending on whether the
    // pane pages at all.
    m_previous = paneButton(QStringLiteral("Previous Image"), QStringLiteral("chevron.left"), m_paging);
    m_previous->setObjectName(QStringLiteral("image-lightbox-previous"));
    m_previous->setToolTip(QStringLiteral("Previous image (Left Arrow)"));
    m_position = new QLabel(m_paging);
    m_position->setObjectName(QStringLiteral("image-lightbox-position"));
    m_position->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_position->setForegroundRole(QPalette::PlaceholderText);
    m_next = paneButton(QStringLiteral("Next Image"), QStringLiteral("chevron.right"), m_paging);
    m_next->setObjectName(QStringLiteral("image-lightbox-next"));
    m_next->setToolTip(QStringLiteral("Next image (Right Arrow)"));
    paging->addWidget(m_previous);
    paging->addWidget(m_position);
    paging->addWidget(m_next);
    connect(m_previous, &QPushButton::clicked, this, [this] {
        if (const auto previous = m_inputs.previous)
            previous();
    });
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (const auto next = m_inputs.next)
            next();
    });

    m_zoomOut = iconButton(QStringLiteral("Zoom Out"), QStringLiteral("minus.magnifyingglass"), this);
    m_zoomOut->setObjectName(QStringLiteral("image-lightbox-zoom-out"));
    m_zoomOut->setToolTip(QStringLiteral("Zoom out (Minus)"));
    m_zoomOut->setShortcut(QKeySequence(Qt::Key_Minus));
    m_zoomValue = new QLabel(this);
    m_zoomValue->setObjectName(QStringLiteral("image-lightbox-zoom-value"));
    m_zoomValue->setAccessibleName(QStringLiteral("Image zoom"));
    m_zoomValue->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Keeps the neighbouring buttons from shifting as the number of digits changes.
    m_zoomValue->setMinimumWidth(48);
    m_zoomValue->setAlignment(Qt::AlignCenter);
    m_zoomIn = iconButton(QStringLiteral("Zoom In"), QStringLiteral("plus.magnifyingglass"), this);
    m_zoomIn->setObjectName(QStringLiteral("image-lightbox-zoom-in"));
    m_zoomIn->setToolTip(QStringLiteral("Zoom in (Plus)"));
    // Ctrl with Plus, Minus and 0 sizes the app's text in every window, so the zoom keys
    // go without it.
    m_zoomIn->setShortcut(QKeySequence(Qt::Key_Plus));
    m_fit = paneButton(QStringLiteral("Fit"), QString(), this);
    m_fit->setObjectName(QStringLiteral("image-lightbox-fit"));
    m_fit->setToolTip(QStringLiteral("Fit the image to the viewer (0)"));
    m_fit->setShortcut(QKeySequence(Qt::Key_0));
    // The zoom is changed on a copy and then handed to setZoom; changing m_zoom directly would
    // leave the label, the buttons and the canvas showing the old state.
    connect(m_zoomOut, &QPushButton::clicked, this, [this] {
        ImageLightboxZoom zoom = m_zoom;
        zoom.zoomOut(m_fittedSize, m_viewportSize);
        setZoom(zoom);
    });
    connect(m_zoomIn, &QPushButton::clicked, this, [this] {
        ImageLightboxZoom zoom = m_zoom;
        zoom.zoomIn(m_fittedSize, m_viewportSize);
        setZoom(zoom);
    });
    // A default-constructed zoom is the fitted state, the same one the pane starts with.
    connect(m_fit, &QPushButton::clicked, this, [this] { setZoom({}); });
}

void GeneratedImageDetailView::buildActions()
{
    m_actionsRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_actionsRow);
    row->setContentsMargins(0, 0, 0, 0);
    // This stretch is item 0 of the row, and refresh inserts the export buttons at index 1,
    // directly after it. An item added in front would shift that position.
    row->addStretch(1);
    m_makeVideo = paneButton(QStringLiteral("Make Video…"), QStringLiteral("video.badge.plus"), m_actionsRow);
    m_makeVideo->setObjectName(QStringLiteral("image-lightbox-make-video"));
    m_makeVideo->setToolTip(
        QStringLiteral("Opens an editable Video draft with this starting image. Nothing is sent until you generate."));
    m_reuse = paneButton(QStringLiteral("Reuse Settings"), QStringLiteral("square.and.pencil"), m_actionsRow);
    m_reuse->setObjectName(QStringLiteral("image-lightbox-reuse"));
    // In a dialog, Enter triggers this button unless the focused widget uses the key itself.
    m_reuse->setDefault(true);
    m_delete = paneButton(QStringLiteral("Delete…"), QStringLiteral("trash"), m_actionsRow);
    m_delete->setObjectName(QStringLiteral("image-lightbox-delete"));
    m_delete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    row->addWidget(m_makeVideo);
    row->addWidget(m_reuse);
    row->addWidget(m_delete);
    // Goes through dismissThen, so the pane is closed before the video draft opens.
    connect(m_makeVideo, &QPushButton::clicked, this, [this] { dismissThen(m_environment.makeVideoDraft); });
    connect(m_reuse, &QPushButton::clicked, this, [this] {
        if (const auto reuse = m_inputs.reuse)
            reuse();
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (const auto remove = m_inputs.remove)
            remove();
    });
}

// Measures the screen of the focused window, falls back to the primary screen and finally, without
// any screen, leaves the choice to preferredLightboxSize.
QSizeF GeneratedImageDetailView::preferredSize()
{
    QScreen *screen = nullptr;
    if (QWindow *window = QGuiApplication::focusWindow())
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return preferredLightboxSize(std::nullopt);
    // The available geometry leaves out space reserved by the system, such as a taskbar.
    return preferredLightboxSize(QSizeF(screen->availableGeometry().size()));
}

QString GeneratedImageDetailView::title() const
{
    // A title set by the presentation wins; otherwise the item's spoken name is used.
    return m_inputs.presentation.title.value_or(m_inputs.presentation.item.spokenName());
}

void GeneratedImageDetailView::setInputs(Inputs inputs)
{
    // Both comparisons need the old inputs and so must precede the move below. The same id with
    // different content reloads the picture but keeps the zoom; a different id does both. The
    // first call loads without resetting the zoom, which the constructor has already fitted.
    const bool imageChanged = !m_hasInputs || inputs.presentation.item.image.id != m_inputs.presentation.item.image.id
                              || !(inputs.presentation.item.image == m_inputs.presentation.item.image);
    const bool idChanged = m_hasInputs && inputs.presentation.item.image.id != m_inputs.presentation.item.image.id;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    if (idChanged) {
        // Another image starts fitted; the measured sizes stay until the canvas reports anew.
        m_magnifyStart.reset();
        m_dragStart.reset();
        setZoom({});
    }
    if (imageChanged)
        showImage();
    refresh();
}

void GeneratedImageDetailView::setMasked(bool masked)
{
    m_masked = masked;
    m_canvas->setMasked(masked);
}

// Derives the state of each control from the current inputs alone. It runs on every setInputs, so
// it has to give the same result when repeated with unchanged inputs.
void GeneratedImageDetailView::refresh()
{
    const QString heading = title();
    m_heading->setText(heading);
    m_canvas->setImageDescription(heading);

    const bool stopShown = bool(m_inputs.cancelGeneration);
    m_stop->setVisible(stopShown);
    // A possible retry takes precedence over a stop in progress, so with both flags set the button
    // reads "Retry Stop Current Batch" and stays enabled.
    m_stop->setText(m_inputs.canRetryCancellation ? QStringLiteral("Retry Stop Current Batch")
                    : m_inputs.isCancelling       ? QStringLiteral("Stopping Current Batch…")
                                                  : QStringLiteral("Cancel Current Batch"));
    // Disabled only while a stop is in progress that cannot be retried, which prevents a second
    // request for the same stop.
    m_stop->setEnabled(stopShown && !(m_inputs.isCancelling && !m_inputs.canRetryCancellation));
    // Has to follow setText, because Qt clears a button's shortcut whenever its text is set
    // without a mnemonic.
    m_stop->setShortcut(stopShown ? QKeySequence(Qt::CTRL | Qt::Key_Period) : QKeySequence());

    // Paging and deleting come with `remove`; without it the arrow keys and Ctrl+Delete do nothing.
    const bool paging = bool(m_inputs.remove);
    m_paging->setVisible(paging);
    // A callback alone is not enough: without `remove` the paging controls are hidden, so both
    // directions count as unavailable.
    const bool previous = paging && bool(m_inputs.previous);
    const bool next = paging && bool(m_inputs.next);
    // At the first or the last image the button that has the keyboard hands it to the other one,
    // before Qt passes it on to the window's next control.
    if (m_next->hasFocus() && !next && previous)
        m_previous->setFocus(Qt::OtherFocusReason);
    else if (m_previous->hasFocus() && !previous && next)
        m_next->setFocus(Qt::OtherFocusReason);
    // Done after the focus has been handed over, since disabling the focused button would make Qt
    // move the focus by itself.
    m_previous->setEnabled(previous);
    m_next->setEnabled(next);
    m_previous->setShortcut(paging ? QKeySequence(Qt::Key_Left) : QKeySequence());
    m_next->setShortcut(paging ? QKeySequence(Qt::Key_Right) : QKeySequence());
    // Reads, for example, "3 of 12".
    m_position->setText(QString::number(m_inputs.presentation.item.position) + QStringLiteral(" of ")
                        + QString::number(m_inputs.presentation.item.total));
    m_delete->setVisible(paging);
    m_delete->setShortcut(paging ? QKeySequence(Qt::CTRL | Qt::Key_Delete) : QKeySequence());

    m_makeVideo->setVisible(bool(m_environment.makeVideoDraft));
    const bool reuse = m_inputs.presentation.allowsReuse;
    m_reuse->setVisible(reuse);
    m_reuse->setToolTip(m_inputs.isGenerating
                            ? QStringLiteral("Loads these settings into Images. Add to Queue runs them after the "
                                             "current render.")
                            : QStringLiteral("Nothing is generated until you choose Generate"));
    // The note explains Reuse Settings, so it appears and disappears with that button.
    m_note->setVisible(reuse);

    const GeneratedImage &image = m_inputs.presentation.item.image;
    // The export widget is tied to one image and one name, so it is replaced when either changes
    // and kept otherwise. The name is compared through the save button's accessible name; if
    // GeneratedImageExportActions worded it differently, the widget would be rebuilt on every
    // refresh.
    if (!m_export || m_exportImageID != image.id
        || m_export->saveButton()->accessibleName() != QStringLiteral("Save ") + heading) {
        // The buttons export the image shown now, named by its heading.
        auto *actions = new GeneratedImageExportActions(image, heading, GeneratedImageExportActions::Style::labeled,
                                                        m_environment.exportEnvironment, m_actionsRow);
        // The id is captured by value: a save that ends after the user has paged on is still
        // reported for the image it was started for.
        actions->setOnSaved([this, id = image.id] {
            if (const auto saved = m_environment.privateImageSaved)
                saved(id);
        });
        auto *row = static_cast<QHBoxLayout *>(m_actionsRow->layout());
        if (m_export) {
            // replaceWidget returns the layout item that held the old widget, and its ownership
            // passes to the caller, hence the delete. The old widget itself is dealt with below.
            delete row->replaceWidget(m_export, actions);
            // The keyboard stays on Save… or Copy, now the new image's.
            const QWidget *focused = QApplication::focusWidget();
            if (focused && m_export->isAncestorOf(focused)) {
                // Shown first because a widget that is not yet visible cannot take the focus at
                // once. This also moves the focus away before the old widget is hidden; focus on
                // anything but the old copy button goes to Save….
                actions->show();
                (focused == m_export->copyButton() ? actions->copyButton() : actions->saveButton())
                    ->setFocus(Qt::OtherFocusReason);
            }
            // A run still going ends on its own; its widget goes once it is idle.
            m_export->hide();
            if (m_export->isWorking())
                connect(m_export, &GeneratedImageExportActions::exportEnded, m_export, &QObject::deleteLater);
            else
                m_export->deleteLater();
        } else {
            // The first time there is nothing to replace, so the widget goes right after the
            // leading stretch.
            row->insertWidget(1, actions);
        }
        // The image id is stored together with the widget, so the next refresh can tell whether
        // the buttons still belong to the image shown.
        m_export = actions;
        m_exportImageID = image.id;
    }
}

void GeneratedImageDetailView::showImage()
{
    // Numbers each load so that a slow one cannot overwrite a newer one. If request 1 is still
    // decoding when the user pages on, request 2 raises the counter, and the answer to request 1
    // is dropped.
    const quint64 request = ++m_imageRequest;
    const GeneratedImage image = m_inputs.presentation.item.image;
    // Joins the presentation's reveal identity with the image's own, so the canvas can match
    // either one.
    const PrivateImageIdentity identity = m_inputs.presentation.revealIdentity.united(imageIdentity(image));
    // Clears the previous picture straight away; otherwise it would stay visible under the new
    // heading until the load ends.
    m_canvas->setImage(QImage(), identity, QStringLiteral("Loading image…"));
    const ImageExportEnvironment &exportEnvironment = m_environment.exportEnvironment;
    GeneratedImageBytesLoader loader =
        exportEnvironment.makeLoader ? exportEnvironment.makeLoader() : GeneratedImageBytesLoader::system();
    // The load is detached and may outlast this view, so the callback reaches it only through a
    // guarded pointer.
    const QPointer<GeneratedImageDetailView> self(this);
    startDetached(loadShownImage(self, image, std::move(loader), [self, request, identity](QImage decoded, bool) {
        if (!self || self->m_imageRequest != request)
            return;
        // The identity captured at the start is used again, so the picture and its identity belong
        // to the same image. A null picture puts a message in its place, and a good one clears the
        // loading text.
        self->m_canvas->setImage(decoded, identity,
                                 decoded.isNull() ? QStringLiteral("This image could not be shown.") : QString());
    }));
}

// Takes over a complete zoom state and brings all that displays it up to date. zoomChanged is
// emitted on each call, even if the state is the same as before.
void GeneratedImageDetailView::setZoom(const ImageLightboxZoom &zoom)
{
    m_zoom = zoom;
    const QString percent = QString::number(zoom.percent());
    m_zoomValue->setText(percent + u'%');
    m_zoomValue->setAccessibleDescription(percent + QStringLiteral(" percent of fitted size"));
    // At either limit the button is only drawn fainter and still accepts clicks; the limits
    // themselves are kept by ImageLightboxZoom.
    setDrawnTertiary(*m_zoomOut, zoom.isFitted());
    setDrawnTertiary(*m_zoomIn, zoom.isAtMaximum());
    m_canvas->setZoom(zoom);
    Q_EMIT zoomChanged();
}

// `magnification` counts from the start of the gesture, so it is applied to the scale remembered
// then. Starting at 2, reports of 1.5 and 1.6 ask for 3 and 3.2; multiplying the current scale
// each time would give 4.8. The ending call only forgets the start, and its value is not used.
void GeneratedImageDetailView::magnify(double magnification, bool ended)
{
    if (ended) {
        m_magnifyStart.reset();
        return;
    }
    if (!m_magnifyStart)
        m_magnifyStart = m_zoom.scale;
    ImageLightboxZoom zoom = m_zoom;
    zoom.setScale(magnification * *m_magnifyStart, m_fittedSize, m_viewportSize);
    setZoom(zoom);
}

// `translation` is the total since the drag began and is added to the offset remembered then. From
// a horizontal offset of 10, reports of 5 and 8 ask for 15 and 18, not 23. As with magnify, the
// ending call changes no position.
void GeneratedImageDetailView::pan(QSizeF translation, bool ended)
{
    if (ended) {
        m_dragStart.reset();
        return;
    }
    if (!m_dragStart)
        m_dragStart = m_zoom.offset;
    ImageLightboxZoom zoom = m_zoom;
    zoom.clampOffset(*m_dragStart + translation, m_fittedSize, QSizeF(m_canvas->size()));
    setZoom(zoom);
}

void GeneratedImageDetailView::doubleClick()
{
    ImageLightboxZoom zoom = m_zoom;
    zoom.toggle(m_fittedSize, m_viewportSize);
    setZoom(zoom);
}

// A new fitted size changes how far the image may be moved, so the current offset is limited
// again. The size is stored first because the later zoom steps use it too.
void GeneratedImageDetailView::updateFittedSize(QSizeF fitted)
{
    m_fittedSize = fitted;
    ImageLightboxZoom zoom = m_zoom;
    zoom.clampOffset(zoom.offset, fitted, QSizeF(m_canvas->size()));
    setZoom(zoom);
}

// The same correction when the visible area changes, for instance after the window is resized: an
// offset that was allowed before may now lie out of range.
void GeneratedImageDetailView::updateViewportSize(QSizeF viewport)
{
    m_viewportSize = viewport;
    ImageLightboxZoom zoom = m_zoom;
    zoom.clampOffset(zoom.offset, m_fittedSize, viewport);
    setZoom(zoom);
}

void GeneratedImageDetailView::keyPressEvent(QKeyEvent *event)
{
    // "+" often arrives as Shift with "=", which no key map turns into the button's Plus.
    if (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal) {
        // Shift and the keypad flag are ignored, so "+", Shift with "=", a plain "=" and the
        // keypad's plus all zoom in. With Ctrl held the event goes on to QWidget, which leaves the
        // text size keys alone.
        const Qt::KeyboardModifiers others = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        if (others == Qt::NoModifier) {
            // Clicking the button takes the same path as the mouse, so both apply the same step
            // and limits.
            m_zoomIn->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Closes the pane first and then hands the image to `action`, which may open something else.
void GeneratedImageDetailView::dismissThen(const std::function<void(const GeneratedImage &)> &action)
{
    // Both copies are made before dismissing, because that may destroy this view or change its
    // inputs, and `action` refers to a function stored in m_environment. After the dismissal no
    // member is used any more.
    const GeneratedImage image = m_inputs.presentation.item.image;
    const auto handOff = action;
    if (const auto dismiss = m_environment.dismiss)
        dismiss();
    if (handOff)
        handOff(image);
}

} // namespace tessary
