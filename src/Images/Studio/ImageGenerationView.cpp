#include "ImageGenerationView.h"

#include "AccessibleText.h"

#include "AccessibilityAnnouncement.h"
#include "CombinedAccessibleElement.h"
#include "DetachedTask.h"
#include "FittingRowLayout.h"
#include "FlowLayout.h"
#include "ImageBatchButtons.h"
#include "ImageCloudTaskRows.h"
#include "ImageGenerationViewModel.h"
#include "ImagePromptWriterControls.h"
#include "ImageRecreateFromImage.h"
#include "ImageReferenceImagesSection.h"
#include "ImageWritingAidTexts.h"
#include "LivePreviewDecoder.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"
#include "PromptLibraryButton.h"
#include "ImagePresetButton.h"
#include "ProviderModelPicker.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "SystemSecurityScopedResourceAccess.h"
#include "WordWrapLabel.h"
#include "WrappingPushButton.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessary {

namespace {

using namespace ImageStudio;

// The queued batches: as tall as their rows, but never more than a quarter of the column (and
// at least one row), so a long queue scrolls inside it and each row keeps its height.
class WaitingQueueArea final : public QScrollArea {
public:
    explicit WaitingQueueArea(QWidget &column)
        : QScrollArea(&column)
        , m_column(column)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        // Only the rows' buttons take the focus; a row they reach comes into view, however the
        // focus got there.
        setFocusPolicy(Qt::NoFocus);
        column.installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && widget() && widget()->isAncestorOf(now))
                ensureWidgetVisible(now, 0, 4);
        });
    }

    QSize sizeHint() const override
    {
        const QSize rows = widget() ? widget()->sizeHint() : QSize();
        return {rows.width(), std::min(rows.height(), cap())};
    }
    QSize minimumSizeHint() const override { return {0, std::min(firstRowHeight(), sizeHint().height())}; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The cap follows the column's height, the height the rows' (rows added to a shown
        // list show only later, and a scroll area does not pass their size on by itself).
        if ((watched == &m_column && event->type() == QEvent::Resize)
            || (watched == widget() && event->type() == QEvent::LayoutRequest))
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int firstRowHeight() const
    {
        const QLayout *rows = widget() ? widget()->layout() : nullptr;
        QLayoutItem *first = rows ? rows->itemAt(0) : nullptr;
        if (!first)
            return 0;
        const QMargins margins = rows->contentsMargins();
        return first->sizeHint().height() + margins.top() + margins.bottom();
    }
    int cap() const { return std::max(firstRowHeight(), m_column.height() / 4); }

    QWidget &m_column;
};

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    ScaledTextStyleFont::apply(*label, TextStyle::caption, QFont::DemiBold);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A wrapping note that asks for its text on one line: beside a button it fits or goes above
// it, and then takes the whole row instead of wrapping into a narrow column.
class OneLineNote final : public WordWrapLabel {
public:
    using WordWrapLabel::WordWrapLabel;

    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int line = fontMetrics().horizontalAdvance(text()) + 2 * margin() + margins.left() + margins.right();
        return {std::max(line, minimumWidth()), heightForWidth(line)};
    }
};

template <class Label = WordWrapLabel>
Label *note(QWidget *parent, TextStyle style = TextStyle::caption, const QString &objectName = {})
{
    auto *label = new Label(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*label, style);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setObjectName(objectName);
    return label;
}

// The loader of pictures the user picks for references and recreation.
ReferenceImageFileLoader writingAidLoader()
{
    return ReferenceImageFileLoader(std::make_shared<SystemSecurityScopedResourceAccess>(), 10'485'760);
}

ImageFileChooser writingAidChooser(const ImageGenerationView::Environment &env)
{
    return env.chooseImageFile ? ImageFileChooser(env.chooseImageFile) : ImageFileChooser(chooseImageFile);
}

SymbolLabel *iconLabel(QWidget *parent)
{
    auto *label = new SymbolLabel(QString(), 16, parent);
    label->setFixedSize(16, 16);
    return label;
}

void setSymbol(SymbolLabel &label, const QString &symbol)
{
    label.setSymbol(symbol);
}

void setText(QLabel &label, const QString &text)
{
    if (label.text() != text)
        label.setText(text);
}

using accessibleText::setDescription;
using accessibleText::setName;

// The batch's stop, as every cancel button of the workspace shows it: disabled only while a
// recorded stop waits for its confirmation, Retry Stop Current Batch once that wait ended.
void setCancelState(QPushButton &button, const ImageGenerationViewModel &model)
{
    const bool stopping = model.isStoppingBatch();
    const bool confirming = ImageBatchButtonTexts::isConfirmingStop(model);
    const QString title = ImageBatchButtonTexts::cancelTitle(stopping, confirming);
    if (button.text() != title)
        button.setText(title);
    button.setEnabled(ImageBatchButtonTexts::cancelEnabled(stopping, confirming));
}

// Orca reads no value of a spin box or slider here: the value goes into the name.
void setAccessibility(QWidget &widget, const ImageGenerationView::SettingAccessibility &accessibility)
{
    setName(widget, accessibility.label + QStringLiteral(", ") + accessibility.value);
    setDescription(widget, accessibility.hint);
}

QPushButton *largeButton(const QString &symbol, const QString &objectName, bool prominent, QWidget *parent)
{
    auto *button = new WrappingPushButton(parent);
    button->setObjectName(objectName);
    button->setIcon(symbolIcon(symbol));
    button->setDefault(prominent);
    button->setMinimumHeight(32);
    return button;
}

QProgressBar *busyBar(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(360);
    return bar;
}

// Four steps with their connectors; the current one in the accent colour and semibold.
class StageStripWidget final : public QWidget {
public:
    explicit StageStripWidget(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("image-stage-strip"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const QStringList titles = stageStripTitles();
        for (int i = 0; i < titles.size(); ++i) {
            if (i > 0) {
                auto *connector = new QFrame(this);
                connector->setFixedSize(18, 1);
                connector->setAutoFillBackground(true);
                m_connectors.append(connector);
                row->addWidget(connector);
            }
            auto *icon = iconLabel(this);
            auto *title = new QLabel(titles.at(i), this);
            ScaledTextStyleFont::apply(*title, TextStyle::caption2);
            m_icons.append(icon);
            m_titles.append(title);
            row->addWidget(icon);
            row->addWidget(title);
        }
        setCurrent(0);
    }

    void setCurrent(int current)
    {
        if (m_current == current)
            return;
        m_current = current;
        const QColor accent = palette().color(QPalette::Highlight);
        QColor faint = palette().color(QPalette::PlaceholderText);
        for (int i = 0; i < m_titles.size(); ++i) {
            setSymbol(*m_icons.at(i), i < current    ? QStringLiteral("checkmark.circle.fill")
                                      : i == current ? QStringLiteral("circle.inset.filled")
                                                     : QStringLiteral("circle"));
            ScaledTextStyleFont::apply(*m_titles.at(i), TextStyle::caption2,
                                       i == current ? QFont::DemiBold : QFont::Normal);
            QPalette p = m_titles.at(i)->palette();
            p.setColor(QPalette::WindowText, i <= current ? accent : faint);
            m_titles.at(i)->setPalette(p);
            m_titles.at(i)->setProperty("reached", i <= current);
        }
        faint.setAlphaF(0.3);
        for (int i = 0; i < m_connectors.size(); ++i) {
            QPalette p = m_connectors.at(i)->palette();
            p.setColor(QPalette::Window, i < current ? accent : faint);
            m_connectors.at(i)->setPalette(p);
            m_connectors.at(i)->setProperty("reached", i < current);
        }
    }

private:
    int m_current = -1;
    QList<SymbolLabel *> m_icons;
    QList<QLabel *> m_titles;
    QList<QFrame *> m_connectors;
};

// Opens the preview full size on a click, Return or Space.
class PreviewActivation final : public QObject {
public:
    PreviewActivation(QWidget &target, std::function<void()> open)
        : QObject(&target)
        , m_open(std::move(open))
    {
        target.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton && static_cast<QWidget *>(watched)->rect().contains(mouse->pos())) {
                m_open();
                return true;
            }
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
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

ImageGenerationView::ImageGenerationView(ImageGenerationViewModel &model, Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_env(std::move(environment))
    , m_reveals(m_env.reveals ? m_env.reveals : new PrivateImageReveals(this))
    , m_clock(new QTimer(this))
    , m_decoder(new LivePreviewDecoder(this))
{
    setObjectName(QStringLiteral("workspace-detail-images"));
    setAccessibleName(navigationTitle());
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    QWidget *preview = buildPreviewColumn();
    QWidget *controls = buildControls();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_env.makeSplit) {
        layout->addWidget(m_env.makeSplit(preview, controls, this));
    } else {
        controls->setFixedWidth(300);
        layout->addWidget(preview, 1);
        layout->addWidget(controls);
    }

    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &ImageGenerationView::tick);
    connect(m_decoder, &LivePreviewDecoder::decoded, this, &ImageGenerationView::previewDecoded);
    connect(&m_model, &ImageGenerationViewModel::fieldChanged, this, &ImageGenerationView::fieldChanged);
    connect(m_reveals, &PrivateImageReveals::revealedChanged, this, &ImageGenerationView::scheduleRefresh);
    connect(m_reveals, &PrivateImageReveals::epochChanged, this, &ImageGenerationView::scheduleRefresh);
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &ImageGenerationView::primaryShortcut);
    }
    m_batchCurrent = m_model.batchProgress() ? std::optional(m_model.batchProgress()->current) : std::nullopt;
    refresh();
}

ImageGenerationView::~ImageGenerationView()
{
    if (m_lightboxDialog)
        delete m_lightboxDialog;
}

// Building.

