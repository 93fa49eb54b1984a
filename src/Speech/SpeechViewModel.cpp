#include "SpeechViewModel.h"

#include "UserDefaults.h"

#include "AudioPlaybackError.h"
#include "DetachedTask.h"
#include "ReplaceFile.h"
#include "SinkAudioPlayer.h"
#include "SpeechError.h"
#include "SpeechGenerating.h"
#include "validateSpeechWAV.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tessary {

namespace {

const QString busyMessage =
    QStringLiteral("Speech is running or stopping. Finish or Retry Stop before generating again.");
const QString unplayableMessage = QStringLiteral("This audio could not be played.");
const QString unsavedMessage = QStringLiteral("The audio could not be saved to the selected file.");
const QString stoppingProgress = QStringLiteral("Stopping speech…");

qsizetype scalarCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++count;
    }
    return count;
}

bool isBlank(QStringView text)
{
    return text.trimmed().isEmpty();
}

// A user-perceived character counts as whitespace when its first scalar is (a CR LF pair too).
bool isWhitespaceCharacter(QStringView character)
{
    const char32_t first = character.size() > 1 && character.at(0).isHighSurrogate()
                               ? QChar::surrogateToUcs4(character.at(0), character.at(1))
                               : character.at(0).unicode();
    return QChar::isSpace(first);
}

QString clipProgress(qsizetype clip, qsizetype clips)
{
    return QStringLiteral("Generating clip %1 of %2…").arg(clip).arg(clips);
}

} // namespace

