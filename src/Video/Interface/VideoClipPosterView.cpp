#include "VideoClipPosterView.h"

#include "MemoryVideoMedia.h"
#include "PimbrelTheme.h"
#include "PrivateImageReveals.h"
#include "PrivateMaskedImage.h"
#include "VideoClipBytes.h"
#include "ScaledTextStyleFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTimer>

namespace tessary {

VideoClipPosterView::VideoClipPosterView(VideoInterfaceEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
{
    if (!m_environment.reveals)
        m_environment.reveals = new PrivateImageReveals(this);
    m_pages = new QStackedLayout(this);

    auto *loading = new QWidget(this);
    auto *loadingRow = new QHBoxLayout(loading);
    auto *spinner = new QProgressBar(loading);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(48);
    spinner->setAccessibleName(QStringLiteral("Loading preview\u2026"));
    auto *loadingText = new QLabel(QStringLiteral("Loading preview\u2026"), loading);
    ScaledTextStyleFont::apply(*loadingText, TextStyle::caption);
    setSecondaryTextColor(loadingText);
    loadingRow->addStretch();
    loadingRow->addWidget(spinner);
    loadingRow->addWidget(loadingText);
    loadingRow->addStretch();
    m_pages->addWidget(loading);

    m_image = new PrivateMaskedImage(*m_environment.reveals, this);
    m_pages->addWidget(m_image);

    m_failed = new QLabel(QStringLiteral("Preview unavailable"), this);
    m_failed->setObjectName(QStringLiteral("video-poster-unavailable"));
    m_failed->setAlignment(Qt::AlignCenter);
    ScaledTextStyleFont::apply(*m_failed, TextStyle::caption);
    setSecondaryTextColor(m_failed);
    m_pages->addWidget(m_failed);
    setMinimumSize(120, 80);
}

VideoClipPosterView::~VideoClipPosterView()
{
    m_task.cancel();
}

void VideoClipPosterView::setClip(const VideoClip &clip)
{
    const bool changed = !m_clip || m_clip->id != clip.id;
    m_clip = clip;
    m_image->setImageDescription(QStringLiteral("Play ") + clip.shot.name);
    if (changed) {
        m_task.cancel();
        m_task = TaskHandle();
        setPhase(Phase::loading);
        update();
    }
}

void VideoClipPosterView::setMasked(bool masked)
{
    m_image->setMasked(masked);
}

QSize VideoClipPosterView::sizeHint() const
{
    return {240, 160};
}

int VideoClipPosterView::heightForWidth(int width) const
{
    return qRound(width / 1.5);
}

void VideoClipPosterView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // Painted only once some of it is on screen: a tile scrolled far away costs no extraction.
    if (m_task.isFinished() && m_phase == Phase::loading)
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && m_task.isFinished() && m_phase == Phase::loading)
                start();
        });
}

void VideoClipPosterView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!m_task.isFinished()) {
        m_task.cancel();
        m_task = TaskHandle();
    }
}

void VideoClipPosterView::start()
{
    if (!m_clip)
        return;
    m_poster.clear();
    setPhase(Phase::loading);
    VideoInterfaceEnvironment::PosterExtraction extract = m_environment.extractPoster;
    if (!extract)
        extract = [](QByteArray clip, CancellationToken token) { return videoPosterFrame(std::move(clip), token); };
    const QPointer<VideoClipPosterView> self(this);
    const VideoClip clip = *m_clip;
    m_task = TaskHandle::start([self, extract, clip](CancellationToken token) -> QCoro::Task<> {
        std::optional<QByteArray> poster;
        try {
            QByteArray bytes = co_await loadClipBytes(clip);
            QByteArray png = co_await extract(std::move(bytes), token);
            poster = std::move(png);
        } catch (const std::exception &) {
        }
        if (token.isCancelled() || !self)
            co_return;
        if (poster) {
            PrivateImageIdentity identity;
            identity.ids.insert(clip.id);
            identity.digests.insert(PrivateImageIdentity::digest(*poster));
            self->m_poster = *poster;
            self->m_image->setImage(QImage::fromData(*poster, "PNG"), identity);
            self->setPhase(Phase::shown);
        } else {
            self->setPhase(Phase::failed);
        }
    });
}

void VideoClipPosterView::setPhase(Phase phase)
{
    m_pages->setCurrentIndex(int(phase));
    if (m_phase == phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

} // namespace tessary