QWidget *ImageGenerationView::buildPreviewColumn()
{
    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("image-preview-column"));
    auto *outer = new QVBoxLayout(column);
    outer->setContentsMargins(24, 0, 24, 0);
    outer->setSpacing(0);

    // Large text in a small window makes the bars and the results taller than the column: they
    // scroll then, rather than squeezing the grid or clipping the bars; the progress stays in view.
    auto *scroll = new QScrollArea(column);
    scroll->setObjectName(QStringLiteral("image-results-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *results = new QWidget(scroll);
    auto *layout = new MinimumHeightColumnLayout(results);
    layout->setContentsMargins(0, 24, 0, 0);
    layout->setSpacing(0);

    // Header bar over the results, at its ideal size.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 16, 16, 16);
    header->setSpacing(8);
    header->addStretch(1);
    auto *gallery = new QPushButton(symbolIcon(QStringLiteral("photo.stack")), QStringLiteral("Gallery"), results);
    gallery->setObjectName(QStringLiteral("open-image-gallery"));
    gallery->setToolTip(QStringLiteral("Open the gallery. Finished images appear there as soon as they are ready."));
    gallery->setAccessibleDescription(gallery->toolTip());
    connect(gallery, &QPushButton::clicked, this, [this] {
        if (m_env.openGallery)
            m_env.openGallery();
    });
    m_clearImages = new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Clear Images…"), results);
    m_clearImages->setObjectName(QStringLiteral("clear-generated-images"));
    connect(m_clearImages, &QPushButton::clicked, this, &ImageGenerationView::requestClearingImages);
    header->addWidget(gallery);
    header->addWidget(m_clearImages);
    layout->addLayout(header);

    m_results = new QStackedWidget(results);
    m_results->setObjectName(QStringLiteral("image-results"));
    m_results->setFrameShape(QFrame::StyledPanel);
    m_results->setBackgroundRole(QPalette::Base);
    m_results->setAutoFillBackground(true);
    m_results->setFocusPolicy(Qt::NoFocus);

    m_holdNotice = buildHoldNotice();
    m_waitingStatus = buildWaitingStatus();
    m_stoppedNotice = buildStoppedNotice();

    m_previewPage = new QWidget(m_results);
    m_previewPage->setObjectName(QStringLiteral("image-live-preview"));
    {
        auto *page = new QVBoxLayout(m_previewPage);
        page->setContentsMargins(4, 4, 4, 4);
        m_previewImageView = previewImageView(*m_reveals, QStringLiteral("image-live-preview-image"), m_previewPage);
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
        m_smallPreviewImageView->setMaximumHeight(200);
        new PreviewActivation(*m_smallPreviewImageView, [this] { openLivePreview(); });
        m_smallPreviewStatus = note(m_smallPreview, TextStyle::caption);
        m_smallPreviewStatus->setAlignment(Qt::AlignCenter);
        small->addWidget(m_smallPreviewImageView);
        small->addWidget(m_smallPreviewStatus);
        page->addWidget(m_smallPreview);

        GeneratedImageGallery::Actions actions;
        actions.view = [this](const GeneratedImageGalleryItem &item) { openGridImage(item); };
        if (m_env.reuseRecipe)
            actions.reuse = [this](const QUuid &id) { reuseGridImage(id); };
        actions.remove = [this](const QUuid &id) { m_model.deleteImages({id}); };
        actions.removeSelected = [this](const QSet<QUuid> &ids) { m_model.deleteImages(ids); };
        actions.seed = [this](const QUuid &id) -> std::optional<std::int64_t> {
            const std::optional<GeneratedImageRecipe> recipe = m_model.recipeForImage(id);
            return recipe ? recipe->seed : std::nullopt;
        };
        actions.privateImageSaved = [this](const QUuid &id) { m_model.notePrivateImage(id); };
        actions.exportEnvironment = m_env.exportEnvironment;
        actions.upscale = m_model.galleryUpscaleActions();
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
        m_emptyPage->setAccessibleName(QStringLiteral("Create an image. ") + description->text());
    }

    // The notices scroll rather than squeeze when large text meets a small window.
    for (QWidget *notice : {m_holdNotice, m_waitingStatus, m_stoppedNotice}) {
        auto *scroll = new QScrollArea(m_results);
        scroll->setObjectName(notice->objectName());
        notice->setObjectName(notice->objectName() + QStringLiteral("-content"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(notice);
        m_pageOf.insert(notice, scroll);
    }
    for (QWidget *page : {pageOf(m_holdNotice), m_previewPage, pageOf(m_waitingStatus), pageOf(m_stoppedNotice),
                          m_galleryPage, m_openSettingsPage, m_emptyPage})
        m_results->addWidget(page);
    // Only the page shown asks for room; a tall hidden page would otherwise make the column scroll.
    const auto sizeToCurrentPage = [this](int current) {
        for (int i = 0; i < m_results->count(); ++i)
            m_results->widget(i)->setSizePolicy(i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                                i == current ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    };
    sizeToCurrentPage(m_results->currentIndex());
    connect(m_results, &QStackedWidget::currentChanged, this, sizeToCurrentPage);
    layout->addWidget(m_results, 1);
    scroll->setWidget(results);
    outer->addWidget(scroll, 1);

    m_progressSection = buildProgressSection();
    outer->addWidget(m_progressSection);
    return column;
}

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
    makeCombinedAccessibleElement(*notice);
    return notice;
}

QWidget *ImageGenerationView::buildWaitingStatus()
{
    auto *status = new QWidget(m_results);
    status->setObjectName(QStringLiteral("image-waiting-status"));
    auto *layout = new QVBoxLayout(status);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(14);
    m_waitingLine = note(status, TextStyle::headline, QStringLiteral("image-waiting-line"));
    m_waitingLine->setForegroundRole(QPalette::WindowText);
    m_waitingLine->setAlignment(Qt::AlignCenter);
    m_stageStrip = new StageStripWidget(status);
    m_stageStrip->setMaximumWidth(420);
    m_waitingBar = new QProgressBar(status);
    m_waitingBar->setTextVisible(false);
    m_waitingBar->setMaximumWidth(360);
    m_waitingSteps = note(status, TextStyle::callout);
    ScaledTextStyleFont::apply(*m_waitingSteps, TextStyle::callout, std::nullopt, FontDesign::monospaced);
    m_waitingElapsed = note(status, TextStyle::callout);
    ScaledTextStyleFont::apply(*m_waitingElapsed, TextStyle::callout, std::nullopt, FontDesign::monospaced);
    auto *contact = new QWidget(status);
    auto *contactRow = new QHBoxLayout(contact);
    contactRow->setContentsMargins(0, 0, 0, 0);
    m_contactIcon = iconLabel(contact);
    m_contactText = note(contact, TextStyle::caption, QStringLiteral("image-renderer-contact"));
    contactRow->addStretch(1);
    contactRow->addWidget(m_contactIcon);
    contactRow->addWidget(m_contactText);
    contactRow->addStretch(1);
    m_waitingNote = note(status, TextStyle::caption);
    auto *footer = note(status, TextStyle::caption);
    footer->setText(QStringLiteral("You can cancel without losing earlier images."));
    for (QLabel *label : {static_cast<QLabel *>(m_waitingSteps), static_cast<QLabel *>(m_waitingElapsed),
                          static_cast<QLabel *>(m_waitingNote), static_cast<QLabel *>(footer)})
        label->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    // Wrapping texts take the page's width and centre their lines: centred as boxes, the layout
    // would measure their height at one width and give them another, and cut their lines.
    for (QWidget *w : std::initializer_list<QWidget *>{m_waitingLine, m_stageStrip, m_waitingBar, m_waitingSteps,
                                                       m_waitingElapsed, contact, m_waitingNote, footer}) {
        const bool wraps = w != m_stageStrip && w != m_waitingBar;
        layout->addWidget(w, 0, wraps ? Qt::Alignment() : Qt::AlignHCenter);
    }
    layout->addStretch(1);
    makeCombinedAccessibleElement(*status);
    return status;
}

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
    m_stoppedMessage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_stoppedMessage->setFocusPolicy(Qt::StrongFocus);
    m_stoppedResume = new QPushButton(QStringLiteral("Resume Queue"), notice);
    m_stoppedResume->setObjectName(QStringLiteral("stopped-resume-queue"));
    m_stoppedResume->setDefault(true);
    connect(m_stoppedResume, &QPushButton::clicked, this, [this] { m_model.resumeQueue(); });
    m_tryAgain = new QPushButton(QStringLiteral("Try Again"), notice);
    m_tryAgain->setObjectName(QStringLiteral("stopped-try-again"));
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

QWidget *ImageGenerationView::buildProgressSection()
{
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("image-progress"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 8, 0, 20);
    layout->setSpacing(8);
    auto *lead = new QWidget(section);
    auto *leadRow = new QHBoxLayout(lead);
    leadRow->setContentsMargins(0, 0, 0, 0);
    leadRow->setSpacing(8);
    m_progressIcon = iconLabel(lead);
    m_progressLine = note<OneLineNote>(lead, TextStyle::caption, QStringLiteral("image-progress-line"));
    m_progressLine->setMinimumWidth(160);
    leadRow->addWidget(m_progressIcon, 0, Qt::AlignTop);
    leadRow->addWidget(m_progressLine, 1);
    auto *trail = new QWidget(section);
    m_progressCancel = new QPushButton(symbolIcon(QStringLiteral("stop.fill")), QString(), trail);
    m_progressCancel->setObjectName(QStringLiteral("progress-cancel-batch"));
    m_progressCancel->setToolTip(ImageBatchButtonTexts::cancelHelp());
    connect(m_progressCancel, &QPushButton::clicked, this, [this] { m_model.cancelCurrentBatch(); });
    m_progressSteps = new QLabel(trail);
    ScaledTextStyleFont::apply(*m_progressSteps, TextStyle::caption, std::nullopt, FontDesign::monospaced);
    // The step count goes under the button rather than be cut at large text sizes.
    new FittingRowLayout(m_progressCancel, m_progressSteps, 8, 4, trail);
    auto *headline = new QWidget(section);
    new FittingRowLayout(lead, trail, 16, 6, headline);
    m_progressBar = new QProgressBar(section);
    m_progressBar->setObjectName(QStringLiteral("image-progress-bar"));
    m_progressBar->setTextVisible(false);
    m_progressElapsed = new QLabel(section);
    m_progressElapsed->setObjectName(QStringLiteral("image-progress-elapsed"));
    ScaledTextStyleFont::apply(*m_progressElapsed, TextStyle::caption2, std::nullopt, FontDesign::monospaced);
    m_progressElapsed->setForegroundRole(QPalette::PlaceholderText);
    m_progressElapsed->setWordWrap(true);
    layout->addWidget(headline);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_progressElapsed);
    return section;
}

QWidget *ImageGenerationView::buildControls()
{
    auto *pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("image-controls"));
    pane->setBackgroundRole(QPalette::AlternateBase);
    pane->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(20);
    stack->addWidget(buildPromptSection());
    auto *recreate = new ImageRecreateFromImage(m_model, writingAidLoader(), m_env.allowVisionProvider,
                                                writingAidChooser(m_env), content);
    connect(recreate, &ImageRecreateFromImage::promptFocusRequested, this,
            [this] { m_prompt->setFocus(Qt::OtherFocusReason); });
    stack->addWidget(recreate);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    stack->addWidget(divider);
    stack->addWidget(buildModelSection());
    m_errorBanner = new QLabel(content);
    m_errorBanner->setObjectName(QStringLiteral("image-error-banner"));
    m_errorBanner->setWordWrap(true);
    m_errorBanner->setTextFormat(Qt::PlainText);
    m_errorBanner->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_errorBanner->setFocusPolicy(Qt::StrongFocus);
    ScaledTextStyleFont::apply(*m_errorBanner, TextStyle::caption);
    {
        QPalette p = m_errorBanner->palette();
        p.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
        m_errorBanner->setPalette(p);
    }
    stack->addWidget(m_errorBanner);
    stack->addStretch(1);
    // The column's width is the user's: at a large text size the rows wrap or narrow within it
    // instead of widening the content past the visible edge.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto *bottomDivider = new QFrame(pane);
    bottomDivider->setFrameShape(QFrame::HLine);
    layout->addWidget(bottomDivider);

    m_waitingList = new QWidget(pane);
    m_waitingList->setObjectName(QStringLiteral("image-waiting-list"));
    m_waitingList->setAccessibleName(QStringLiteral("Queued image renders"));
    auto *waiting = new QVBoxLayout(m_waitingList);
    waiting->setContentsMargins(20, 12, 20, 0);
    waiting->setSpacing(8);
    waiting->addWidget(heading(QStringLiteral("Waiting"), m_waitingList));
    m_waitingArea = new WaitingQueueArea(*pane);
    m_waitingArea->setObjectName(QStringLiteral("image-waiting-rows"));
    auto *rows = new QWidget(m_waitingArea);
    m_waitingRows = new QVBoxLayout(rows);
    m_waitingRows->setContentsMargins(0, 0, 0, 0);
    m_waitingRows->setSpacing(8);
    m_waitingArea->setWidget(rows);
    waiting->addWidget(m_waitingArea);
    layout->addWidget(m_waitingList);

    m_queueMessage = note(pane, TextStyle::caption, QStringLiteral("image-queue-message"));
    m_queueMessage->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(m_queueMessage);
    layout->addWidget(new ImageCloudTaskRows(m_model, pane));

    layout->addWidget(buildGenerateArea());
    return pane;
}

QWidget *ImageGenerationView::buildPromptSection()
{
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The heading and its tools share a line while both fit; at large text sizes the tools go
    // below the heading rather than cut it.
    auto *header = new QWidget(section);
    header->setObjectName(QStringLiteral("image-prompt-header"));
    auto *title = new QLabel(QStringLiteral("Prompt"), header);
    ScaledTextStyleFont::apply(*title, TextStyle::headline);
    auto *tools = new QWidget(header);
    auto *toolsRow = new QHBoxLayout(tools);
    toolsRow->setContentsMargins(0, 0, 0, 0);
    toolsRow->addWidget(new ImagePromptWriterMenu(m_model, tools));
    if (m_env.promptLibrary) {
        PromptTextBinding binding;
        binding.read = [this] { return m_model.prompt(); };
        binding.write = [this](const QString &text) { m_model.setPrompt(text); };
        auto *library = new PromptLibraryButton(*m_env.promptLibrary, PromptLibraryCategory::image, binding, tools);
        library->setObjectName(QStringLiteral("image-prompt-library"));
        toolsRow->addWidget(library);
        connect(&m_model, &ImageGenerationViewModel::fieldChanged, library, [library](ImageWorkspaceField field) {
            if (field == ImageWorkspaceField::prompt)
                library->textChanged();
        });
    }
    auto *presetSlot = new QWidget(tools);
    presetSlot->setObjectName(QStringLiteral("image-preset-button-slot"));
    m_presetSlot = new QHBoxLayout(presetSlot);
    m_presetSlot->setContentsMargins(0, 0, 0, 0);
    if (m_env.promptLibrary) {
        auto *presets = new ImagePresetButton(*m_env.promptLibrary, m_model, presetSlot);
        presets->setObjectName(QStringLiteral("image-preset-button"));
        m_presetSlot->addWidget(presets);
    }
    toolsRow->addWidget(presetSlot);
    new FittingRowLayout(title, tools, 8, 4, header);
    layout->addWidget(header);
    layout->addWidget(new ImagePromptWriterControls(m_model, section));

    m_prompt = new QPlainTextEdit(section);
    m_prompt->setObjectName(QStringLiteral("image-prompt"));
    m_prompt->setTabChangesFocus(true);
    m_prompt->setMinimumHeight(110);
    m_prompt->setAccessibleName(QStringLiteral("Image prompt"));
    m_prompt->setAccessibleDescription(QStringLiteral("Describe the image to generate"));
    ScaledTextStyleFont::apply(*m_prompt, TextStyle::body);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        if (m_prompt->toPlainText() != m_model.prompt())
            m_model.setPrompt(m_prompt->toPlainText());
    });
    layout->addWidget(m_prompt);
    layout->addWidget(new ImagePromptRewriteStatus(m_model, section));
    return section;
}