SpeechViewModel::SpeechViewModel(std::shared_ptr<SpeechGenerating> backend, AudioPlayerFactory players,
                                 SaveLocationChooser chooseSaveLocation, QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_players(std::move(players))
    , m_chooseSaveLocation(std::move(chooseSaveLocation))
{}

SpeechViewModel::~SpeechViewModel()
{
    if (m_task)
        m_task->cancel();
}

AudioPlayerFactory SpeechViewModel::defaultPlayerFactory()
{
    return [](const QByteArray &wav) { return SinkAudioPlayer::make(wav); };
}

SpeechViewModel::SaveLocationChooser SpeechViewModel::defaultSaveLocationChooser()
{
    return [] {
        QFileDialog dialog(nullptr, QStringLiteral("Save Audio"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(QStringLiteral("WAV audio (*.wav)"));
        dialog.setDefaultSuffix(QStringLiteral("wav"));
        // The user's own folders, never the folder the process happened to start in.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QDir::homePath();
        dialog.setDirectory(folder);
        dialog.selectFile(QStringLiteral("Speech.wav"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    };
}

QStringList SpeechViewModel::splitIntoClips(const QString &text)
{
    if (isBlank(text) || scalarCount(text) > maximumTextScalars)
        throw SpeechError(SpeechError::Case::invalidText);

    QStringList clips;
    QString current;
    qsizetype weight = 0;
    // Where each character of `current` starts, to find its last whitespace character.
    QList<qsizetype> starts;

    const auto keep = [&clips](const QString &clip) {
        if (!isBlank(clip))
            clips.append(clip);
    };

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype to = finder.toNextBoundary();
        const QStringView character = QStringView(text).mid(from, (to < 0 ? text.size() : to) - from);
        from += character.size();
        const qsizetype w = scalarCount(character);
        if (w > maximumClipScalars)
            throw SpeechError(SpeechError::Case::invalidText);
        if (weight + w <= maximumClipScalars) {
            starts.append(current.size());
            current.append(character);
            weight += w;
            continue;
        }

        // A soft cut after the last whitespace character, when enough stands before it.
        bool placed = false;
        for (qsizetype index = starts.size() - 1; index >= 0; --index) {
            const qsizetype start = starts.at(index);
            const qsizetype end = index + 1 < starts.size() ? starts.at(index + 1) : current.size();
            if (!isWhitespaceCharacter(QStringView(current).mid(start, end - start)))
                continue;
            if (scalarCount(QStringView(current).left(start)) >= minimumSoftCutScalars) {
                clips.append(current.left(end));
                current = current.mid(end);
                QList<qsizetype> rest;
                for (qsizetype later = index + 1; later < starts.size(); ++later)
                    rest.append(starts.at(later) - end);
                starts = rest;
                weight = scalarCount(current);
                if (weight + w <= maximumClipScalars) {
                    starts.append(current.size());
                    current.append(character);
                    weight += w;
                    placed = true;
                }
            }
            break;
        }
        if (placed)
            continue;

        // The hard cut: a whitespace-only clip is dropped.
        keep(current);
        current = character.toString();
        starts = {0};
        weight = w;
    }
    keep(current);
    return clips;
}

void SpeechViewModel::setDraft(const QString &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    if (m_textRefused)
        setError(std::nullopt);
    Q_EMIT changed();
}

void SpeechViewModel::setVoice(const QString &voice)
{
    if (m_voice == voice || voice.trimmed().isEmpty())
        return;
    m_voice = voice;
    if (m_defaults)
        m_defaults->setString(voiceKey(), voice);
    Q_EMIT changed();
}

void SpeechViewModel::setDefaults(UserDefaults *defaults)
{
    m_defaults = defaults;
    if (!defaults)
        return;
    // A kept voice the engine no longer has is still listed, as any chosen voice is.
    if (const std::optional<QString> kept = defaults->stringForKey(voiceKey());
        kept && !kept->trimmed().isEmpty() && *kept != m_voice) {
        m_voice = *kept;
        if (!m_voices.contains(m_voice)) {
            m_voices.append(m_voice);
            std::sort(m_voices.begin(), m_voices.end());
        }
        Q_EMIT changed();
    }
}

void SpeechViewModel::setSpeed(double speed)
{
    if (m_speed == speed)
        return;
    m_speed = speed;
    Q_EMIT changed();
}

void SpeechViewModel::setError(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    m_textRefused = false;
}

void SpeechViewModel::dropPlayer()
{
    if (m_player)
        m_player->stop();
    m_player.reset();
}

QCoro::Task<> SpeechViewModel::loadVoices()
{
    QPointer<SpeechViewModel> self(this);
    const std::shared_ptr<SpeechGenerating> backend = m_backend;
    QStringList voices;
    try {
        voices = co_await backend->availableVoices();
    } catch (const std::exception &) {
        co_return;
    }
    if (!self || voices.isEmpty())
        co_return;
    if (!voices.contains(self->m_voice)) {
        voices.append(self->m_voice);
        std::sort(voices.begin(), voices.end());
    }
    if (self->m_voices == voices)
        co_return;
    self->m_voices = voices;
    Q_EMIT self->changed();
}

void SpeechViewModel::generate(std::optional<QString> text, const QString &sourceLabel, bool autoplay)
{
    if (m_isGenerating || m_isStopping || m_requiresStopRetry) {
        setError(busyMessage);
        Q_EMIT changed();
        return;
    }
    QStringList clips;
    try {
        clips = splitIntoClips(text.value_or(m_draft));
    } catch (const TessaryError &error) {
        setError(error.message());
        // A draft refused: the error is about the text, and goes with the next edit of it.
        m_textRefused = !text.has_value();
        Q_EMIT changed();
        return;
    }
    m_operation = QUuid::createUuid();
    dropPlayer();
    setError(std::nullopt);
    m_isGenerating = true;
    m_progress = clipProgress(1, clips.size());
    const QString voice = m_voice;
    const double speed = m_speed;
    m_task =
        TaskHandle::start([self = QPointer<SpeechViewModel>(this), backend = m_backend, clips, operation = m_operation,
                           voice, speed, sourceLabel, autoplay](CancellationToken cancellation) {
            return runGeneration(self, backend, clips, operation, voice, speed, sourceLabel, autoplay, cancellation);
        });
    Q_EMIT changed();
}

QCoro::Task<> SpeechViewModel::runGeneration(QPointer<SpeechViewModel> self, std::shared_ptr<SpeechGenerating> backend,
                                             QStringList clips, QUuid operation, QString voice, double speed,
                                             QString sourceLabel, bool autoplay, CancellationToken cancellation)
{
    QElapsedTimer started;
    started.start();
    std::exception_ptr failure;
    QByteArray joined;
    try {
        QList<QByteArray> parts;
        qint64 total = 0;
        for (qsizetype index = 0; index < clips.size(); ++index) {
            cancellation.throwIfCancelled();
            if (!self || self->m_operation != operation)
                co_return;
            const QString progress = clipProgress(index + 1, clips.size());
            if (self->m_progress != progress && !self->m_isStopping) {
                self->m_progress = progress;
                Q_EMIT self->changed();
            }
            QCoro::Task<QByteArray> clip = backend->generateSpeech(clips.at(index), voice, speed, cancellation);
            QByteArray audio = co_await std::move(clip);
            total += audio.size();
            if (total > maximumAudioBytes)
                throw SpeechError(SpeechError::Case::invalidAudio);
            parts.append(std::move(audio));
        }
        joined = validateSpeechWAV(parts);
        cancellation.throwIfCancelled();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        self->failGeneration(operation, failure, cancellation.isCancelled());
    else
        self->finishGeneration(operation, std::move(joined), sourceLabel, started.nsecsElapsed() / 1e9, autoplay);
}

void SpeechViewModel::finishGeneration(const QUuid &operation, QByteArray audio, const QString &sourceLabel,
                                       double elapsed, bool autoplay)
{
    if (m_operation != operation)
        return;
    dropPlayer();
    m_audio = std::move(audio);
    m_sourceLabel = sourceLabel;
    m_elapsed = elapsed;
    m_progress = QStringLiteral("Audio ready");
    m_isGenerating = false;
    m_task.reset();
    if (autoplay)
        play();
    Q_EMIT changed();
}

void SpeechViewModel::failGeneration(const QUuid &operation, const std::exception_ptr &error, bool cancelled)
{
    if (m_operation != operation)
        return;
    m_isGenerating = false;
    m_isStopping = false;
    m_task.reset();
    m_progress.clear();
    try {
        std::rethrow_exception(error);
    } catch (const SpeechError &speech) {
        if (speech.errorCase() == SpeechError::Case::stopUnconfirmed) {
            m_requiresStopRetry = true;
            setError(speech.message());
        } else if (!cancelled) {
            setError(speech.message());
        }
    } catch (const TessaryError &other) {
        if (!cancelled)
            setError(other.message());
    } catch (...) {
        if (!cancelled)
            setError(SpeechError(SpeechError::Case::generationFailed).message());
    }
    Q_EMIT changed();
}

void SpeechViewModel::stop()
{
    if (!m_isGenerating || m_isStopping)
        return;
    m_isStopping = true;
    m_progress = stoppingProgress;
    Q_EMIT changed();
    if (m_task)
        m_task->cancel();
}

void SpeechViewModel::retryStop()
{
    if (!m_requiresStopRetry || m_isStopping)
        return;
    m_isStopping = true;
    m_progress = stoppingProgress;
    Q_EMIT changed();
    m_stopTask = TaskHandle::start(
        [self = QPointer<SpeechViewModel>(this), backend = m_backend](CancellationToken) -> QCoro::Task<> {
            std::optional<QString> failure;
            try {
                co_await backend->stopSpeech();
            } catch (const TessaryError &error) {
                failure = error.message();
            } catch (const std::exception &) {
                failure = SpeechError(SpeechError::Case::stopUnconfirmed).message();
            }
            if (!self)
                co_return;
            if (!failure)
                self->m_requiresStopRetry = false;
            self->setError(failure);
            self->m_isStopping = false;
            self->m_progress.clear();
            Q_EMIT self->changed();
        });
}

void SpeechViewModel::stopAll()
{
    stop();
    dropPlayer();
    m_audio.reset();
    m_draft.clear();
    if (!m_requiresStopRetry)
        setError(std::nullopt);
    if (!m_isStopping)
        m_progress.clear();
    Q_EMIT changed();
}

void SpeechViewModel::play()
{
    if (!m_audio)
        return;
    if (!m_player) {
        try {
            m_player = m_players ? m_players(*m_audio) : nullptr;
        } catch (const AudioPlaybackError &error) {
            // The audio stays, to be played later or saved.
            setError(unplayableMessage + u' ' + error.message());
            Q_EMIT changed();
            return;
        }
        if (!m_player) {
            setError(unplayableMessage);
            Q_EMIT changed();
            return;
        }
    }
    if (!m_player->play()) {
        setError(unplayableMessage);
        Q_EMIT changed();
    }
}

void SpeechViewModel::save()
{
    if (!m_audio || !m_chooseSaveLocation)
        return;
    const QString path = m_chooseSaveLocation();
    if (!path.isEmpty())
        saveAudio(path);
}

bool SpeechViewModel::saveAudio(const QString &path)
{
    if (!m_audio)
        return false;
    if (!replaceFile(path, *m_audio))
        return true;
    setError(unsavedMessage);
    Q_EMIT changed();
    return false;
}

bool SpeechViewModel::stopForDictation()
{
    dropPlayer();
    stop();
    return !m_isGenerating && !m_isStopping && !m_requiresStopRetry;
}

void SpeechViewModel::enterPrivateMode()
{
    if (m_savedSession)
        return;
    m_savedSession = SavedSession{m_draft, m_audio, m_sourceLabel, m_elapsed};
    stopAll();
}

void SpeechViewModel::leavePrivateMode()
{
    if (!m_savedSession)
        return;
    stopAll();
    SavedSession saved = *std::exchange(m_savedSession, std::nullopt);
    m_draft = saved.draft;
    m_audio = saved.audio;
    m_sourceLabel = saved.source;
    m_elapsed = saved.elapsed;
    Q_EMIT changed();
}

std::optional<QString> SpeechViewModel::privateModeDiscardDescription() const
{
    if (!m_savedSession)
        return std::nullopt;
    if (m_audio || !m_draft.isEmpty())
        return QStringLiteral("speech draft and audio");
    return std::nullopt;
}

} // namespace tessary
