#include "VideoGalleryView.h"

#include "ConfirmationBox.h"
#include "DetachedTask.h"
#include "FittingRowLayout.h"
#include "FlowLayout.h"
#include "PimbrelTheme.h"
#include "ReplaceFile.h"
#include "ScaledTextStyleFont.h"
#include "SliderReading.h"
#include "SymbolIcon.h"
#include "TessaryError.h"
#include "UserDefaults.h"
#include "VideoAccessibility.h"
#include "VideoClipBytes.h"
#include "VideoClipDetail.h"
#include "VideoClipPosterView.h"
#include "VideoViewModel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace tessary {

namespace {

constexpr int gridSpacing = 12;

// A tile's rounded background, outlined in the accent colour while its clip is selected.
class VideoTileFrame final : public QWidget {
public:
    using QWidget::QWidget;
    bool isSelected = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Mid);
        fill.setAlphaF(0.25);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(isSelected ? QPen(PimbrelTheme::accent(), 2) : Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 10, 10);
    }
};

void defaultSaveChooser(QWidget *parent, const QString &suggestedName, std::function<void(std::optional<QString>)> done)
{
    auto *dialog = new QFileDialog(parent, QStringLiteral("Save Video"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setMimeTypeFilters({QStringLiteral("video/mp4")});
    dialog->selectFile(suggestedName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? std::optional<QString>(files.first()) : std::nullopt);
    });
    dialog->open();
}

} // namespace

struct VideoGalleryView::Tile {
    VideoTileFrame *frame;
    QCheckBox *select;
    VideoClipPosterView *poster;
    QPushButton *play;
    QLabel *name;
    QLabel *date;
    QLabel *detail;
    QPushButton *save;
    QPushButton *remove;
};