QWidget *ImageGenerationView::buildModelSection()
{
    auto *section = new QWidget(this);
    section->setObjectName(QStringLiteral("image-model-section"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    const auto group = [section](QWidget *&holder, const QString &title, int spacing = 6) {
        holder = new QWidget(section);
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(spacing);
        if (!title.isEmpty())
            column->addWidget(heading(title, holder));
        return column;
    };

    QWidget *modelGroup = nullptr;
    QVBoxLayout *model = group(modelGroup, QStringLiteral("Model"));
    ProviderModelPicker::Options options;
    options.accessibilityName = QStringLiteral("Image model");
    options.onSelect = [this](const ModelID &id) { m_model.selectProviderModel(id); };
    options.searchSource = m_env.modelSearch;
    m_picker = new ProviderModelPicker(std::move(options), modelGroup);
    m_picker->setObjectName(QStringLiteral("image-model-picker"));
    m_picker->setAccessibleName(QStringLiteral("Image model"));
    m_picker->setToolTip(QStringLiteral("Choose a provider and image model, or search Runware and Hugging Face"));
    model->addWidget(m_picker);
    m_localPicker = new QComboBox(modelGroup);
    m_localPicker->setObjectName(QStringLiteral("image-local-model-picker"));
    m_localPicker->setAccessibleName(QStringLiteral("Model"));
    connect(m_localPicker, &QComboBox::activated, this, [this](int index) {
        m_model.setSelectedModelID(m_localPicker->itemData(index).toString());
        m_model.applyModelDefaults();
    });
    model->addWidget(m_localPicker);

    m_downloadNote = new QWidget(modelGroup);
    m_downloadNote->setObjectName(QStringLiteral("image-download-note"));
    {
        auto *row = new QHBoxLayout(m_downloadNote);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_downloadNoteBusy = busyBar(m_downloadNote);
        m_downloadNoteBusy->setMaximumWidth(40);
        m_downloadNoteText = note(m_downloadNote, TextStyle::caption);
        m_dismissDownload = new QPushButton(QStringLiteral("Dismiss"), m_downloadNote);
        connect(m_dismissDownload, &QPushButton::clicked, this, [this] { m_model.dismissUnresolvedDownload(); });
        row->addWidget(m_downloadNoteBusy);
        row->addWidget(m_downloadNoteText, 1);
        row->addWidget(m_dismissDownload, 0, Qt::AlignTop);
    }
    model->addWidget(m_downloadNote);
    layout->addWidget(modelGroup);

    m_readinessRow = new QWidget(section);
    m_readinessRow->setObjectName(QStringLiteral("image-model-readiness"));
    {
        auto *row = new QHBoxLayout(m_readinessRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_readinessIcon = iconLabel(m_readinessRow);
        m_readinessText = note(m_readinessRow, TextStyle::caption);
        row->addWidget(m_readinessIcon, 0, Qt::AlignTop);
        row->addWidget(m_readinessText, 1);
        makeCombinedAccessibleElement(*m_readinessRow);
    }
    layout->addWidget(m_readinessRow);

    m_setupRows = new QWidget(section);
    m_setupRows->setObjectName(QStringLiteral("image-local-setup"));
    {
        auto *rows = new QVBoxLayout(m_setupRows);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        m_setupExplanation = note(m_setupRows, TextStyle::caption2, QStringLiteral("image-setup-explanation"));
        m_setupProgressRow = new QWidget(m_setupRows);
        auto *progress = new QHBoxLayout(m_setupProgressRow);
        progress->setContentsMargins(0, 0, 0, 0);
        progress->setSpacing(8);
        auto *spinner = busyBar(m_setupProgressRow);
        spinner->setMaximumWidth(40);
        m_setupProgressText = note(m_setupProgressRow, TextStyle::caption);
        progress->addWidget(spinner);
        progress->addWidget(m_setupProgressText, 1);
        makeCombinedAccessibleElement(*m_setupProgressRow);
        m_downloadButton = new QPushButton(m_setupRows);
        m_downloadButton->setObjectName(QStringLiteral("image-download-model"));
        m_downloadButton->setAccessibleDescription(
            QStringLiteral("Downloads this model’s weights to the selected image-model folder. Generation stays off "
                           "until they are ready."));
        connect(m_downloadButton, &QPushButton::clicked, this, [this] {
            if (const auto presentation = localSetupPresentation(); presentation && presentation->action)
                performSetupAction(*presentation->action);
        });
        m_setupWaiting = note(m_setupRows, TextStyle::caption2, QStringLiteral("image-setup-waiting"));
        m_setupFailure = new QLabel(m_setupRows);
        m_setupFailure->setObjectName(QStringLiteral("image-setup-failure"));
        m_setupFailure->setWordWrap(true);
        m_setupFailure->setTextFormat(Qt::PlainText);
        m_setupFailure->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        ScaledTextStyleFont::apply(*m_setupFailure, TextStyle::caption);
        QPalette p = m_setupFailure->palette();
        p.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
        m_setupFailure->setPalette(p);
        for (QWidget *w : std::initializer_list<QWidget *>{m_setupExplanation, m_setupProgressRow, m_downloadButton,
                                                           m_setupWaiting, m_setupFailure})
            rows->addWidget(w);
    }
    layout->addWidget(m_setupRows);

    m_modelNote = note(section, TextStyle::caption2, QStringLiteral("image-model-note"));
    layout->addWidget(m_modelNote);

    // Size, quality and steps side by side where they fit, else under each other.
    auto *settingsRowHolder = new QWidget(section);
    auto *settingsRow = new FlowLayout(settingsRowHolder, 14, 14);
    settingsRow->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *size = group(m_sizeGroup, QStringLiteral("Size"));
    m_size = new QComboBox(m_sizeGroup);
    m_size->setObjectName(QStringLiteral("image-size"));
    m_size->setAccessibleName(QStringLiteral("Image size"));
    m_size->setAccessibleDescription(QStringLiteral("Selects the dimensions of generated images"));
    // The sizes change with the model: the box keeps to its longest one, not to the first list.
    m_size->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_size, &QComboBox::activated, this,
            [this](int index) { m_model.setSize(m_size->itemData(index).toString()); });
    size->addWidget(m_size);
    QVBoxLayout *quality = group(m_qualityGroup, QStringLiteral("Quality"));
    m_quality = new QComboBox(m_qualityGroup);
    m_quality->setObjectName(QStringLiteral("image-quality"));
    m_quality->setAccessibleName(QStringLiteral("Image quality"));
    m_quality->setAccessibleDescription(QStringLiteral("Selects the OpenAI image quality setting"));
    m_quality->addItem(QStringLiteral("Auto"), QString());
    m_quality->addItem(QStringLiteral("Low"), QStringLiteral("low"));
    m_quality->addItem(QStringLiteral("Medium"), QStringLiteral("medium"));
    m_quality->addItem(QStringLiteral("High"), QStringLiteral("high"));
    connect(m_quality, &QComboBox::activated, this, [this](int index) {
        const QString value = m_quality->itemData(index).toString();
        m_model.setQuality(value.isEmpty() ? std::nullopt : std::optional(value));
    });
    quality->addWidget(m_quality);
    QVBoxLayout *steps = group(m_stepsGroup, QStringLiteral("Steps"));
    m_steps = new QSpinBox(m_stepsGroup);
    m_steps->setObjectName(QStringLiteral("image-steps"));
    m_steps->setMaximum(50);
    connect(m_steps, &QSpinBox::valueChanged, this, [this](int value) { m_model.setSteps(value); });
    steps->addWidget(m_steps);
    settingsRow->addWidget(m_sizeGroup);
    settingsRow->addWidget(m_qualityGroup);
    settingsRow->addWidget(m_stepsGroup);
    layout->addWidget(settingsRowHolder);

    QWidget *countGroup = nullptr;
    QVBoxLayout *count = group(countGroup, QStringLiteral("Images"));
    m_imageCount = new QSpinBox(countGroup);
    m_imageCount->setObjectName(QStringLiteral("image-count"));
    m_imageCount->setRange(1, 8);
    ScaledTextStyleFont::apply(*m_imageCount, TextStyle::body, std::nullopt, FontDesign::monospaced);
    connect(m_imageCount, &QSpinBox::valueChanged, this, [this](int value) { m_model.setImageCount(value); });
    m_imageCountNote = note(countGroup, TextStyle::caption, QStringLiteral("image-count-note"));
    count->addWidget(m_imageCount);
    count->addWidget(m_imageCountNote);
    layout->addWidget(countGroup);

    m_guidanceGroup = new QWidget(section);
    {
        auto *column = new QVBoxLayout(m_guidanceGroup);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto *header = new QHBoxLayout;
        header->addWidget(heading(QStringLiteral("Guidance"), m_guidanceGroup));
        header->addStretch(1);
        m_guidanceValue = new QLabel(m_guidanceGroup);
        m_guidanceValue->setObjectName(QStringLiteral("image-guidance-value"));
        ScaledTextStyleFont::apply(*m_guidanceValue, TextStyle::caption, std::nullopt, FontDesign::monospaced);
        m_guidanceValue->setForegroundRole(QPalette::PlaceholderText);
        header->addWidget(m_guidanceValue);
        column->addLayout(header);
        // Half steps from 1.0 to 12.0.
        m_guidance = new QSlider(Qt::Horizontal, m_guidanceGroup);
        m_guidance->setObjectName(QStringLiteral("image-guidance"));
        m_guidance->setRange(2, 24);
        connect(m_guidance, &QSlider::valueChanged, this, [this](int value) { m_model.setGuidance(value / 2.0); });
        column->addWidget(m_guidance);
    }
    layout->addWidget(m_guidanceGroup);

    m_negativeGroup = new QWidget(section);
    {
        auto *column = new QVBoxLayout(m_negativeGroup);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        m_negativePresets = new QToolButton(m_negativeGroup);
        m_negativePresets->setObjectName(QStringLiteral("negative-prompt-presets"));
        m_negativePresets->setText(QStringLiteral("Add common exclusions"));
        m_negativePresets->setIcon(symbolIcon(QStringLiteral("plus.circle")));
        m_negativePresets->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_negativePresets->setAutoRaise(true);
        m_negativePresets->setPopupMode(QToolButton::InstantPopup);
        m_negativePresets->setFocusPolicy(Qt::StrongFocus);
        ScaledTextStyleFont::apply(*m_negativePresets, TextStyle::caption);
        auto *menu = new QMenu(m_negativePresets);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            menu->clear();
            for (const NegativePromptPreset &preset : negativePromptPresets()) {
                menu->addAction(preset.title, this, [this, text = preset.text] {
                    m_model.setNegativePrompt(mergedNegativePrompt(m_model.negativePrompt(), text));
                });
            }
            if (!m_model.negativePrompt().isEmpty()) {
                menu->addSeparator();
                menu->addAction(QStringLiteral("Clear"), this, [this] { m_model.setNegativePrompt(QString()); });
            }
        });
        m_negativePresets->setMenu(menu);
        // In a narrow column the presets go under the heading; a wide row would make every
        // wrapping text of the column measure its height at the wrong width.
        auto *header = new QWidget(m_negativeGroup);
        new FittingRowLayout(heading(QStringLiteral("Negative prompt"), header), m_negativePresets, 8, 4, header);
        column->addWidget(header);
        m_negative = new QPlainTextEdit(m_negativeGroup);
        m_negative->setObjectName(QStringLiteral("image-negative-prompt"));
        m_negative->setPlaceholderText(QStringLiteral("Optional details to avoid"));
        m_negative->setTabChangesFocus(true);
        m_negative->setAccessibleName(QStringLiteral("Negative prompt"));
        m_negative->setAccessibleDescription(QStringLiteral("Describes details to avoid in generated images"));
        const int line = m_negative->fontMetrics().lineSpacing();
        m_negative->setMinimumHeight(2 * line + 12);
        m_negative->setMaximumHeight(4 * line + 12);
        connect(m_negative, &QPlainTextEdit::textChanged, this, [this] {
            if (m_negative->toPlainText() != m_model.negativePrompt())
                m_model.setNegativePrompt(m_negative->toPlainText());
        });
        column->addWidget(m_negative);
    }
    layout->addWidget(m_negativeGroup);

    m_qwenNote = note(section, TextStyle::caption2, QStringLiteral("image-qwen-note"));
    m_qwenNote->setText(qwenNote());
    layout->addWidget(m_qwenNote);
    layout->addWidget(new ImageReferenceImagesSection(m_model, writingAidLoader(), writingAidChooser(m_env), section));

    QWidget *seedGroup = nullptr;
    QVBoxLayout *seed = group(seedGroup, QStringLiteral("Seed"));
    auto *seedRow = new QWidget(seedGroup);
    m_seed = new QLineEdit(seedRow);
    m_seed->setObjectName(QStringLiteral("image-seed"));
    m_seed->setPlaceholderText(QStringLiteral("Random"));
    m_seed->setAccessibleName(QStringLiteral("Generation seed"));
    m_seed->setAccessibleDescription(QStringLiteral("Leave this empty to give every image in a batch its own random "
                                                    "seed. A number starts a repeatable sequence."));
    connect(m_seed, &QLineEdit::textEdited, this, [this](const QString &text) { m_model.setSeed(text); });
    auto *dice = new WrappingPushButton(seedRow);
    dice->setFlat(true);
    dice->setAutoDefault(false);
    dice->setObjectName(QStringLiteral("image-random-seed"));
    dice->setIcon(symbolIcon(QStringLiteral("dice")));
    dice->setText(QStringLiteral("Use Random Seed"));
    dice->setToolTip(QStringLiteral("Use a random seed"));
    dice->setAccessibleName(QStringLiteral("Use random seed"));
    dice->setAccessibleDescription(QStringLiteral("Clears the seed so the next generation chooses one randomly"));
    dice->setFocusPolicy(Qt::StrongFocus);
    connect(dice, &QToolButton::clicked, this, [this] { m_model.setSeed(QString()); });
    // The button goes under the field when both do not fit the column.
    new FittingRowLayout(m_seed, dice, 6, 6, seedRow);
    seed->addWidget(seedRow);
    const QString invalid = QStringLiteral("Use a whole number from 0 through 4,294,967,295, or leave this empty.");
    m_seedInvalid = note(seedGroup, TextStyle::caption, QStringLiteral("image-seed-invalid"));
    m_seedInvalid->setText(invalid);
    m_seedInvalid->setAccessibleName(QStringLiteral("Invalid generation seed. ") + invalid);
    QPalette p = m_seedInvalid->palette();
    p.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_seedInvalid->setPalette(p);
    m_seedInvalid->setForegroundRole(QPalette::WindowText);
    seed->addWidget(m_seedInvalid);
    layout->addWidget(seedGroup);
    return section;
}

