#include "VideoClipDetail.h"

#include "ConfirmationBox.h"
#include "MemoryVideoMedia.h"
#include "MemoryVideoPlayerView.h"
#include "PimbrelTheme.h"
#include "PrivateImageReveals.h"
#include "ScaledTextStyleFont.h"
#include "SymbolIcon.h"
#include "VideoMedia.h"
#include "VideoPresentation.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tessary {

namespace {
enum PlayerPage { preparing, player, masked };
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
    setMinimumSize(620, 480);
    resize(800, 560);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    auto *name = new QLabel(m_clip.shot.name, this);
    name->setTextFormat(Qt::PlainText);
    ScaledTextStyleFont::apply(*name, TextStyle::headline);
    auto *close = new QPushButton(symbolIcon(QStringLiteral("xmark")), QStringLiteral("Close"), this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(name, 1);
    header->addWidget(close);
    layout->addLayout(header);

    m_playerArea = new QStackedWidget(this);
    m_playerArea->setMinimumHeight(320);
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
    layout->addWidget(m_playerArea, 1);

    m_play = new QPushButton(symbolIcon(QStringLiteral("play.fill")), QStringLiteral("Play"), this);
    m_play->setObjectName(QStringLiteral("video-detail-play"));
    m_play->setAutoDefault(false);
    m_play->setEnabled(false);
    connect(m_play, &QPushButton::clicked, this, [this] {
        if (!m_playback)
            return;
        if (m_playback->isPlaying())
            m_playback->pause();
        else
            m_playback->play();
    });
    layout->addWidget(m_play, 0, Qt::AlignLeft);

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

void VideoClipDetail::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // "Preparing playback…" shows until the next turn of the event loop makes the player.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            preparePlayback();
    });
}

void VideoClipDetail::hideEvent(QHideEvent *event)
{
    releasePlayback();
    QDialog::hideEvent(event);
}

void VideoClipDetail::preparePlayback()
{
    releasePlayback();
    useFFmpegMediaBackend();
    VideoMedia *media = VideoMedia::shared();
    if (!media)
        return;
    VideoMedia::PlaybackHandlers handlers;
    handlers.frame = [view = QPointer<MemoryVideoPlayerView>(m_video)](const QImage &frame, qint64) {
        if (view)
            view->showFrame(frame);
    };
    handlers.playingChanged = [play = QPointer<QPushButton>(m_play)](bool playing) {
        if (!play)
            return;
        play->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
        play->setIcon(symbolIcon(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill")));
    };
    m_playback = media->openPlayback(m_clip.data, std::move(handlers));
    m_play->setEnabled(true);
    refreshPlayer();
}

void VideoClipDetail::releasePlayback()
{
    if (!m_playback)
        return;
    m_playback->release();
    m_playback.reset();
    m_video->clear();
    m_play->setEnabled(false);
    m_play->setText(QStringLiteral("Play"));
    refreshPlayer();
}

void VideoClipDetail::refreshPlayer()
{
    if (isPlayerMasked())
        m_playerArea->setCurrentIndex(masked);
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