VideoGalleryView::VideoGalleryView(VideoViewModel &model, VideoInterfaceEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_environment(std::move(environment))
{
    setObjectName(QStringLiteral("video-gallery"));
    installVideoAccessibility();
    if (!m_environment.chooseExportFile)
        m_environment.chooseExportFile = defaultSaveChooser;
    if (m_environment.defaults && m_environment.defaults->contains(VideoPresentation::thumbnailPointsKey()))
        m_thumbnailPoints = VideoPresentation::clampedThumbnailPoints(
            m_environment.defaults->doubleForKey(VideoPresentation::thumbnailPointsKey()));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *header = new QWidget(this);
    auto *headerControls = new QWidget(header);
    auto *controls = new QHBoxLayout(headerControls);
    controls->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(header);
    ScaledTextStyleFont::apply(*m_title, TextStyle::title2, QFont::DemiBold);
    m_clearAll =
        new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Clear Videos\u2026"), headerControls);
    m_clearAll->setObjectName(QStringLiteral("video-clear-all"));
    m_clearAll->setToolTip(QStringLiteral("Clear all finished videos, including videos hidden by search"));
    connect(m_clearAll, &QPushButton::clicked, this, [this] {
        QSet<QUuid> all;
        for (const VideoClip &clip : m_model.library().clips)
            all.insert(clip.id);
        requestDeletion({all, true});
    });
    m_search = new QLineEdit(headerControls);
    m_search->setPlaceholderText(QStringLiteral("Search videos"));
    m_search->setAccessibleName(QStringLiteral("Search videos"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(240);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        refresh();
    });
    controls->addWidget(m_clearAll);
    controls->addWidget(m_search);
    new FittingRowLayout(m_title, headerControls, 12, 8, header);
    column->addWidget(header);

    auto *sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(12);
    m_size = new QSlider(Qt::Horizontal, this);
    // Read as its size name ("Video tile size, Medium"), never as points, from before anything
    // asks for its reading; a step the user takes is said.
    sliderReading::set(*m_size, thumbnailSizeLabel(m_thumbnailPoints));
    m_size->setObjectName(QStringLiteral("video-thumbnail-size"));
    m_size->setRange(int(VideoPresentation::thumbnailMinimum), int(VideoPresentation::thumbnailMaximum));
    m_size->setMaximumWidth(180);
    m_size->setToolTip(QStringLiteral("Drag all the way right for one video per row"));
    m_size->setAccessibleName(QStringLiteral("Video tile size"));
    m_size->setValue(qRound(m_thumbnailPoints));
    connect(m_size, &QSlider::valueChanged, this, [this](int value) { setThumbnailPoints(value); });
    sliderReading::sayKeyboardSteps(*this, *m_size, [](int points) { return thumbnailSizeLabel(points); });
    m_sizeLabel = new QLabel(this);
    m_sizeLabel->setMinimumWidth(72);
    hideFromScreenReaders(*m_sizeLabel);
    ScaledTextStyleFont::apply(*m_sizeLabel, TextStyle::caption);
    setSecondaryTextColor(m_sizeLabel);
    sizeRow->addWidget(m_size);
    sizeRow->addWidget(m_sizeLabel);
    sizeRow->addStretch();
    column->addLayout(sizeRow);

    auto *selectionBar = new QWidget(this);
    auto *selectionRow = new FlowLayout(selectionBar, 12, 8);
    m_selectAll = new QPushButton(selectionBar);
    m_selectAll->setObjectName(QStringLiteral("video-select-all"));
    m_selectAll->setToolTip(QStringLiteral("Select all shown videos (Ctrl+Shift+A)"));
    connect(m_selectAll, &QPushButton::clicked, this, &VideoGalleryView::selectAllShown);
    auto *selectAllKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), this);
    selectAllKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(selectAllKey, &QShortcut::activated, this, [this] {
        if (m_selectAll->isEnabled())
            selectAllShown();
    });
    m_deselectAll = new QPushButton(QStringLiteral("Deselect All"), selectionBar);
    connect(m_deselectAll, &QPushButton::clicked, this, &VideoGalleryView::deselectAll);
    m_deleteSelected =
        new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("Delete Selected\u2026"), selectionBar);
    m_deleteSelected->setObjectName(QStringLiteral("video-delete-selected"));
    connect(m_deleteSelected, &QPushButton::clicked, this, [this] { requestDeletion({m_selection, false}); });
    m_selectedCount = new QLabel(selectionBar);
    ScaledTextStyleFont::apply(*m_selectedCount, TextStyle::caption);
    setSecondaryTextColor(m_selectedCount);
    selectionRow->addWidget(m_selectAll);
    selectionRow->addWidget(m_deselectAll);
    selectionRow->addWidget(m_deleteSelected);
    selectionRow->addWidget(m_selectedCount);
    column->addWidget(selectionBar);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("video-gallery-error"));
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    ScaledTextStyleFont::apply(*m_error, TextStyle::callout);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
    m_error->setPalette(red);
    column->addWidget(m_error);

    m_grid = new QWidget(this);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridLayout->setSpacing(gridSpacing);
    column->addWidget(m_grid);

    m_empty = new QWidget(this);
    m_empty->setMinimumHeight(140);
    auto *emptyColumn = new QVBoxLayout(m_empty);
    auto *emptyIcon = new QLabel(m_empty);
    emptyIcon->setPixmap(symbolIcon(QStringLiteral("video")).pixmap(32, 32));
    emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyTitle = new QLabel(m_empty);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    ScaledTextStyleFont::apply(*m_emptyTitle, TextStyle::title3, QFont::DemiBold);
    m_emptyDescription = new QLabel(m_empty);
    m_emptyDescription->setAlignment(Qt::AlignCenter);
    m_emptyDescription->setWordWrap(true);
    setSecondaryTextColor(m_emptyDescription);
    emptyColumn->addStretch();
    emptyColumn->addWidget(emptyIcon);
    emptyColumn->addWidget(m_emptyTitle);
    emptyColumn->addWidget(m_emptyDescription);
    emptyColumn->addStretch();
    column->addWidget(m_empty);
    column->addStretch();

    // The gallery reacts to the library once the model's operation is over: a deletion whose
    // save fails puts the old library back within the same call, and the selection and the
    // open sheet must come through it unchanged.
    connect(&m_model, &VideoViewModel::libraryChanged, this, [this] {
        if (std::exchange(m_libraryChangePending, true))
            return;
        QTimer::singleShot(0, this, [this] {
            m_libraryChangePending = false;
            libraryChanged();
        });
    });
    connect(&m_model, &VideoViewModel::isLoadingLibraryChanged, this, &VideoGalleryView::refresh);
    connect(&m_model, &VideoViewModel::errorChanged, this, &VideoGalleryView::refreshError);
    connect(&m_model, &VideoViewModel::isPrivateChanged, this, &VideoGalleryView::privateModeChanged);
    if (m_environment.defaults) {
        connect(m_environment.defaults, &UserDefaults::valueChanged, this, [this](const QString &key) {
            if (key == VideoPresentation::thumbnailPointsKey())
                setThumbnailPoints(VideoPresentation::clampedThumbnailPoints(
                    m_environment.defaults->doubleForKey(VideoPresentation::thumbnailPointsKey())));
        });
    }
    for (const VideoClip &clip : m_model.library().clips)
        m_libraryIDs.insert(clip.id);
    refresh();
}

