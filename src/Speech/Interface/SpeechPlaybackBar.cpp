#include "SpeechPlaybackBar.h"

#include "AccessibilityAnnouncement.h"
#include "AudioPlaying.h"
#include "ScaledTextStyleFont.h"
#include "SpeechViewModel.h"
#include "SymbolLabel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

namespace tessary {

namespace {

QWidget *row(QWidget *parent, QHBoxLayout *&layout)
{
    auto *widget = new QWidget(parent);
    layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return widget;
}

QLabel *iconLabel(const QString &symbol, QWidget *parent)
{
    return new SymbolLabel(symbol, 16, parent);
}

} // namespace

SpeechPlaybackBar::SpeechPlaybackBar(SpeechViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("speech-playback-bar"));
    setAccessibleName(QStringLiteral("Speech playback"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    QHBoxLayout *layout = nullptr;
    m_progressRow = row(this, layout);
    m_spinner = new QProgressBar(m_progressRow);
    m_spinner->setRange(0, 0);
    m_spinner->setMaximumWidth(60);
    m_spinner->setTextVisible(false);
    m_progress = new QLabel(m_progressRow);
    m_cancel = new QPushButton(QStringLiteral("Cancel Speech"), m_progressRow);
    layout->addWidget(m_spinner);
    layout->addWidget(m_progress);
    layout->addStretch(1);
    layout->addWidget(m_cancel);
    column->addWidget(m_progressRow);

    m_retryStop = new QPushButton(QStringLiteral("Retry Stop"), this);
    column->addWidget(m_retryStop, 0, Qt::AlignLeft);

    m_errorRow = row(this, layout);
    m_errorIcon = iconLabel(QStringLiteral("exclamationmark.triangle"), m_errorRow);
    m_error = new QLabel(m_errorRow);
    m_error->setWordWrap(true);
    ScaledTextStyleFont::apply(*m_error, TextStyle::callout);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(Qt::red).darker(120));
    m_error->setPalette(red);
    layout->addWidget(m_errorIcon);
    layout->addWidget(m_error, 1);
    column->addWidget(m_errorRow);

    m_playbackRow = row(this, layout);
    layout->addWidget(iconLabel(QStringLiteral("waveform"), m_playbackRow));
    m_source = new QLabel(m_playbackRow);
    m_generated = new QLabel(m_playbackRow);
    ScaledTextStyleFont::apply(*m_generated, TextStyle::caption);
    m_generated->setForegroundRole(QPalette::PlaceholderText);
    m_play = new QPushButton(m_playbackRow);
    m_stop = new QPushButton(QStringLiteral("Stop"), m_playbackRow);
    m_stop->setAccessibleName(QStringLiteral("Stop speech playback"));
    m_save = new QPushButton(QStringLiteral("Save Audio…"), m_playbackRow);
    layout->addWidget(m_source);
    layout->addStretch(1);
    layout->addWidget(m_generated);
    layout->addWidget(m_play);
    layout->addWidget(m_stop);
    layout->addWidget(m_save);
    column->addWidget(m_playbackRow);

    connect(m_cancel, &QPushButton::clicked, this, [this] { m_model.stop(); });
    connect(m_retryStop, &QPushButton::clicked, this, [this] { m_model.retryStop(); });
    connect(m_play, &QPushButton::clicked, this, &SpeechPlaybackBar::pressPlay);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        m_model.dropPlayer();
        refreshPlayButton();
    });
    connect(m_save, &QPushButton::clicked, this, [this] { m_model.save(); });
    connect(&m_model, &SpeechViewModel::changed, this, &SpeechPlaybackBar::refresh);
    // The player is not observed: its state is read twice a second while there is audio.
    m_tick.setInterval(500);
    connect(&m_tick, &QTimer::timeout, this, &SpeechPlaybackBar::refreshPlayButton);
    refresh();
}

QString SpeechPlaybackBar::generatedText(double elapsed, const QLocale &locale)
{
    return QStringLiteral("Generated in ") + locale.toString(elapsed, 'f', 1) + QLatin1Char('s');
}

QString SpeechPlaybackBar::readyAnnouncement(const QString &source, double elapsed, const QLocale &locale)
{
    return QStringLiteral("Speech ready: ") + source + QStringLiteral(". ") + generatedText(elapsed, locale)
           + QLatin1Char('.');
}

void SpeechPlaybackBar::setShownSources(std::function<bool(const QString &source)> shows)
{
    m_showsSource = std::move(shows);
    refresh();
}

void SpeechPlaybackBar::pressPlay()
{
    AudioPlaying *player = m_model.player();
    if (player && player->isPlaying())
        player->pause();
    else
        m_model.play();
    refreshPlayButton();
}

void SpeechPlaybackBar::refreshPlayButton()
{
    const AudioPlaying *player = m_model.player();
    const bool playing = player && player->isPlaying();
    const QString name = playing ? QStringLiteral("Pause speech") : QStringLiteral("Play speech");
    // Read twice a second: only a change is news.
    if (m_play->accessibleName() == name)
        return;
    m_play->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    m_play->setAccessibleName(name);
    AccessibilityAnnouncement::postNewName(*m_playbackRow, *m_play, name);
}

void SpeechPlaybackBar::refresh()
{
    const bool working = m_model.isGenerating() || m_model.isStopping();
    // The focused Cancel Speech goes when the speech is ready; the focus moves on to Play.
    const bool cancelHadFocus = m_cancel->hasFocus() || m_progressRow->isAncestorOf(QApplication::focusWidget());
    m_progressRow->setVisible(working);
    m_progress->setText(m_model.progress());
    m_cancel->setVisible(m_model.isGenerating());
    m_cancel->setEnabled(!m_model.isStopping());
    m_retryStop->setVisible(m_model.requiresStopRetry());
    m_retryStop->setEnabled(!m_model.isStopping());

    const std::optional<QString> error = m_model.errorMessage();
    m_errorRow->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    if (error && error != m_shownError)
        AccessibilityAnnouncement::post(*this, *error);
    m_shownError = error;

    // An earlier clip is not offered beside the refusal of a new text: it is not that text's.
    const bool hasAudio = m_model.audio().has_value() && !m_model.textRefused()
                          && (!m_showsSource || m_showsSource(m_model.sourceLabel()));
    m_playbackRow->setVisible(hasAudio);
    // A clip that has just become ready is said, with what it is; the same clip again is not.
    const char *audio = m_model.audio() ? m_model.audio()->constData() : nullptr;
    const bool ready = hasAudio && !m_model.isGenerating() && !error && audio != m_announcedAudio;
    if (ready || !m_model.audio())
        m_announcedAudio = audio;
    if (ready && isVisible())
        AccessibilityAnnouncement::post(*m_playbackRow, readyAnnouncement(m_model.sourceLabel(), m_model.elapsed()));
    if (cancelHadFocus && !m_cancel->isVisible() && hasAudio)
        m_play->setFocus(Qt::OtherFocusReason);
    m_source->setText(m_model.sourceLabel());
    m_generated->setText(generatedText(m_model.elapsed()));
    if (hasAudio && !m_tick.isActive())
        m_tick.start();
    else if (!hasAudio)
        m_tick.stop();
    refreshPlayButton();
}

} // namespace tessary
