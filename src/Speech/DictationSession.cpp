#include "DictationSession.h"

#include "AsyncClock.h"
#include "DetachedTask.h"
#include "DictationError.h"

#include <QLocale>
#include <QPointer>

namespace tessary {

namespace {

const QString permissionMessage = QStringLiteral("Microphone and Speech permission are required.");
const QString unsupportedMessage = QStringLiteral("On-device dictation is unavailable for this language.");
const QString narrationMessage = QStringLiteral("Finish stopping narration before dictating.");
const QString startMessage = QStringLiteral("On-device dictation could not start.");
const QString deviceMessage =
    QStringLiteral("Dictation stopped because recognition or the audio device became unavailable.");
const QString timeoutMessage = QStringLiteral("Dictation did not finalize in time. Start again when ready.");

} // namespace

QString DictationSession::currentLocaleIdentifier()
{
    // The POSIX locale has English messages, so it dictates in US English.
    const QString name = QLocale::system().name();
    return name == QLatin1String("C") ? QStringLiteral("en_US") : name;
}

DictationSession::DictationSession(std::shared_ptr<DictationRecognizing> recognizer, Sleep sleep, QObject *parent)
    : QObject(parent)
    , m_locale(currentLocaleIdentifier())
    , m_recognizer(std::move(recognizer))
    , m_sleep(std::move(sleep))
{
    if (!m_sleep) {
        m_sleep = [](std::chrono::nanoseconds duration, CancellationToken token) {
            return SystemClock::shared().sleep(duration, std::move(token));
        };
    }
}

DictationSession::~DictationSession()
{
    cancelTimer();
    m_recognizer->stop();
}

QString DictationSession::rawValue(State state)
{
    return tessary::rawValue(state);
}

std::optional<DictationSession::State> DictationSession::stateFromRawValue(const QString &raw)
{
    return fromRawValue<State>(raw);
}

void DictationSession::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

QCoro::Task<> DictationSession::start(QString owner, StopSpeech stopSpeech, Append append,
                                      CancellationToken cancellation)
{
    if (m_state != State::idle || cancellation.isCancelled())
        return []() -> QCoro::Task<> { co_return; }();
    m_token = QUuid::createUuid();
    m_owner = std::move(owner);
    m_append = std::move(append);
    m_preview.clear();
    m_errorMessage.reset();
    setState(State::requestingPermission);
    Q_EMIT changed();
    return runStart(QPointer<DictationSession>(this), m_recognizer, m_token, std::move(stopSpeech),
                    std::move(cancellation));
}

QCoro::Task<> DictationSession::runStart(QPointer<DictationSession> self,
                                         std::shared_ptr<DictationRecognizing> recognizer, QUuid token,
                                         StopSpeech stopSpeech, CancellationToken cancellation)
{
    const auto current = [&self, &token] { return self && self->m_token == token; };

    const bool granted = co_await recognizer->authorize();
    if (!granted || !current() || cancellation.isCancelled()) {
        if (current())
            self->fail(permissionMessage);
        co_return;
    }
    if (!recognizer->supportsOnDeviceRecognition(self->m_locale)) {
        self->fail(unsupportedMessage);
        co_return;
    }

    const bool stopped = stopSpeech ? co_await stopSpeech() : true;
    if (!stopped || !current() || cancellation.isCancelled()) {
        if (current())
            self->fail(narrationMessage);
        co_return;
    }

    self->m_captureStartedAt = QDateTime::currentDateTimeUtc();
    self->m_captureEndedAt.reset();
    self->m_receivedFinal = false;
    self->setState(State::capturing);
    Q_EMIT self->changed();

    const QPointer<DictationSession> weak = self;
    try {
        recognizer->start(
            self->m_locale,
            [weak, token](const QString &text, bool isFinal) {
                if (weak)
                    weak->handleResult(text, isFinal, token);
            },
            [weak, token] {
                if (weak)
                    weak->handleDeviceChange(token);
            });
    } catch (const DictationError &error) {
        // The recognizer's reason (no input device, no model) is what the user can act on.
        if (current())
            self->fail(startMessage + u' ' + error.message());
        co_return;
    } catch (...) {
        if (current())
            self->fail(startMessage);
        co_return;
    }
    if (current() && self->m_state == State::capturing)
        self->armTimer(captureLimit, token, [](DictationSession &session) { session.finish(); });
}

void DictationSession::finish()
{
    if (m_state != State::capturing && m_state != State::readyToFinish)
        return;
    if (m_receivedFinal) {
        deliver();
        return;
    }
    m_captureEndedAt = QDateTime::currentDateTimeUtc();
    setState(State::finalizing);
    cancelTimer();
    const QUuid token = m_token;
    m_recognizer->finish();
    if (token == m_token && m_state == State::finalizing)
        armTimer(finalizeLimit, token, [](DictationSession &session) { session.fail(timeoutMessage); });
    Q_EMIT changed();
}

void DictationSession::handleResult(const QString &text, bool isFinal, const QUuid &token)
{
    if (token != m_token)
        return;
    if (m_state != State::capturing && m_state != State::finalizing)
        return;
    m_preview = text;
    if (!isFinal) {
        Q_EMIT changed();
        return;
    }
    m_receivedFinal = true;
    m_captureEndedAt = QDateTime::currentDateTimeUtc();
    if (m_state == State::finalizing) {
        deliver();
        return;
    }
    m_recognizer->finish();
    setState(State::readyToFinish);
    Q_EMIT changed();
}

void DictationSession::handleDeviceChange(const QUuid &token)
{
    if (token != m_token)
        return;
    fail(deviceMessage);
}

void DictationSession::deliver()
{
    const QString text = m_preview.trimmed();
    const std::optional<QString> owner = m_owner;
    const Append append = m_append;
    reset();
    if (owner && !text.isEmpty() && append)
        append(*owner, text);
}

void DictationSession::fail(const QString &message)
{
    reset();
    m_errorMessage = message;
    Q_EMIT changed();
}

void DictationSession::reset()
{
    m_token = QUuid::createUuid();
    cancelTimer();
    m_recognizer->stop();
    m_preview.clear();
    m_owner.reset();
    m_append = nullptr;
    m_captureStartedAt.reset();
    m_captureEndedAt.reset();
    m_receivedFinal = false;
    setState(State::idle);
    Q_EMIT changed();
}

void DictationSession::setLocale(const QString &locale)
{
    if (m_locale == locale)
        return;
    m_locale = locale;
    reset();
}

void DictationSession::cancelTimer()
{
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
}

void DictationSession::armTimer(std::chrono::nanoseconds duration, const QUuid &token,
                                std::function<void(DictationSession &)> action)
{
    cancelTimer();
    m_timer.emplace();
    const CancellationToken cancellation = m_timer->token();
    startDetached([self = QPointer<DictationSession>(this), sleep = m_sleep, duration, token, cancellation,
                   action = std::move(action)]() -> QCoro::Task<> {
        try {
            co_await sleep(duration, cancellation);
        } catch (const CancelledError &) {
            co_return;
        }
        if (!self || self->m_token != token || cancellation.isCancelled())
            co_return;
        action(*self);
    });
}

} // namespace tessary