VideoGalleryView::~VideoGalleryView()
{
    if (m_detail)
        delete m_detail;
    qDeleteAll(m_tiles);
}

QList<VideoClip> VideoGalleryView::filteredClips() const
{
    return VideoPresentation::filteredClips(m_model.library().clips, m_query);
}

void VideoGalleryView::setMasksImages(bool masks)
{
    m_masksImages = masks;
    for (Tile *tile : std::as_const(m_tiles))
        tile->poster->setMasked(masks);
    if (m_detail)
        m_detail->setMasked(masks);
}

void VideoGalleryView::setQuery(const QString &query)
{
    m_search->setText(query);
}

void VideoGalleryView::setSelected(const QUuid &id, bool selected)
{
    if (selected)
        m_selection.insert(id);
    else
        m_selection.remove(id);
    refreshSelectionBar();
}

void VideoGalleryView::selectAllShown()
{
    m_selection = QSet<QUuid>(m_shownIDs.cbegin(), m_shownIDs.cend());
    refreshSelectionBar();
}

void VideoGalleryView::deselectAll()
{
    m_selection.clear();
    refreshSelectionBar();
}

void VideoGalleryView::requestDeletion(VideoClipDeletion deletion)
{
    if (m_confirmation)
        m_confirmation->close();
    m_pendingDeletion = deletion;
    QMessageBox *box = openConfirmationBox(this,
                                           {.title = deletion.title(),
                                            .message = VideoClipDeletion::message(),
                                            .confirmLabel = deletion.confirmLabel(),
                                            .objectName = QStringLiteral("video-deletion-confirmation")},
                                           [this, deletion] { confirmDeletion(deletion); });
    connect(box, &QMessageBox::finished, this, [this, box] {
        if (m_confirmation == box)
            m_pendingDeletion.reset();
    });
    m_confirmation = box;
}

void VideoGalleryView::confirmDeletion(const VideoClipDeletion &deletion)
{
    if (!m_model.deleteClips(deletion.ids))
        return;
    m_selection.clear();
    if (m_selected && deletion.ids.contains(*m_selected))
        closeDetail();
    refreshSelectionBar();
}

void VideoGalleryView::openClip(const QUuid &id)
{
    closeDetail();
    const QList<VideoClip> &clips = m_model.library().clips;
    const auto found =
        std::find_if(clips.cbegin(), clips.cend(), [&id](const VideoClip &clip) { return clip.id == id; });
    if (found == clips.cend())
        return;
    const VideoClip clip = *found;
    m_selected = id;
    auto *detail = new VideoClipDetail(
        clip, [this, clip] { exportClip(clip); },
        [this, id] {
            m_model.deleteClips({id});
            closeDetail();
        },
        m_environment.reveals, this);
    detail->setMasked(m_masksImages);
    detail->setAttribute(Qt::WA_DeleteOnClose);
    connect(detail, &QDialog::finished, this, [this, detail] {
        if (m_detail == detail)
            m_selected.reset();
    });
    m_detail = detail;
    detail->open();
}

void VideoGalleryView::exportClip(const VideoClip &clip)
{
    const QPointer<VideoGalleryView> self(this);
    m_environment.chooseExportFile(this, VideoPresentation::exportFileName(clip.id),
                                   [self, clip](std::optional<QString> path) {
                                       if (!self || !path || path->isEmpty())
                                           return;
                                       // A clip kept in the library's file is read off the interface thread first.
                                       startDetached([self, clip, path = *path]() -> QCoro::Task<> {
                                           std::optional<QByteArray> data;
                                           try {
                                               data = co_await loadClipBytes(clip);
                                           } catch (const TessaryError &) {
                                           }
                                           if (!self)
                                               co_return;
                                           if (!data || replaceFile(path, *data))
                                               self->m_model.setError(VideoPresentation::exportFailedMessage());
                                       });
                                   });
}

