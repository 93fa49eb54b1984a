#include "VideoClipDetail.h"

#include "AccessibilityAnnouncement.h"
#include "ConfirmationBox.h"
#include "DetachedTask.h"
#include "MemoryVideoMedia.h"
#include "MemoryVideoPlayerView.h"
#include "PimbrelTheme.h"
#include "PrivateImageReveals.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "TessaryError.h"
#include "VideoClipBytes.h"
#include "VideoMedia.h"
#include "VideoPlaybackControls.h"
#include "VideoPresentation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tessary {

namespace {
enum PlayerPage { preparing, player, masked, failed };
}

VideoClipDetail::VideoClipDetail(VideoClip clip, std::function<void()> save, std::function<void()> remove,
                                 PrivateImageReveals *reveals, QWidget *parent)
    : QDialog(parent)
    , m_clip(std::move(clip))
    , m_save(std::move(save))
    , m_remove(std::move(remove))
    , m_reveals(reveals)
{
    setObjectName(QStringLiteral("video-clip-detail"));
    setWindowTitle(m_clip.shot.name);
    setAccessibleName(m_clip.shot.name);
    // No fixed minimum: the layout's keeps every row whole at any text size.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    auto *name = new QLabel(m_clip.shot.name, this);
    name->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*name, TextStyle::headline);
    m_close = new QPushButton(symbolIcon(QStringLiteral("xmark")), QStringLiteral("Close"), this);
    m_close->setAutoDefault(false);
    ScaledTextStyleFont::apply(*m_close, TextStyle::body);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(name, 1);
    header->addWidget(m_close);
    layout->addLayout(header);

    m_playerArea = new QStackedWidget(this);
    m_playerArea->setMinimumHeight(240);
    auto *preparingPage = new QWidget(m_playerArea);
    auto *preparingRow = new QHBoxLayout(preparingPage);
    auto *spinner = new QProgressBar(preparingPage);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(64);
    spinner->setAccessibleName(QStringLiteral("Preparing playback\u2026"));
    preparingRow->addStretch();
    preparingRow->addWidget(spinner);
    preparingRow->addWidget(new QLabel(QStringLiteral("Preparing playback\u2026"), preparingPage));
    preparingRow->addStretch();
    m_playerArea->addWidget(preparingPage);
    m_video = new MemoryVideoPlayerView(m_playerArea);
    m_video->setAccessibleName(QStringLiteral("Video player"));
    m_video->setAccessibleDescription(
        QStringLiteral("Space plays or pauses; Left and Right move one second back or on"));
    // The picture takes the focus, so the player's keys work as soon as the sheet opens.
    m_video->setFocusPolicy(Qt::StrongFocus);
    m_video->installEventFilter(this);
    m_playerArea->addWidget(m_video);
    auto *maskedPage = new QWidget(m_playerArea);
    auto *maskedColumn = new QVBoxLayout(maskedPage);
    auto *maskedText = new QLabel(QStringLiteral("Private video hidden"), maskedPage);
    maskedText->setAlignment(Qt::AlignCenter);
    auto *reveal = new QPushButton(QStringLiteral("Reveal"), maskedPage);
    reveal->setAccessibleName(QStringLiteral("Reveal video"));
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (m_reveals)
            m_reveals->reveal(maskIdentity(m_clip));
        refreshPlayer();
    });
    maskedColumn->addStretch();
    maskedColumn->addWidget(maskedText);
    maskedColumn->addWidget(reveal, 0, Qt::AlignHCenter);
    maskedColumn->addStretch();
    m_playerArea->addWidget(maskedPage);
    auto *failedPage = new QWidget(m_playerArea);
    auto *failedColumn = new QVBoxLayout(failedPage);
    auto *failedIcon = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), 32, failedPage);
    failedIcon->setAlignment(Qt::AlignCenter);
    m_failureText = new QLabel(failedPage);
    m_failureText->setObjectName(QStringLiteral("video-detail-failure"));
    m_failureText->setAlignment(Qt::AlignCenter);
    m_failureText->setWordWrap(true);
    m_failureText->setTextFormat(Qt::PlainText);
    failedColumn->addStretch();
    failedColumn->addWidget(failedIcon);
    failedColumn->addWidget(m_failureText);
    failedColumn->addStretch();
    m_playerArea->addWidget(failedPage);
    layout->addWidget(m_playerArea, 1);

    m_controls = new VideoPlaybackControls(this);
    layout->addWidget(m_controls);

    auto *motion = new QLabel(motionText(m_clip.shot), this);
    motion->setTextFormat(Qt::PlainText);
    motion->setWordWrap(true);
    motion->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    motion->setFocusPolicy(Qt::TabFocus);
    motion->setAccessibleName(motionText(m_clip.shot));
    layout->addWidget(motion);

    auto *recipe = new QLabel(VideoPresentation::recipeLine(m_clip.shot, QLocale()), this);
    ScaledTextStyleFont::apply(*recipe, TextStyle::caption);
    setSecondaryTextColor(recipe);
    layout->addWidget(recipe);

    auto *actions = new QHBoxLayout;
    auto *saveButton = new QPushButton(QStringLiteral("Save Video\u2026"), this);
    saveButton->setAutoDefault(false);
    connect(saveButton, &QPushButton::clicked, this, [this] {
        if (m_save)
            m_save();
    });
    m_delete = new QPushButton(QStringLiteral("Delete\u2026"), this);
    m_delete->setAutoDefault(false);
    connect(m_delete, &QPushButton::clicked, this, &VideoClipDetail::confirmDeletion);
    actions->addWidget(saveButton);
    actions->addStretch();
    actions->addWidget(m_delete);
    layout->addLayout(actions);

    if (m_reveals)
        connect(m_reveals, &PrivateImageReveals::revealedChanged, this, &VideoClipDetail::refreshPlayer);
    m_playerArea->setMinimumWidth(560);
    // Tall enough for the wrapped motion text too, which a window's minimum leaves out.
    resize(800, std::max(560, layout->totalHeightForWidth(800)));
}