QWidget *ImageGenerationView::buildGenerateArea()
{
    m_generateArea = new QWidget(this);
    m_generateArea->setObjectName(QStringLiteral("image-generate-area"));
    auto *layout = new QVBoxLayout(m_generateArea);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(8);
    m_addToQueue =
        largeButton(QStringLiteral("hourglass"), QStringLiteral("add-to-image-queue"), false, m_generateArea);
    connect(m_addToQueue, &QPushButton::clicked, this, [this] { m_model.generate(); });
    m_cancel = largeButton(QStringLiteral("stop.fill"), QStringLiteral("cancel-image-batch"), false, m_generateArea);
    m_cancel->setToolTip(ImageBatchButtonTexts::cancelHelp());
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.cancelCurrentBatch(); });
    // Ctrl+. presses whichever of the two shows.
    auto *stopShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period), this);
    stopShortcut->setContext(Qt::WindowShortcut);
    connect(stopShortcut, &QShortcut::activated, this, [this] {
        for (QPushButton *button : {m_cancel, m_progressCancel}) {
            if (button->isVisible() && button->isEnabled()) {
                button->click();
                return;
            }
        }
    });
    m_resume = largeButton(QStringLiteral("play.fill"), QStringLiteral("resume-image-queue"), true, m_generateArea);
    m_resume->setToolTip(QStringLiteral("Tries the first waiting batch again. Every waiting batch is kept."));
    connect(m_resume, &QPushButton::clicked, this, [this] { m_model.resumeQueue(); });
    m_addToQueuePaused =
        largeButton(QStringLiteral("hourglass"), QStringLiteral("add-to-paused-image-queue"), false, m_generateArea);
    m_addToQueuePaused->setText(QStringLiteral("Add to Queue"));
    m_addToQueuePaused->setToolTip(
        QStringLiteral("Saves this prompt and these settings to run after the waiting batches."));
    connect(m_addToQueuePaused, &QPushButton::clicked, this, [this] { m_model.generate(); });
    m_setupActionProgress = new QWidget(m_generateArea);
    {
        auto *row = new QHBoxLayout(m_setupActionProgress);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *spinner = busyBar(m_setupActionProgress);
        spinner->setMaximumWidth(40);
        m_setupActionProgressText = note(m_setupActionProgress, TextStyle::caption);
        row->addStretch(1);
        row->addWidget(spinner);
        row->addWidget(m_setupActionProgressText);
        row->addStretch(1);
        makeCombinedAccessibleElement(*m_setupActionProgress);
    }
    m_setupAction =
        largeButton(QStringLiteral("play.circle"), QStringLiteral("image-setup-action"), true, m_generateArea);
    connect(m_setupAction, &QPushButton::clicked, this, [this] {
        if (const auto presentation = localSetupPresentation(); presentation && presentation->action)
            performSetupAction(*presentation->action);
    });
    m_generate = largeButton(QStringLiteral("wand.and.stars"), QStringLiteral("generate-image"), true, m_generateArea);
    m_generate->setText(QStringLiteral("Generate Image"));
    m_generate->setToolTip(QStringLiteral("Generate image (Ctrl+Return)"));
    connect(m_generate, &QPushButton::clicked, this, [this] { m_model.generate(); });
    for (QWidget *w : std::initializer_list<QWidget *>{m_resume, m_addToQueue, m_addToQueuePaused, m_cancel,
                                                       m_setupActionProgress, m_setupAction, m_generate})
        layout->addWidget(w);
    return m_generateArea;
}