VideoClipPosterView *VideoGalleryView::posterView(const QUuid &id) const
{
    Tile *tile = m_tiles.value(id);
    return tile ? tile->poster : nullptr;
}

void VideoGalleryView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTiles();
}

void VideoGalleryView::refresh()
{
    const QList<VideoClip> &clips = m_model.library().clips;
    m_title->setText(VideoPresentation::galleryTitle(clips.size()));
    m_clearAll->setEnabled(!clips.isEmpty());
    m_sizeLabel->setText(thumbnailSizeLabel(m_thumbnailPoints));
    sliderReading::set(*m_size, thumbnailSizeLabel(m_thumbnailPoints));
    refreshError();

    const QList<VideoClip> shown = filteredClips();
    QList<QUuid> shownIDs;
    for (const VideoClip &clip : shown)
        shownIDs.append(clip.id);
    if (shownIDs != m_shownIDs) {
        m_shownIDs = shownIDs;
        // The selection never holds a clip the search hides.
        m_selection.intersect(QSet<QUuid>(shownIDs.cbegin(), shownIDs.cend()));
    }
    // While the library is read it is not yet known to be empty.
    const bool loading = m_model.isLoadingLibrary();
    m_emptyTitle->setText(loading ? VideoPresentation::loadingTitle() : VideoPresentation::emptyTitle(m_query));
    m_emptyDescription->setText(loading ? QString() : VideoPresentation::emptyDescription(m_query));
    m_empty->setVisible(shown.isEmpty());
    m_grid->setVisible(!shown.isEmpty());
    refreshTiles();
    refreshSelectionBar();
}

void VideoGalleryView::refreshError()
{
    m_error->setText(m_model.error().value_or(QString()));
    m_error->setVisible(m_model.error().has_value());
}

void VideoGalleryView::refreshTiles()
{
    const QList<VideoClip> shown = filteredClips();
    QHash<QUuid, Tile *> kept;
    for (const VideoClip &clip : shown) {
        Tile *tile = m_tiles.take(clip.id);
        if (!tile)
            tile = makeTile(clip);
        tile->poster->setClip(clip);
        tile->name->setText(clip.shot.name);
        tile->detail->setText(VideoPresentation::clipDetailLine(clip, QLocale()));
        kept.insert(clip.id, tile);
    }
    for (Tile *gone : std::as_const(m_tiles)) {
        gone->frame->deleteLater();
        gone->frame->hide();
        delete gone;
    }
    m_tiles = kept;
    placeTiles();
}

void VideoGalleryView::placeTiles()
{
    while (QLayoutItem *item = m_gridLayout->takeAt(0))
        delete item;
    GalleryGridColumn column = galleryGridColumns(m_thumbnailPoints, width()).constFirst();
    column.spacing = gridSpacing;
    m_columns = column.columnCount(width());
    int index = 0;
    for (const QUuid &id : std::as_const(m_shownIDs)) {
        Tile *tile = m_tiles.value(id);
        if (!tile)
            continue;
        m_gridLayout->addWidget(tile->frame, index / m_columns, index % m_columns, Qt::AlignTop);
        ++index;
    }
    for (int c = 0; c < m_gridLayout->columnCount(); ++c)
        m_gridLayout->setColumnStretch(c, c < m_columns ? 1 : 0);
}

void VideoGalleryView::refreshSelectionBar()
{
    m_selectAll->setText(VideoPresentation::selectAllTitle(m_query));
    m_selectAll->setEnabled(VideoPresentation::canSelectAll(m_shownIDs.size(), m_selection.size()));
    m_deselectAll->setVisible(!m_selection.isEmpty());
    m_deleteSelected->setVisible(!m_selection.isEmpty());
    m_selectedCount->setText(VideoPresentation::selectedCountText(m_selection.size()));
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        const bool on = m_selection.contains(it.key());
        QSignalBlocker block(it.value()->select);
        it.value()->select->setChecked(on);
        if (it.value()->frame->isSelected != on) {
            it.value()->frame->isSelected = on;
            it.value()->frame->update();
        }
    }
}

void VideoGalleryView::libraryChanged()
{
    QSet<QUuid> ids;
    for (const VideoClip &clip : m_model.library().clips)
        ids.insert(clip.id);
    if (ids != m_libraryIDs) {
        m_libraryIDs = ids;
        if (m_selected && !ids.contains(*m_selected))
            closeDetail();
    }
    refresh();
}