VideoClipDetail::~VideoClipDetail()
{
    releasePlayback();
}

PrivateImageIdentity VideoClipDetail::maskIdentity(const VideoClip &clip)
{
    PrivateImageIdentity identity;
    identity.ids.insert(clip.id);
    if (!clip.shot.image.isEmpty())
        identity.digests.insert(PrivateImageIdentity::digest(clip.shot.image));
    else if (clip.shot.imageFile)
        identity.urls.insert(QUrl::fromLocalFile(clip.shot.imageFile->path).toString(QUrl::FullyEncoded));
    return identity;
}

void VideoClipDetail::setMasked(bool masked)
{
    m_masked = masked;
    refreshPlayer();
}

bool VideoClipDetail::isPlayerMasked() const
{
    return m_masked && !(m_reveals && m_reveals->isRevealed(maskIdentity(m_clip)));
}

QPushButton *VideoClipDetail::playButton() const
{
    return m_controls->playButton();
}

void VideoClipDetail::showEvent(QShowEvent *event)
{
    // The text size is applied once the sheet is polished: the height follows it.
    if (!event->spontaneous())
        resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
    QDialog::showEvent(event);
    // "Preparing playback…" shows until the next turn of the event loop makes the player.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            preparePlayback();
    });
}

bool VideoClipDetail::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_video && event->type() == QEvent::KeyPress
        && m_controls->handleKey(*static_cast<QKeyEvent *>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

void VideoClipDetail::hideEvent(QHideEvent *event)
{
    releasePlayback();
    QDialog::hideEvent(event);
}

void VideoClipDetail::preparePlayback()
{
    releasePlayback();
    const quint64 request = ++m_playbackRequest;
    const QPointer<VideoClipDetail> self(this);
    // A clip kept in the library's file is read off the interface thread; one in memory at once.
    startDetached([self, request, clip = m_clip]() -> QCoro::Task<> {
        std::optional<QByteArray> bytes;
        QString failure;
        try {
            bytes = co_await loadClipBytes(clip);
        } catch (const TessaryError &error) {
            failure = error.message();
        }
        if (!self || self->m_playbackRequest != request || !self->isVisible())
            co_return;
        if (!bytes)
            self->showFailure(QStringLiteral("This clip\u2019s file could not be read. ") + failure);
        else
            self->openPlayback(*bytes);
    });
}

void VideoClipDetail::openPlayback(const QByteArray &clip)
{
    useFFmpegMediaBackend();
    VideoMedia *media = VideoMedia::shared();
    if (!media) {
        showFailure(QStringLiteral("Clips cannot be played here: the video player could not be loaded."));
        return;
    }
    const QPointer<VideoClipDetail> self(this);
    const quint64 request = m_playbackRequest;
    VideoMedia::PlaybackHandlers handlers = m_controls->handlers(
        [view = QPointer<MemoryVideoPlayerView>(m_video)](const QImage &frame, qint64) {
            if (view)
                view->showFrame(frame);
        },
        [self, request](const QString &reason) {
            // Reported from inside the player: it is let go on the next turn.
            QTimer::singleShot(0, self, [self, request, reason] {
                if (!self || self->m_playbackRequest != request)
                    return;
                QString message = QStringLiteral("This clip cannot be played.");
                if (!reason.trimmed().isEmpty())
                    message += QLatin1Char(' ') + reason.trimmed();
                self->showFailure(message);
            });
        });
    m_playback = media->openPlayback(clip, std::move(handlers));
    m_failure.clear();
    m_controls->attach(m_playback.get());
    refreshPlayer();
    // The picture takes the focus once it shows, unless the user has moved it meanwhile.
    const QWidget *focused = focusWidget();
    if (!focused || focused == m_close)
        m_video->setFocus(Qt::OtherFocusReason);
}

void VideoClipDetail::showFailure(const QString &message)
{
    releasePlayback();
    m_failure = message;
    m_failureText->setText(message);
    refreshPlayer();
    AccessibilityAnnouncement::post(*this, message);
}

void VideoClipDetail::releasePlayback()
{
    m_failure.clear();
    m_controls->attach(nullptr);
    if (!m_playback) {
        refreshPlayer();
        return;
    }
    m_playback->release();
    m_playback.reset();
    m_video->clear();
    refreshPlayer();
}

void VideoClipDetail::refreshPlayer()
{
    if (isPlayerMasked())
        m_playerArea->setCurrentIndex(masked);
    else if (!m_failure.isEmpty())
        m_playerArea->setCurrentIndex(failed);
    else
        m_playerArea->setCurrentIndex(m_playback ? player : preparing);
}

void VideoClipDetail::confirmDeletion()
{
    if (m_confirmation)
        return;
    m_confirmation = openConfirmationBox(
        this,
        {.title = QStringLiteral("Delete This Video?"),
         .message = QStringLiteral("Removes this clip and its recipe from the video library. Exported copies and "
                                   "Runware tasks are kept."),
         .confirmLabel = QStringLiteral("Delete"),
         .objectName = QStringLiteral("video-detail-delete-confirmation")},
        [this] {
            if (m_remove)
                m_remove();
        });
}

} // namespace tessary