// Inputs.

void ImageGenerationView::setKelvoIsAvailable(bool available)
{
    if (m_kelvoIsAvailable == available)
        return;
    m_kelvoIsAvailable = available;
    scheduleRefresh();
}

void ImageGenerationView::setLocalImageDownload(const LocalImageDownloadStatus &status)
{
    if (m_download == status)
        return;
    const bool stoppedWorking = m_download.isWorking && !status.isWorking;
    m_download = status;
    if (stoppedWorking)
        m_requestedSetup.reset();
    scheduleRefresh();
}

void ImageGenerationView::setMasksImages(bool masks)
{
    if (m_masksImages == masks)
        return;
    m_masksImages = masks;
    if (m_lightboxDialog)
        m_lightboxDialog->setMasksImages(masks);
    scheduleRefresh();
}

// Derived values.

std::optional<ImageModelOptions> ImageGenerationView::selectedOptions() const
{
    const std::optional<ModelDescriptor> selected = m_model.selectedProviderModel();
    return selected ? selected->imageOptions : std::nullopt;
}

const ImageModel *ImageGenerationView::selectedLocalModel() const
{
    for (const ImageModel &model : m_model.models()) {
        if (model.id == m_model.selectedModelID())
            return &model;
    }
    return nullptr;
}

bool ImageGenerationView::selectedLocalModelUnavailable() const
{
    return ImageStudio::selectedLocalModelUnavailable(m_model.selectedProviderModel(),
                                                      m_model.selectedProviderModelID(), m_kelvoIsAvailable);
}

ImageStudio::GenerateInputs ImageGenerationView::generateInputs() const
{
    GenerateInputs inputs;
    inputs.isGenerating = m_model.isGenerating();
    inputs.isQueuePaused = m_model.isQueuePaused();
    inputs.queueReadable = m_model.queueReadable();
    inputs.canGenerate = m_model.canGenerate();
    inputs.canAddToQueue = m_model.canAddToQueue();
    inputs.selectedLocalModelUnavailable = selectedLocalModelUnavailable();
    inputs.waitingCount = m_model.queuedImages().size();
    return inputs;
}

std::optional<LocalImageSetupPresentation> ImageGenerationView::localSetupPresentation() const
{
    return ImageStudio::localSetupPresentation(m_model.localModelSetup(), m_download, m_requestedSetup,
                                               m_model.localModelAwaitingRefresh(), m_model.isGenerating());
}

ImageStudio::GenerateArea ImageGenerationView::generateArea() const
{
    return ImageStudio::generateArea(generateInputs(), localSetupPresentation());
}

bool ImageGenerationView::isGenerateDisabled() const
{
    return ImageStudio::isGenerateDisabled(generateInputs());
}

ImageStudio::PreviewSource ImageGenerationView::previewSource() const
{
    return {m_model.outputImageData(), m_model.previewImageData(), m_model.outputURL(), m_model.previewURL(),
            m_model.progress()};
}

bool ImageGenerationView::hasLivePreview() const
{
    const PreviewSource source = previewSource();
    return shownData(source).has_value() || livePreviewURL(source).has_value();
}

QDateTime ImageGenerationView::now() const
{
    return m_env.now ? m_env.now() : QDateTime::currentDateTimeUtc();
}

QList<QUuid> ImageGenerationView::lightboxOrder() const
{
    if (!m_selectedLightbox)
        return {};
    if (!m_selectedLightbox->item.galleryIDs.isEmpty())
        return m_selectedLightbox->item.galleryIDs;
    QList<QUuid> ids;
    for (const GeneratedImage &image : m_model.generatedImages())
        ids.append(image.id);
    return ids;
}

QWidget *ImageGenerationView::pageOf(QWidget *content) const
{
    return m_pageOf.value(content, content);
}

QString ImageGenerationView::resultsContent() const
{
    return m_results->currentWidget()->objectName();
}

// Actions.

void ImageGenerationView::performSetupAction(const LocalImageSetupPresentation::Action &action)
{
    m_requestedSetup = action;
    if (std::holds_alternative<LocalImageSetupPresentation::InstallRuntime>(action)) {
        if (m_env.installLocalImageRuntime)
            m_env.installLocalImageRuntime();
    } else if (std::holds_alternative<LocalImageSetupPresentation::RestartBridge>(action)) {
        if (m_env.restartLocalBridge)
            m_env.restartLocalBridge();
    } else if (std::holds_alternative<LocalImageSetupPresentation::StartBridge>(action)) {
        if (m_env.startLocalBridge)
            m_env.startLocalBridge();
    } else if (const auto *download = std::get_if<LocalImageSetupPresentation::Download>(&action)) {
        if (m_env.downloadLocalImageModel)
            m_env.downloadLocalImageModel(download->modelID, download->displayName);
    }
    scheduleRefresh();
}

void ImageGenerationView::openGridImage(const GeneratedImageGalleryItem &item)
{
    presentLightbox(LightboxPresentation::gridItem(item));
}

void ImageGenerationView::presentLightbox(const LightboxPresentation &presentation)
{
    if (m_lightboxDialog)
        delete m_lightboxDialog;
    m_selectedLightbox = presentation;
    ImageGalleryLightbox::Environment environment;
    environment.model = &m_model;
    environment.reveals = m_reveals;
    environment.masksImages = m_masksImages;
    if (presentation.allowsReuse && m_env.reuseRecipe)
        environment.reuse = [this](const QUuid &id) { reuseGridImage(id); };
    environment.makeVideoDraft = m_env.makeVideoDraft;
    const QPointer<ImageGenerationViewModel> model(&m_model);
    environment.privateImageSaved = [model](const QUuid &id) {
        if (model)
            model->notePrivateImage(id);
    };
    environment.exportEnvironment = m_env.exportEnvironment;
    m_lightboxDialog = ImageGalleryLightbox::open(*this, presentation, std::move(environment),
                                                  QStringLiteral("image-studio-lightbox"));
    connect(m_lightboxDialog, &QObject::destroyed, this, [this] { m_selectedLightbox.reset(); });
}

void ImageGenerationView::reuseGridImage(const QUuid &imageID)
{
    // The sheet closes before the form changes.
    if (m_lightboxDialog)
        delete m_lightboxDialog;
    m_selectedLightbox.reset();
    if (m_env.reuseRecipe && m_env.reuseRecipe(imageID))
        m_prompt->setFocus(Qt::OtherFocusReason);
}

void ImageGenerationView::openLivePreview()
{
    std::optional<LightboxPresentation> presentation =
        previewLightbox(previewSource(), m_model.generatedImages(), m_revealToken);
    if (!presentation)
        return;
    // A preview known only by its location is shown with the bytes the view loaded for it; the
    // presentation keeps the location.
    if (!presentation->item.image.data && !presentation->allowsReuse && m_requestedBytes) {
        presentation->item.image.data = m_requestedBytes;
    }
    presentLightbox(*presentation);
}

void ImageGenerationView::requestClearingImages()
{
    if (m_clearConfirmation)
        return;
    m_clearConfirmation = askToClearGeneratedImages(this, m_model);
}