void VideoGalleryView::privateModeChanged()
{
    if (m_confirmation)
        m_confirmation->close();
    m_pendingDeletion.reset();
    m_selection.clear();
    closeDetail();
    m_search->clear();
    refresh();
}

void VideoGalleryView::closeDetail()
{
    m_selected.reset();
    if (QPointer<VideoClipDetail> detail = std::exchange(m_detail, nullptr))
        detail->close();
}

void VideoGalleryView::setThumbnailPoints(double points)
{
    points = VideoPresentation::clampedThumbnailPoints(points);
    if (qRound(points) != m_size->value()) {
        QSignalBlocker block(m_size);
        m_size->setValue(qRound(points));
    }
    if (points == m_thumbnailPoints)
        return;
    m_thumbnailPoints = points;
    if (m_environment.defaults)
        m_environment.defaults->setDouble(VideoPresentation::thumbnailPointsKey(), points);
    refresh();
}

VideoGalleryView::Tile *VideoGalleryView::makeTile(const VideoClip &clip)
{
    auto *tile = new Tile;
    tile->frame = new VideoTileFrame(m_grid);
    auto *column = new QVBoxLayout(tile->frame);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    const QUuid id = clip.id;
    const QString name = clip.shot.name;

    tile->select = new QCheckBox(QStringLiteral("Select"), tile->frame);
    tile->select->setAccessibleName(QStringLiteral("Select video ") + name);
    connect(tile->select, &QCheckBox::toggled, this, [this, id](bool on) { setSelected(id, on); });
    column->addWidget(tile->select);

    tile->play = new QPushButton(tile->frame);
    tile->play->setFlat(true);
    tile->play->setAccessibleName(QStringLiteral("Play ") + name);
    tile->play->setAutoDefault(false);
    auto *playLayout = new QVBoxLayout(tile->play);
    playLayout->setContentsMargins(0, 0, 0, 0);
    tile->poster = new VideoClipPosterView(m_environment, tile->play);
    tile->poster->setAttribute(Qt::WA_TransparentForMouseEvents);
    tile->poster->setMasked(m_masksImages);
    playLayout->addWidget(tile->poster);
    tile->play->setMinimumHeight(120);
    connect(tile->play, &QPushButton::clicked, this, [this, id] { openClip(id); });
    column->addWidget(tile->play, 1);

    tile->name = new QLabel(name, tile->frame);
    tile->name->setTextFormat(Qt::PlainText);
    tile->name->setWordWrap(true);
    ScaledTextStyleFont::apply(*tile->name, TextStyle::headline);
    column->addWidget(tile->name);
    tile->date = new QLabel(VideoPresentation::clipDate(clip.createdAt, QLocale()), tile->frame);
    ScaledTextStyleFont::apply(*tile->date, TextStyle::caption);
    setSecondaryTextColor(tile->date);
    column->addWidget(tile->date);
    tile->detail = new QLabel(tile->frame);
    ScaledTextStyleFont::apply(*tile->detail, TextStyle::caption);
    setSecondaryTextColor(tile->detail);
    column->addWidget(tile->detail);

    auto *actions = new QHBoxLayout;
    tile->save =
        new QPushButton(symbolIcon(QStringLiteral("square.and.arrow.down")), QStringLiteral("Save\u2026"), tile->frame);
    tile->save->setAccessibleName(QStringLiteral("Save ") + name);
    tile->save->setAutoDefault(false);
    connect(tile->save, &QPushButton::clicked, this, [this, id] {
        for (const VideoClip &each : m_model.library().clips)
            if (each.id == id)
                return exportClip(each);
    });
    tile->remove = new QPushButton(symbolIcon(QStringLiteral("trash")), QString(), tile->frame);
    tile->remove->setAccessibleName(QStringLiteral("Delete ") + name);
    tile->remove->setToolTip(QStringLiteral("Delete\u2026"));
    tile->remove->setAutoDefault(false);
    connect(tile->remove, &QPushButton::clicked, this, [this, id] { requestDeletion({{id}, false}); });
    actions->addWidget(tile->save);
    actions->addStretch();
    actions->addWidget(tile->remove);
    column->addLayout(actions);
    tile->frame->show();
    return tile;
}

} // namespace tessary
