#include "VideoPlaybackControls.h"

#include "AccessibilityAnnouncement.h"
#include "ScaledTextStyleFont.h"
#include "SliderReading.h"
#include "SymbolIcon.h"
#include "SymbolLabel.h"
#include "VideoAccessibility.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>
#include <limits>

namespace tessary {

namespace {

QString secondsText(qint64 seconds)
{
    return seconds == 1 ? QStringLiteral("1 second") : QString::number(seconds) + QStringLiteral(" seconds");
}

QString unitText(qint64 count, const QString &unit)
{
    return QString::number(count) + u' ' + unit + (count == 1 ? QString() : QStringLiteral("s"));
}

// "1 minute 5 seconds", "2 minutes", "1 hour 2 minutes 3 seconds", "0 seconds".
QString spokenDuration(qint64 seconds)
{
    QStringList parts;
    if (seconds >= 3600)
        parts.append(unitText(seconds / 3600, QStringLiteral("hour")));
    if ((seconds / 60) % 60)
        parts.append(unitText((seconds / 60) % 60, QStringLiteral("minute")));
    if (seconds % 60 || parts.isEmpty())
        parts.append(unitText(seconds % 60, QStringLiteral("second")));
    return parts.join(u' ');
}

} // namespace

VideoPlaybackControls::VideoPlaybackControls(QWidget *parent)
    : QWidget(parent)
    , m_play(new QPushButton(symbolIcon(QStringLiteral("play.fill")), QStringLiteral("Play"), this))
    , m_elapsed(new QLabel(this))
    , m_seek(new QSlider(Qt::Horizontal, this))
    , m_duration(new QLabel(this))
    , m_volumeIcon(new SymbolLabel(QStringLiteral("speaker.wave.2"), 16, this))
    , m_volume(new QSlider(Qt::Horizontal, this))
{
    installVideoAccessibility();
    // Read before anything reaches their interfaces, which are made once and kept.
    sliderReading::set(*m_seek, positionText(0, 0));
    sliderReading::set(*m_volume, volumeReading(100, true));
    setObjectName(QStringLiteral("video-playback-controls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    m_play->setObjectName(QStringLiteral("video-detail-play"));
    m_play->setAutoDefault(false);
    connect(m_play, &QPushButton::clicked, this, &VideoPlaybackControls::togglePlaying);

    ScaledTextStyleFont::apply(*m_play, TextStyle::body);
    for (QLabel *time : {m_elapsed, m_duration}) {
        // Digits of one width, so the bar does not move as the time counts.
        ScaledTextStyleFont::apply(*time, TextStyle::caption, std::nullopt, FontDesign::monospaced);
        // The seek bar speaks both times.
        hideFromScreenReaders(*time);
    }
    m_elapsed->setObjectName(QStringLiteral("video-detail-elapsed"));
    m_duration->setObjectName(QStringLiteral("video-detail-duration"));

    m_seek->setObjectName(QStringLiteral("video-detail-seek"));
    m_seek->setAccessibleName(QStringLiteral("Playback position"));
    m_seek->setAccessibleDescription(QStringLiteral("Left and Right move one second; Space plays or pauses"));
    m_seek->setSingleStep(int(keyStepMilliseconds));
    m_seek->setPageStep(int(5 * keyStepMilliseconds));
    m_seek->setFocusPolicy(Qt::StrongFocus);
    m_seek->installEventFilter(this);
    // What the user does to the bar seeks and is said; what the playback reports only moves it.
    connect(m_seek, &QSlider::actionTriggered, this, [this] {
        if (!m_playback)
            return;
        m_playback->seek(m_seek->sliderPosition());
        if (!m_seek->isSliderDown())
            userMoved(m_seek->sliderPosition());
    });
    connect(m_seek, &QSlider::sliderMoved, this, [this](int position) {
        if (m_playback)
            m_playback->seek(position);
    });
    connect(m_seek, &QSlider::sliderReleased, this, [this] {
        if (m_playback)
            userMoved(m_seek->sliderPosition());
    });

    m_volume->setObjectName(QStringLiteral("video-detail-volume"));
    m_volume->setAccessibleName(QStringLiteral("Volume"));
    m_volume->setRange(0, 100);
    m_volume->setSingleStep(5);
    m_volume->setPageStep(20);
    m_volume->setValue(100);
    m_volume->setMaximumWidth(120);
    m_volume->setFocusPolicy(Qt::StrongFocus);
    m_volume->installEventFilter(this);
    connect(m_volume, &QSlider::valueChanged, this, [this](int value) {
        if (m_playback)
            m_playback->setVolume(value / 100.0);
        refreshVolume();
    });
    sliderReading::sayKeyboardSteps(*this, *m_volume, [](int position) { return volumeReading(position, true); });

    row->addWidget(m_play);
    row->addWidget(m_elapsed);
    row->addWidget(m_seek, 1);
    row->addWidget(m_duration);
    row->addSpacing(8);
    row->addWidget(m_volumeIcon);
    row->addWidget(m_volume);
    attach(nullptr);
}

void VideoPlaybackControls::attach(VideoMedia::Playback *playback)
{
    m_playback = playback;
    // Kept, not asked again: the controls' events outlive a playback taken away with them.
    m_audible = playback && playback->hasSoundOutput();
    for (QWidget *control : std::initializer_list<QWidget *>{m_play, m_seek, m_volume})
        control->setEnabled(playback != nullptr);
    setPlaying(playback && playback->isPlaying());
    setDuration(playback ? playback->durationMilliseconds() : 0);
    setPosition(playback ? playback->positionMilliseconds() : 0);
    if (playback)
        playback->setVolume(m_volume->value() / 100.0);
    refreshVolume();
}

VideoMedia::PlaybackHandlers VideoPlaybackControls::handlers(std::function<void(const QImage &, qint64)> frame,
                                                             std::function<void(const QString &)> failed)
{
    const QPointer<VideoPlaybackControls> self(this);
    VideoMedia::PlaybackHandlers handlers;
    handlers.frame = std::move(frame);
    handlers.failed = std::move(failed);
    handlers.playingChanged = [self](bool playing) {
        if (self)
            self->setPlaying(playing);
    };
    handlers.positionChanged = [self](qint64 position) {
        if (self)
            self->setPosition(position);
    };
    handlers.durationChanged = [self](qint64 duration) {
        if (self)
            self->setDuration(duration);
    };
    return handlers;
}

bool VideoPlaybackControls::handleKey(const QKeyEvent &event)
{
    if (event.modifiers() & ~Qt::KeypadModifier)
        return false;
    switch (event.key()) {
    case Qt::Key_Space:
        togglePlaying();
        return true;
    case Qt::Key_Left:
        step(-keyStepMilliseconds);
        return true;
    case Qt::Key_Right:
        step(keyStepMilliseconds);
        return true;
    default:
        return false;
    }
}

void VideoPlaybackControls::togglePlaying()
{
    if (!m_playback)
        return;
    if (m_playback->isPlaying())
        m_playback->pause();
    else
        m_playback->play();
}

void VideoPlaybackControls::step(qint64 milliseconds)
{
    if (!m_playback)
        return;
    const qint64 target = std::clamp<qint64>(m_position + milliseconds, 0, std::max<qint64>(m_length, 0));
    m_playback->seek(target);
    // Shown at once, so that steps in a row add up before the player reports.
    setPosition(target);
    userMoved(target);
}

QString VideoPlaybackControls::timeText(qint64 milliseconds)
{
    const qint64 seconds = std::max<qint64>(milliseconds, 0) / 1000;
    const QLatin1Char zero('0');
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg((seconds / 60) % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

QString VideoPlaybackControls::positionText(qint64 position, qint64 duration)
{
    const qint64 total = qint64(std::llround(double(std::max<qint64>(duration, 0)) / 1000));
    const qint64 at = std::min(qint64(std::max<qint64>(position, 0) / 1000), total);
    if (total < 60)
        return QString::number(at) + QStringLiteral(" of ") + secondsText(total);
    return spokenDuration(at) + QStringLiteral(" of ") + spokenDuration(total);
}

QString VideoPlaybackControls::volumeReading(int percent, bool audible)
{
    if (!audible)
        return QStringLiteral("unavailable");
    return QString::number(percent) + QStringLiteral(" percent");
}

bool VideoPlaybackControls::eventFilter(QObject *watched, QEvent *event)
{
    // What the bar says is brought up to date as the keyboard comes (it stays still while the
    // clip plays), before a screen reader reads it.
    if (watched == m_seek && event->type() == QEvent::FocusIn)
        sliderReading::set(*m_seek, positionText(m_position, m_length));
    // Without a sound device the volume keeps its Tab stop, to say why it does nothing.
    if (watched == m_volume && !isAudible()) {
        switch (event->type()) {
        case QEvent::KeyPress:
            switch (static_cast<QKeyEvent *>(event)->key()) {
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Home:
            case Qt::Key_End:
                return true;
            default:
                return false;
            }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            return true;
        default:
            break;
        }
    }
    // The bar moves by itself on Left and Right; Space plays or pauses from it too.
    if (watched == m_seek && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space && !(key->modifiers() & ~Qt::KeypadModifier)) {
            togglePlaying();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VideoPlaybackControls::setPlaying(bool playing)
{
    m_playing = playing;
    const QString title = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
    if (m_play->text() == title)
        return;
    m_play->setText(title);
    m_play->setIcon(symbolIcon(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill")));
    AccessibilityAnnouncement::postNewName(*this, *m_play, title);
    if (!playing)
        sliderReading::set(*m_seek, positionText(m_position, m_length));
}

void VideoPlaybackControls::setPosition(qint64 milliseconds)
{
    m_position = std::max<qint64>(milliseconds, 0);
    if (!m_seek->isSliderDown()) {
        const QSignalBlocker quiet(m_seek);
        m_seek->setValue(int(std::min<qint64>(m_position, m_seek->maximum())));
    }
    m_elapsed->setText(timeText(m_position));
    // While the clip plays the bar is read again only when the keyboard comes to it: a screen
    // reader would speak every step.
    if (!m_playing)
        sliderReading::set(*m_seek, positionText(m_position, m_length));
}

void VideoPlaybackControls::userMoved(qint64 milliseconds)
{
    const QString reading = positionText(milliseconds, m_length);
    sliderReading::set(*m_seek, reading);
    if (window()->isActiveWindow())
        AccessibilityAnnouncement::post(*this, reading);
}

bool VideoPlaybackControls::isAudible() const
{
    return m_playback && m_audible;
}

void VideoPlaybackControls::setDuration(qint64 milliseconds)
{
    m_length = std::max<qint64>(milliseconds, 0);
    {
        const QSignalBlocker quiet(m_seek);
        m_seek->setRange(0, int(std::min<qint64>(m_length, std::numeric_limits<int>::max())));
    }
    m_duration->setText(timeText(m_length));
    sliderReading::set(*m_seek, positionText(m_position, m_length));
}

void VideoPlaybackControls::refreshVolume()
{
    const bool audible = isAudible();
    sliderReading::set(*m_volume, volumeReading(m_volume->value(), audible || !m_playback));
    m_volume->setToolTip(audible || !m_playback ? QStringLiteral("Volume")
                                                : QStringLiteral("No sound device: the clip plays silently"));
    m_volumeIcon->setToolTip(m_volume->toolTip());
    // Looks as unavailable as it is, while it keeps its Tab stop.
    QPalette look;
    if (m_playback && !audible) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto colorRole = QPalette::ColorRole(role);
            const QColor muted = look.color(QPalette::Disabled, colorRole);
            look.setColor(QPalette::Active, colorRole, muted);
            look.setColor(QPalette::Inactive, colorRole, muted);
        }
    }
    m_volume->setPalette(look);
}

} // namespace tessary