void ImageGenerationView::primaryShortcut()
{
    QPushButton *primary = nullptr;
    switch (generateArea()) {
    case GenerateArea::running:
        primary = m_addToQueue;
        break;
    case GenerateArea::paused:
        primary = m_resume;
        break;
    case GenerateArea::idle:
        primary = m_generate;
        break;
    case GenerateArea::setUp:
        break;
    }
    refreshGenerateArea();
    if (primary && primary->isEnabled())
        primary->click();
}

// Accessibility texts.

ImageGenerationView::SettingAccessibility ImageGenerationView::stepsAccessibility(std::int64_t steps)
{
    return {QStringLiteral("Generation steps"), QString::number(steps) + QStringLiteral(" steps"),
            QStringLiteral("Adjusts the number of image generation steps")};
}

ImageGenerationView::SettingAccessibility ImageGenerationView::imageCountAccessibility(std::int64_t count,
                                                                                       std::int64_t maximum)
{
    return {QStringLiteral("Image count"),
            QString::number(count) + QStringLiteral(" of ") + QString::number(maximum) + QStringLiteral(" images"),
            QStringLiteral("Adjusts how many images to generate. Models that make one image per request render them "
                           "one after another.")};
}

ImageGenerationView::SettingAccessibility ImageGenerationView::guidanceAccessibility(double guidance,
                                                                                     const QLocale &locale)
{
    return {QStringLiteral("Guidance"), guidanceText(guidance, locale),
            QStringLiteral("Adjusts how closely the result follows the prompt")};
}

QString ImageGenerationView::visionModelLabel(const ModelDescriptor &model)
{
    return writingModelLabel(model);
}

// Life cycle.

void ImageGenerationView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The guidance is written in the user's locale, also after it changes.
    if (event->type() == QEvent::LocaleChange)
        scheduleRefresh();
}

void ImageGenerationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model.setWorkspaceIsVisible(true);
    if (!m_focusedOnFirstShow) {
        m_focusedOnFirstShow = true;
        // Only where nothing else has the focus: opened from the sidebar, the focus stays there.
        if (m_model.prompt().isEmpty())
            QTimer::singleShot(0, m_prompt, [prompt = m_prompt] {
                if (!prompt->window()->focusWidget())
                    prompt->setFocus(Qt::OtherFocusReason);
            });
    }
}

void ImageGenerationView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model.setWorkspaceIsVisible(false);
}

void ImageGenerationView::fieldChanged(ImageWorkspaceField field)
{
    switch (field) {
    case ImageWorkspaceField::accessibilityFeedback:
        showAccessibilityFeedback();
        break;
    case ImageWorkspaceField::generationStartedAt:
        if (m_model.generationStartedAt())
            m_revealToken = QUuid::createUuid();
        break;
    case ImageWorkspaceField::batchProgress: {
        const std::optional<std::int64_t> current =
            m_model.batchProgress() ? std::optional(m_model.batchProgress()->current) : std::nullopt;
        if (current && current != m_batchCurrent)
            m_revealToken = QUuid::createUuid();
        m_batchCurrent = current;
        break;
    }
    default:
        break;
    }
    scheduleRefresh();
}

void ImageGenerationView::showAccessibilityFeedback()
{
    const std::optional<ImageGenerationAccessibilityFeedback> &feedback = m_model.accessibilityFeedback();
    if (!feedback)
        return;
    refreshNow();
    QWidget *target = nullptr;
    switch (feedback->focusTarget()) {
    case ImageGenerationAccessibilityFeedback::FocusTarget::result:
        target = m_grid->firstFocusTarget();
        if (!target || !m_galleryPage->isVisible())
            target = m_previewImageView->isVisible() ? static_cast<QWidget *>(m_previewImageView) : nullptr;
        break;
    case ImageGenerationAccessibilityFeedback::FocusTarget::error:
        target = m_stoppedNotice->isVisible() ? static_cast<QWidget *>(m_stoppedMessage) : m_errorBanner;
        break;
    case ImageGenerationAccessibilityFeedback::FocusTarget::controls:
        for (QPushButton *button : {m_generate, m_resume, m_addToQueue, m_setupAction}) {
            if (!button->isHidden() && button->isEnabled()) {
                target = button;
                break;
            }
        }
        break;
    }
    // Only an assistive focus move: the keyboard focus stays put unless it sits in the workspace.
    if (target && !target->isHidden() && isAncestorOf(QApplication::focusWidget()))
        target->setFocus(Qt::OtherFocusReason);
    AccessibilityAnnouncement::post(*this, feedback->announcement());
}

void ImageGenerationView::scheduleRefresh()
{
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    QMetaObject::invokeMethod(this, &ImageGenerationView::refresh, Qt::QueuedConnection);
}

void ImageGenerationView::refreshNow()
{
    refresh();
}

void ImageGenerationView::refresh()
{
    m_refreshScheduled = false;
    refreshHeader();
    refreshPrompt();
    refreshModelSection();
    refreshSettings();
    refreshWaiting();
    refreshGenerateArea();
    refreshPreview();
    refreshResults();
    refreshProgress();
    refreshClocks();
    const bool clocksRun = m_model.isGenerating() || m_model.progress().has_value() || m_model.queueHold().has_value();
    if (clocksRun && !m_clock->isActive())
        m_clock->start();
    else if (!clocksRun)
        m_clock->stop();
}

void ImageGenerationView::tick()
{
    refreshClocks();
}

// Refreshing.

void ImageGenerationView::refreshHeader()
{
    m_clearImages->setVisible(!m_model.generatedImages().isEmpty());
}

void ImageGenerationView::refreshPrompt()
{
    if (m_prompt->toPlainText() != m_model.prompt()) {
        const QSignalBlocker blocker(m_prompt);
        m_prompt->setPlainText(m_model.prompt());
        m_prompt->moveCursor(QTextCursor::End);
    }
    m_prompt->setEnabled(!m_model.isEnhancingPrompt());
    const std::optional<QString> &error = m_model.errorMessage();
    m_errorBanner->setVisible(error.has_value());
    if (error) {
        setText(*m_errorBanner, QStringLiteral("⚠ ") + *error);
        setName(*m_errorBanner, QStringLiteral("Image generation error: ") + *error);
    }
}

void ImageGenerationView::refreshModelSection()
{
    const bool providerForm = !m_model.providerModels().isEmpty() || !m_model.providerAvailability().isEmpty();
    m_picker->setVisible(providerForm);
    m_localPicker->setVisible(!providerForm);
    if (providerForm) {
        m_picker->setModels(m_model.providerModels());
        m_picker->setAvailability(m_model.providerAvailability());
        m_picker->setSelectedModelID(m_model.selectedProviderModelID());
        m_picker->setLocalIsAvailable(m_kelvoIsAvailable);
    } else {
        const QSignalBlocker blocker(m_localPicker);
        QStringList ids;
        for (const ImageModel &model : m_model.models())
            ids.append(model.id);
        QStringList shown;
        for (int i = 0; i < m_localPicker->count(); ++i)
            shown.append(m_localPicker->itemData(i).toString());
        if (shown != ids) {
            m_localPicker->clear();
            for (const ImageModel &model : m_model.models())
                m_localPicker->addItem(model.label, model.id);
        }
        m_localPicker->setCurrentIndex(ids.indexOf(m_model.selectedModelID()));
    }

    const std::optional<DownloadNote> download =
        providerForm
            ? downloadNote(m_model.browserDownload(), m_model.unresolvedDownloadedModelID(), m_download,
                           m_model.browserDownload() && m_model.downloadKeepsDefault(*m_model.browserDownload()))
            : std::nullopt;
    m_downloadNote->setVisible(download.has_value());
    if (download) {
        const bool warning = download->kind == DownloadNote::Kind::warning;
        setText(*m_downloadNoteText, (warning ? QStringLiteral("⚠ ") : QString()) + download->text);
        m_downloadNoteText->setForegroundRole(warning ? QPalette::WindowText : QPalette::PlaceholderText);
        m_downloadNoteBusy->setVisible(!warning && download->isWorking);
        m_dismissDownload->setVisible(warning);
        setName(*m_downloadNote, download->text);
    }

    ReadinessInputs readinessInputs;
    readinessInputs.unavailableMessage = m_model.selectedModelUnavailableMessage();
    readinessInputs.selectedProviderModel = m_model.selectedProviderModel();
    readinessInputs.selectedProviderModelID = m_model.selectedProviderModelID();
    readinessInputs.cacheState = m_model.selectedLocalCacheState();
    readinessInputs.setup = m_model.localModelSetup();
    readinessInputs.kelvoIsAvailable = m_kelvoIsAvailable;
    const Readiness ready = readiness(readinessInputs);
    setSymbol(*m_readinessIcon, ready.symbol);
    setText(*m_readinessText, ready.text);
    setName(*m_readinessRow, ready.text);

    const std::optional<LocalImageSetupPresentation> setup = localSetupPresentation();
    m_setupRows->setVisible(setup.has_value());
    if (setup) {
        m_setupExplanation->setVisible(setup->explanation.has_value());
        if (setup->explanation)
            setText(*m_setupExplanation, *setup->explanation);
        const auto *download =
            setup->action ? std::get_if<LocalImageSetupPresentation::Download>(&*setup->action) : nullptr;
        m_setupProgressRow->setVisible(download && setup->progress);
        m_downloadButton->setVisible(download && !setup->progress);
        if (download) {
            if (setup->progress) {
                setText(*m_setupProgressText, *setup->progress);
                setName(*m_setupProgressRow, QStringLiteral("Downloading ") + download->displayName
                                                 + QStringLiteral(". ") + *setup->progress);
            }
            m_downloadButton->setText(LocalImageSetupPresentation::title(*setup->action));
            m_downloadButton->setIcon(symbolIcon(LocalImageSetupPresentation::symbol(*setup->action)));
            m_downloadButton->setEnabled(setup->isActionEnabled);
            const QString verb =
                download->resumes ? QStringLiteral("Resume downloading ") : QStringLiteral("Download ");
            m_downloadButton->setToolTip(download->resumes
                                             ? verb + download->displayName
                                             : verb + download->displayName
                                                   + QStringLiteral(" to the selected image-model folder"));
            setName(*m_downloadButton, verb + download->displayName);
        }
        m_setupWaiting->setVisible(setup->waitingNote.has_value());
        if (setup->waitingNote)
            setText(*m_setupWaiting, *setup->waitingNote);
        m_setupFailure->setVisible(setup->failure.has_value());
        if (setup->failure) {
            setText(*m_setupFailure, QStringLiteral("⚠ ") + *setup->failure);
            setName(*m_setupFailure, QStringLiteral("Download failed: ") + *setup->failure);
        }
    }

    const std::optional<ImageModelOptions> options = selectedOptions();
    const std::optional<QString> modelNoteText = modelNote(selectedLocalModel(), options);
    m_modelNote->setVisible(modelNoteText.has_value());
    if (modelNoteText) {
        setText(*m_modelNote, QStringLiteral("ⓘ ") + *modelNoteText);
        setName(*m_modelNote, QStringLiteral("Model note: ") + *modelNoteText);
    }
}

void ImageGenerationView::refreshSettings()
{
    const std::optional<ImageModelOptions> options = selectedOptions();
    const ImageModel *local = selectedLocalModel();
    {
        const QSignalBlocker blocker(m_size);
        const QStringList sizes = sizeOptions(options, m_model.supportedSizes(), m_model.size());
        QStringList labels;
        for (const QString &size : sizes)
            labels.append(sizeLabel(size, m_model.selectedModelID()));
        QStringList shown;
        for (int i = 0; i < m_size->count(); ++i)
            shown.append(m_size->itemData(i).toString() + QLatin1Char('\n') + m_size->itemText(i));
        QStringList wanted;
        for (qsizetype i = 0; i < sizes.size(); ++i)
            wanted.append(sizes.at(i) + QLatin1Char('\n') + labels.at(i));
        if (shown != wanted) {
            m_size->clear();
            for (qsizetype i = 0; i < sizes.size(); ++i)
                m_size->addItem(labels.at(i), sizes.at(i));
        }
        m_size->setCurrentIndex(sizes.indexOf(m_model.size()));
    }
    // Screen readers speak no value of these controls: the value is part of the name.
    setName(*m_size, QStringLiteral("Image size, ") + m_model.size());
    setName(*m_quality, QStringLiteral("Image quality, ") + qualityName(m_model.quality()));
    setAccessibility(*m_steps, stepsAccessibility(m_model.steps()));
    setAccessibility(*m_imageCount, imageCountAccessibility(m_model.imageCount(), m_imageCount->maximum()));
    setName(*m_seed, QStringLiteral("Generation seed, ")
                         + (m_model.seed().isEmpty() ? QStringLiteral("Random") : m_model.seed()));
    m_qualityGroup->setVisible(m_model.selectedModelSupportsQuality());
    {
        const QSignalBlocker blocker(m_quality);
        const int index = m_quality->findData(m_model.quality().value_or(QString()));
        m_quality->setCurrentIndex(index);
    }
    m_stepsGroup->setVisible(m_model.selectedModelSupportsSteps());
    {
        const QSignalBlocker blocker(m_steps);
        m_steps->setMinimum(int(std::clamp<std::int64_t>(m_model.minimumSteps(), 1, 50)));
        m_steps->setValue(int(m_model.steps()));
    }
    {
        const QSignalBlocker blocker(m_imageCount);
        m_imageCount->setValue(int(m_model.imageCount()));
    }
    const std::optional<QString> countNote =
        imageCountNote(m_model.imageCount(), options, isCloudModel(m_model.selectedProviderModel()), m_model.seed());
    m_imageCountNote->setVisible(countNote.has_value());
    if (countNote)
        setText(*m_imageCountNote, *countNote);

    const bool guidance = showsGuidance(local, options);
    m_guidanceGroup->setVisible(guidance);
    {
        const QSignalBlocker blocker(m_guidance);
        m_guidance->setValue(int(std::lround(m_model.guidance() * 2)));
    }
    const SettingAccessibility guidanceSpoken = guidanceAccessibility(m_model.guidance(), locale());
    setText(*m_guidanceValue, guidanceSpoken.value);
    setAccessibility(*m_guidance, guidanceSpoken);

    const bool negative = m_model.selectedModelSupportsNegativePrompt();
    m_negativeGroup->setVisible(negative);
    if (m_negative->toPlainText() != m_model.negativePrompt()) {
        const QSignalBlocker blocker(m_negative);
        m_negative->setPlainText(m_model.negativePrompt());
        m_negative->moveCursor(QTextCursor::End);
    }
    m_qwenNote->setVisible(showsQwenNote(guidance, negative, m_model.selectedModelID()));

    if (m_seed->text() != m_model.seed())
        m_seed->setText(m_model.seed());
    m_seedInvalid->setVisible(!m_model.isSeedValid());
}

void ImageGenerationView::refreshWaiting()
{
    const QList<QueuedImageGeneration> &rows = m_model.queuedImages();
    m_waitingList->setVisible(!rows.isEmpty());
    if (rows != m_shownRows) {
        const bool focusInside = m_waitingList->isAncestorOf(QApplication::focusWidget());
        while (m_waitingRows->count() > 0) {
            QLayoutItem *item = m_waitingRows->takeAt(0);
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        for (const QueuedImageGeneration &row : rows) {
            auto *line = new QWidget(m_waitingArea->widget());
            line->setObjectName(QStringLiteral("image-waiting-row"));
            auto *layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(8);
            auto *summary = new QVBoxLayout;
            summary->setSpacing(2);
            auto *excerpt = new QLabel(row.promptExcerpt, line);
            excerpt->setTextFormat(Qt::PlainText);
            excerpt->setWordWrap(true);
            excerpt->setMaximumHeight(excerpt->fontMetrics().lineSpacing() * 2);
            // The first two lines show; a longer excerpt is cut below them, not above.
            excerpt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            ScaledTextStyleFont::apply(*excerpt, TextStyle::callout);
            auto *detail = note(line, TextStyle::caption2);
            detail->setText(queuedBatchDetail(row));
            summary->addWidget(excerpt);
            summary->addWidget(detail);
            layout->addLayout(summary, 1);
            auto *remove = new QToolButton(line);
            remove->setObjectName(QStringLiteral("remove-queued-image"));
            remove->setIcon(symbolIcon(QStringLiteral("xmark")));
            remove->setText(QStringLiteral("Remove from queue"));
            remove->setToolTip(QStringLiteral("Remove from queue"));
            remove->setAccessibleName(QStringLiteral("Remove ") + row.promptExcerpt
                                      + QStringLiteral(" from the queue"));
            remove->setAutoRaise(true);
            remove->setFocusPolicy(Qt::StrongFocus);
            connect(remove, &QToolButton::clicked, this, [this, id = row.id] { m_model.removeQueuedImage(id); });
            layout->addWidget(remove, 0, Qt::AlignTop);
            m_waitingRows->addWidget(line);
        }
        m_shownRows = rows;
        // The removed row's button is gone: the focus goes to the next row, else to Generate.
        if (focusInside && !m_waitingList->isAncestorOf(QApplication::focusWidget())) {
            if (auto *next = m_waitingList->findChild<QToolButton *>(QStringLiteral("remove-queued-image")))
                next->setFocus(Qt::OtherFocusReason);
            else
                m_generate->setFocus(Qt::OtherFocusReason);
        }
    }
    const std::optional<QString> &queueError = m_model.mediaQueueError();
    m_queueMessage->setVisible(queueError.has_value());
    if (queueError)
        setText(*m_queueMessage, *queueError);
}

void ImageGenerationView::refreshGenerateArea()
{
    const GenerateInputs inputs = generateInputs();
    const std::optional<LocalImageSetupPresentation> setup = localSetupPresentation();
    const GenerateArea area = ImageStudio::generateArea(inputs, setup);
    QWidget *focused = QApplication::focusWidget();
    const bool focusInArea = m_generateArea->isAncestorOf(focused);

    m_addToQueue->setVisible(area == GenerateArea::running);
    m_cancel->setVisible(area == GenerateArea::running);
    m_resume->setVisible(area == GenerateArea::paused);
    m_addToQueuePaused->setVisible(area == GenerateArea::paused);
    m_setupActionProgress->setVisible(area == GenerateArea::setUp && setup->progress);
    m_setupAction->setVisible(area == GenerateArea::setUp);
    m_generate->setVisible(area == GenerateArea::idle);

    const qsizetype waiting = inputs.waitingCount;
    m_addToQueue->setText(addToQueueTitle(waiting));
    m_addToQueue->setToolTip(addToQueueHelp(waiting));
    setDescription(*m_addToQueue, m_addToQueue->toolTip());
    m_addToQueue->setEnabled(inputs.canAddToQueue);
    m_addToQueuePaused->setEnabled(inputs.canAddToQueue);
    setCancelState(*m_cancel, m_model);
    m_resume->setText(resumeQueueTitle(waiting));
    m_resume->setEnabled(waiting > 0);
    m_generate->setEnabled(!ImageStudio::isGenerateDisabled(inputs));
    if (area == GenerateArea::setUp) {
        m_setupAction->setText(LocalImageSetupPresentation::title(*setup->action));
        m_setupAction->setIcon(symbolIcon(LocalImageSetupPresentation::symbol(*setup->action)));
        m_setupAction->setEnabled(setup->isActionEnabled);
        setDescription(*m_setupAction, setup->explanation.value_or(QString()));
        if (setup->progress)
            setName(*m_setupActionProgress, *setup->progress);
        setText(*m_setupActionProgressText, setup->progress.value_or(QString()));
    }
    // A pressed button that went away hands the focus to what took its place.
    if (focusInArea && (!focused->isVisibleTo(m_generateArea) || !focused->isEnabled())) {
        for (QPushButton *button : {m_addToQueue, m_resume, m_setupAction, m_generate, m_cancel, m_addToQueuePaused}) {
            if (button->isVisibleTo(m_generateArea) && button->isEnabled()) {
                button->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
}

void ImageGenerationView::refreshPreview()
{
    const PreviewSource source = previewSource();
    const std::optional<QByteArray> data = shownData(source);
    if (data) {
        if (data != m_requestedBytes || m_requestedURL) {
            m_requestedBytes = data;
            m_requestedURL.reset();
            ++m_urlAttempt;
            const QSize bound = m_previewImageView->size().expandedTo(QSize(512, 512)) * devicePixelRatioF();
            m_decoder->decode(*data, bound);
            if (m_previewState == PreviewState::none || m_previewState == PreviewState::unavailable)
                m_previewState = PreviewState::loading;
        }
    } else if (const std::optional<QUrl> url = livePreviewURL(source)) {
        if (url != m_requestedURL) {
            m_requestedURL = url;
            m_requestedBytes.reset();
            m_decoder->clear();
            const std::uint64_t attempt = ++m_urlAttempt;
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
        ++m_urlAttempt;
        m_decoder->clear();
        m_previewImage = QImage();
        m_previewState = PreviewState::none;
    }
    showPreviewImage();
}

QCoro::Task<> ImageGenerationView::loadPreviewURL(QUrl url, std::uint64_t attempt)
{
    const QPointer<ImageGenerationView> self(this);
    const std::shared_ptr<KelvoImageJobServing> service = m_model.service();
    std::optional<QByteArray> bytes;
    try {
        const GeneratedImage image = co_await service->fetchOutputImage(url);
        bytes = image.data;
    } catch (...) {
    }
    if (!self || self->m_urlAttempt != attempt)
        co_return;
    if (!bytes || bytes->isEmpty()) {
        self->m_previewState = PreviewState::unavailable;
        self->showPreviewImage();
        co_return;
    }
    // Keeps the loaded bytes for a full-size view; the URL stays the one requested.
    self->m_requestedBytes = bytes;
    const QSize bound = self->m_previewImageView->size().expandedTo(QSize(512, 512)) * self->devicePixelRatioF();
    self->m_decoder->decode(*bytes, bound);
}

void ImageGenerationView::previewDecoded(const QImage &image)
{
    if (image.isNull()) {
        // Bytes that do not decode fall back to the location, when there is one.
        const PreviewSource source = previewSource();
        const std::optional<QUrl> url = shownData(source) ? std::nullopt : livePreviewURL(source);
        m_previewState = PreviewState::unavailable;
        if (!url && shownData(source)) {
            PreviewSource withoutBytes = source;
            withoutBytes.outputImageData.reset();
            withoutBytes.previewImageData.reset();
            if (const std::optional<QUrl> fallback = livePreviewURL(withoutBytes);
                fallback && isLoadablePreviewURL(*fallback, m_model.baseURL())) {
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

void ImageGenerationView::showPreviewImage()
{
    const PreviewSource source = previewSource();
    const PrivateImageIdentity identity = livePreviewIdentity(source, m_model.generatedImages(), m_revealToken);
    const QString description =
        m_model.isGenerating() ? QStringLiteral("Image generation preview") : QStringLiteral("Generated image");
    QString status;
    if (m_previewState == PreviewState::loading && m_previewImage.isNull())
        status = QStringLiteral("Loading preview…");
    else if (m_previewState == PreviewState::unavailable)
        status = QStringLiteral("Preview unavailable");
    for (PrivateMaskedImage *view : {m_previewImageView, m_smallPreviewImageView}) {
        view->setMasked(m_masksImages);
        // Handing the same picture over again would only throw its blurred copy away.
        const qint64 key = m_previewImage.cacheKey();
        if (view->identity() != identity || view->property("shownKey").toLongLong() != key) {
            view->setImage(m_previewImage, identity);
            view->setProperty("shownKey", key);
        }
        view->setImageDescription(description);
        // Blurred, it is not a control: its Reveal button is.
        view->setFocusPolicy(view->isConcealed() ? Qt::NoFocus : Qt::StrongFocus);
    }
    for (QLabel *label : {m_previewStatus, m_smallPreviewStatus}) {
        label->setVisible(!status.isEmpty());
        setText(*label, status);
    }
}

void ImageGenerationView::refreshResults()
{
    const bool generating = m_model.isGenerating();
    const bool noImages = m_model.generatedImages().isEmpty();
    const bool preview = hasLivePreview();
    QWidget *page = nullptr;
    if (generating && noImages) {
        if (m_model.queueHold() && m_model.isRetryScheduled())
            page = pageOf(m_holdNotice);
        else if (preview)
            page = m_previewPage;
        else
            page = pageOf(m_waitingStatus);
    } else if (m_model.generationDidFail() && m_model.errorMessage() && noImages) {
        page = pageOf(m_stoppedNotice);
    } else if (!noImages) {
        page = m_galleryPage;
    } else if (preview) {
        page = m_previewPage;
    } else if (selectedLocalModelUnavailable()
               || !hasImageModels(m_model.providerModels().size(), m_model.models().size())) {
        page = m_openSettingsPage;
    } else {
        page = m_emptyPage;
    }
    const bool focusInResults = m_results->isAncestorOf(QApplication::focusWidget());
    m_results->setCurrentWidget(page);
    if (focusInResults && !page->isAncestorOf(QApplication::focusWidget())) {
        const QList<QWidget *> children = page->findChildren<QWidget *>();
        const auto first = std::find_if(children.begin(), children.end(), [](QWidget *w) {
            return (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled();
        });
        if (first != children.end())
            (*first)->setFocus(Qt::OtherFocusReason);
    }

    m_grid->setMasked(m_masksImages);
    if (page == m_galleryPage) {
        m_grid->setImages(m_model.generatedImages());
        m_smallPreview->setVisible(generating && preview);
    }
    if (page == pageOf(m_stoppedNotice)) {
        setText(*m_stoppedMessage, m_model.errorMessage().value_or(QString()));
        const bool paused = m_model.isQueuePaused();
        m_stoppedResume->setVisible(paused);
        m_stoppedResume->setEnabled(!m_model.queuedImages().isEmpty());
        m_tryAgain->setVisible(!paused);
        m_tryAgain->setEnabled(!isGenerateDisabled());
        setName(*m_stoppedNotice, QStringLiteral("Image generation stopped. ") + m_stoppedMessage->text());
    }
}

void ImageGenerationView::refreshProgress()
{
    const bool shown = m_model.isGenerating() || m_model.progress().has_value();
    m_progressSection->setVisible(shown);
    m_progressCancel->setVisible(m_model.isGenerating());
    setCancelState(*m_progressCancel, m_model);
    setSymbol(*m_progressIcon,
              m_model.isGenerating() ? QStringLiteral("sparkles") : QStringLiteral("checkmark.circle.fill"));
    static_cast<StageStripWidget *>(m_stageStrip)->setCurrent(stageStripStep(m_model.generationStage()));
}

void ImageGenerationView::refreshClocks()
{
    const QDateTime time = now();
    const std::optional<ImageProgress> &progress = m_model.progress();
    const std::optional<ImageGenerationStage> &stage = m_model.generationStage();
    const QString stageText =
        generationStageText(stage, progress, m_model.queueHold(), m_model.isRetryScheduled(), m_model.isGenerating());
    const QString line = stageLine(stageText, m_model.batchProgress(), m_model.isGenerating());
    const bool steps = showsStepCount(progress, stage);
    const QString accessibleValue = progressAccessibilityValue(line, progress, steps);
    const QString elapsed =
        elapsedText(progress, stage, m_model.generationStartedAt(), m_model.submittedSettings(), time);
    const QString help = m_model.queueHold() ? m_model.queueHold()->message : line;
    const QString stepText =
        steps ? QStringLiteral("Step %1 of %2").arg(progress->step).arg(progress->total) : QString();

    // Progress section.
    if (m_progressSection->isVisibleTo(this)) {
        setText(*m_progressLine, line);
        m_progressLine->setToolTip(help);
        m_progressSteps->setVisible(steps);
        setText(*m_progressSteps, stepText);
        if (steps) {
            m_progressBar->setRange(0, 1000);
            m_progressBar->setValue(int(std::lround(progressFraction(*progress) * 1000)));
            setName(*m_progressBar, QStringLiteral("Image generation progress"));
        } else {
            m_progressBar->setRange(0, 0);
            setName(*m_progressBar, QStringLiteral("Image generation in progress"));
        }
        setDescription(*m_progressBar, accessibleValue);
        setText(*m_progressElapsed, elapsed);
    }

    // Waiting status.
    if (m_results->currentWidget() == pageOf(m_waitingStatus)) {
        setText(*m_waitingLine, line);
        m_waitingLine->setToolTip(help);
        setName(*m_stageStrip, QStringLiteral("Generation phase: ") + line);
        if (steps) {
            m_waitingBar->setRange(0, 1000);
            m_waitingBar->setValue(int(std::lround(progressFraction(*progress) * 1000)));
        } else {
            m_waitingBar->setRange(0, 0);
        }
        m_waitingSteps->setVisible(steps);
        setText(*m_waitingSteps, stepText);
        setText(*m_waitingElapsed, elapsed);
        const RendererContact contact = rendererContact(m_model.generationLastContactAt(), progress, time);
        setSymbol(*m_contactIcon, contact.symbol);
        setText(*m_contactText, contact.text);
        // Beside its symbol the line keeps to one line while the page has room for it; a wrapping
        // label alone would wrap a short line.
        const int line = m_contactText->fontMetrics().horizontalAdvance(contact.text) + 2;
        m_contactText->setMinimumWidth(std::min(line, std::max(m_results->width() - 120, 0)));
        std::optional<QString> statusNote;
        if (const std::optional<ImageModelOptions> options = selectedOptions(); options && options->statusNote)
            statusNote = options->statusNote;
        else if (const ImageModel *local = selectedLocalModel(); local && local->statusNote)
            statusNote = local->statusNote;
        m_waitingNote->setVisible(statusNote.has_value());
        setText(*m_waitingNote, statusNote.value_or(QString()));
        setName(*m_waitingStatus, accessibleValue + QStringLiteral(". ") + elapsed);
        const QString value = m_model.queueHold() ? m_model.queueHold()->message : QString();
        setDescription(*m_waitingStatus, value);
    }

    // Queue-hold notice.
    if (m_results->currentWidget() == pageOf(m_holdNotice) && m_model.queueHold()) {
        const ImageQueueHold &hold = *m_model.queueHold();
        const QString title = holdReasonTitle(hold.reason);
        const QString countdown = queueRetryCountdown(hold, m_model.queueRetryDelays().size(), time);
        setText(*m_holdTitle, title);
        m_holdTitle->setToolTip(hold.message);
        setText(*m_holdCountdown, countdown);
        setText(*m_holdMessage, hold.message);
        setName(*m_holdNotice, title + QStringLiteral(". ") + countdown);
        setDescription(*m_holdNotice, hold.message);
    }
}

} // namespace tessary
